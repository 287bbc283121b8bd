// Fuzz target: a whole run on any bytes. The first byte picks the mode
// and the thresholds, the rest is the data file. The run may fail, with a
// message, but never crash, and must give back all its storage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/run_job.h"

namespace {

bool Discard(void*, const int32_t*, int32_t, const int32_t*, int32_t) {
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  std::vector<char> bytes(data + 1, data + size);
  RunRequest request;
  request.options.data_type = data[0] & 1;
  request.options.nmin_sup = 1 + ((data[0] >> 1) & 3);
  request.options.nmin_size = 1 + ((data[0] >> 3) & 3);
  const dazizer::PatternSink sink{Discard, nullptr};
  if ((data[0] & 0x20) != 0) {
    request.sink = &sink;  // else only counted
  }
  request.data_stream = fmemopen(bytes.data(), bytes.size(), "r");
  const dazizer::Result result = RunJob(request);
  if (result.ok() && result.stats.mem_current != 0) {
    std::abort();  // storage not given back
  }
  return 0;
}
