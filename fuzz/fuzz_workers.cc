// Fuzz target: a whole run with several workers into a pattern file, on
// any bytes: branches cut wherever they can be, and waiting pieces kept
// within a tiny bound so that they spill. The first byte picks the mode,
// the thresholds, the workers and the bound; the rest is the data file.
// The file must be the one a single worker writes, byte for byte, with the
// same counts; the storage given back, and no spill file left.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/run_job.h"

namespace {

// One scratch directory for the whole fuzzing session, removed at its end;
// its name in a plain array, which outlives every handler of the exit.
char scratch[4096];

void RemoveScratchDirectory() {
  unlink((std::string(scratch) + "/patterns.txt").c_str());
  rmdir(scratch);
}

const char* ScratchDirectory() {
  if (scratch[0] == '\0') {
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(scratch, sizeof scratch, "%s/dazizer-fuzz-XXXXXX",
                  tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(scratch) == nullptr) {
      std::abort();
    }
    std::atexit(RemoveScratchDirectory);
  }
  return scratch;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
      bytes.append(block, got);
    }
    std::fclose(file);
  }
  return bytes;
}

// Entries of the directory but "." and "..".
int CountEntries(const char* path) {
  int entries = 0;
  if (DIR* dir = opendir(path)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      entries += name != "." && name != ".." ? 1 : 0;
    }
    closedir(dir);
  }
  return entries;
}

struct Mined {
  dazizer::Result result;
  std::string patterns;
};

Mined MineInto(const std::vector<char>& bytes, uint8_t control,
               int32_t threads) {
  std::vector<char> data = bytes;
  RunRequest request;
  request.options.data_type = control & 1;
  request.options.nmin_sup = 1 + ((control >> 1) & 3);
  request.options.nmin_size = 1 + ((control >> 3) & 1);
  request.options.threads = threads;
  request.options.output_filename =
      std::string(ScratchDirectory()) + "/patterns.txt";
  request.split_eagerly = threads > 1;
  request.held_bound = (control & 0x10) != 0 ? 0 : 64;
  request.data_stream = fmemopen(data.data(), data.size(), "r");
  Mined mined;
  mined.result = RunJob(request);
  mined.patterns = ReadAll(request.options.output_filename);
  return mined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::vector<char> bytes(data + 1, data + size);
  const uint8_t control = data[0];
  const int32_t threads = 2 + ((control >> 5) & 7);
  const Mined one = MineInto(bytes, control, 1);
  const Mined many = MineInto(bytes, control, threads);
  if (many.result.stats.mem_current != 0 ||
      one.result.error != many.result.error) {
    std::abort();
  }
  if (one.result.ok() && (one.patterns != many.patterns ||
                          one.result.stats.counters.num_closed !=
                              many.result.stats.counters.num_closed ||
                          one.result.stats.counters.num_bipartites !=
                              many.result.stats.counters.num_bipartites)) {
    std::abort();  // the workers wrote another file
  }
  if (CountEntries(ScratchDirectory()) > 1) {
    std::abort();  // a spill file left behind
  }
  return 0;
}
