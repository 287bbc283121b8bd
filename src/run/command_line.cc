#include "run/command_line.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_paths.h"
#include "base/result_file.h"
#include "base/standard_descriptors.h"
#include "dazizer/dazizer.h"
#include "run/cluster.h"
#include "run/library_failure.h"
#include "run/progress_line.h"
#include "run/run_job.h"

namespace {

constexpr char kSummaryFileName[] = "dazizer.sum.txt";

// The rules of atoi (leading blanks, an optional sign, digits up to the
// first other character, 0 for no number), with values beyond the int32
// range clamped instead of left undefined. Parses data_type and both
// thresholds.
int32_t ParseLikeAtoi(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

constexpr char kHelp[] =
    "Usage: dazizer [-j N] [-q] data_filename data_type nmin_sup nmin_size "
    "[output_filename]\n"
    "       dazizer --help | --version\n"
    "\n"
    "Mines every closed frequent itemset of a transaction file, or every\n"
    "maximal biclique of a graph, each once, with the rows that hold it.\n"
    "\n"
    "Arguments:\n"
    "  data_filename    rows of integers, one row a line; any byte that is\n"
    "                   not a digit separates numbers, and a row is a set\n"
    "  data_type        0: transactions, each row one transaction of item\n"
    "                   ids; any other number: a graph, row v listing the\n"
    "                   neighbours of vertex v, every edge at both ends, no\n"
    "                   vertex listing itself\n"
    "  nmin_sup         least number of rows of a reported pattern (at\n"
    "                   least 1); for graphs the larger of nmin_sup and\n"
    "                   nmin_size applies to the tid side\n"
    "  nmin_size        least number of items of a reported pattern\n"
    "  output_filename  where the patterns go; none: they are only counted\n"
    "\n"
    "Options (before the arguments; -- ends them, and an output_filename\n"
    "starting with '-' is refused unless it comes after --):\n"
    "  -j N, --threads N\n"
    "                   mine with N workers, 0 for every core the process\n"
    "                   may use; the outputs are those of one worker. N is\n"
    "                   capped at 4 workers a usable core (at least 64),\n"
    "                   and a run takes the threads the system can start\n"
    "  -q, --quiet      no progress line (shown on a terminal's standard\n"
    "                   error once a run has lasted a second)\n"
    "  --stages         after a completed run, print on standard error the\n"
    "                   wall time of each stage, a line each: \"stage count\n"
    "                   0.412 s\" (count, rows, layout, setup, mine, write)\n"
    "  -h, --help       print this help and exit 0\n"
    "  --version        print the version and exit 0\n"
    "\n"
    "Outputs:\n"
    "  standard output  \"#closed itemsets: C\" (closed patterns met, some\n"
    "                   below a threshold or, for graphs, the mirror image\n"
    "                   of a square biclique reported once) and\n"
    "                   \"#Bipartites: B\" (patterns reported)\n"
    "  output_filename  two lines a pattern: the item count, then the items\n"
    "                   in the order they were added; the row count, then\n"
    "                   the 0-based row numbers, unsorted; every number\n"
    "                   followed by one blank. Written whole or not at all.\n"
    "  dazizer.sum.txt  one line of run statistics appended in the working\n"
    "                   directory: file, thresholds, longest pattern, C, B,\n"
    "                   seconds, trees mined, memory figures, closure checks\n"
    "\n"
    "Exit status: B (its low 8 bits) after a run; -1 (255) on any error.\n"
    "0 and 255 can also be counts: a script checks for the \"#Bipartites:\"\n"
    "line, which only a completed run prints.\n"
    "\n"
    "Edge lists (SNAP, KONECT): dazizer-adj [--bipartite] [--map MAP_FILE]\n"
    "EDGE_FILE ADJ_FILE writes the adjacency file dazizer reads: both\n"
    "directions, no duplicates, no self loops, rows sorted. See\n"
    "dazizer-adj --help and man dazizer.\n";

// A pattern file that is the summary file, under any name, would be cut
// short by the summary line, or the other way round.
bool NamesSummaryFile(const std::string& output) {
  struct stat out, summary;
  const bool summary_exists = stat(kSummaryFileName, &summary) == 0;
  if (stat(output.c_str(), &out) == 0) {
    return summary_exists && SameFile(out, summary);
  }
  // Neither may exist yet: the same name in the working directory.
  struct stat dir, here;
  return BaseNameOf(output) == kSummaryFileName &&
         stat(DirectoryOf(output).c_str(), &dir) == 0 &&
         stat(".", &here) == 0 && SameFile(dir, here);
}

void PrintNotices(const dazizer::Result& result) {
  for (const std::string& notice : result.notices) {
    std::printf("%s\n", notice.c_str());
  }
}

// The two count lines and the memory balance on standard output, and the
// statistics line appended to "dazizer.sum.txt" in the working directory.
// The two count lines and the memory balance on standard output.
void PrintCounts(const dazizer::Statistics& stats) {
  std::printf("#closed itemsets: %" PRId64 "\n", stats.counters.num_closed);
  std::printf("#Bipartites: %" PRId64 "\n", stats.counters.num_bipartites);
  if (stats.mem_current != 0) {
    std::printf("Error with memory: %.2f are not released\n",
                stats.mem_current);
  }
}

// The statistics line, appended to "dazizer.sum.txt" in the working
// directory with one write, so that lines of runs sharing the file never
// mix.
//
// The run has succeeded by then, its patterns in place: a summary line
// that cannot be added does not undo it. The line on standard output says
// which step failed, a warning on standard error what is lost, and the exit
// status stays the run's.
void AppendSummary(const dazizer::Options& options,
                   const dazizer::Statistics& stats) {
  const int fd =
      open(kSummaryFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    std::printf("PrintSummary: Error: cannot open file %s\n", kSummaryFileName);
    std::fprintf(stderr,
                 "dazizer: warning: no summary line added to %s: %s; the "
                 "run's results stand\n",
                 kSummaryFileName, std::strerror(error));
    return;
  }
  const std::string line = dazizer::SummaryLine(options, stats);
  const ssize_t written = write(fd, line.data(), line.size());
  const int error = written < 0 ? errno : ENOSPC;
  close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    std::printf("PrintSummary: Error: cannot write file %s\n",
                kSummaryFileName);
    std::fprintf(stderr,
                 "dazizer: warning: the summary line of the run could not be "
                 "written to %s: %s; the run's results stand\n",
                 kSummaryFileName, std::strerror(error));
  }
}

// One line a stage, on standard error so that the outputs a script reads
// stay as they are.
void PrintStages(const dazizer::StageSeconds& stages) {
  const struct {
    const char* name;
    double seconds;
  } lines[] = {{"count", stages.count},   {"rows", stages.rows},
               {"layout", stages.layout}, {"setup", stages.setup},
               {"mine", stages.mine},     {"write", stages.write}};
  for (const auto& line : lines) {
    std::fprintf(stderr, "stage %s %.3f s\n", line.name, line.seconds);
  }
}

// A run whose count lines could not be written has failed: a script would
// read them to tell success.
bool StandardOutputWritten() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void PrintUsage(const char* program) {
  std::printf("Usage\n");
  std::printf(
      "\t%s  data_filename data_type nmin_sup  nmin_size [output_filename]\n",
      program);
}

// After an option error, the usage lines name the options too.
void PrintUsageWithOptions(const char* program) {
  std::printf("Usage\n");
  std::printf(
      "\t%s [-j N] [-q] [--] data_filename data_type nmin_sup  nmin_size "
      "[output_filename]\n",
      program);
}

// More workers than this are taken for a mistake.
constexpr long kMaxThreads = 4096;

struct CommandOptions {
  int32_t threads = 1;
  bool quiet = false;   // no progress line
  bool stages = false;  // the stage times on standard error
  bool ended = false;   // `--` ended the options
  std::string error;    // why the options were refused
};

// The number of `-j N`: 0 (every core) up to kMaxThreads; -1 for anything
// else.
int32_t ParseThreads(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') {
    return -1;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > kMaxThreads) {
    return -1;
  }
  return static_cast<int32_t>(value);
}

// Reads the options before the positional arguments: `-j N`, `-jN`,
// `--threads N`, `--threads=N`, `-q`, `--quiet`, `--stages`, and `--`, which
// ends them. An
// argument that starts with '-' and a letter is an option; a data file of such
// a name comes after `--`. Returns the index of the first positional argument,
// or -1 with `error` set.
int ParseOptions(int argc, char** argv, CommandOptions* parsed) {
  int at = 1;
  while (at < argc && argv[at][0] == '-' && argv[at][1] != '\0' &&
         !(argv[at][1] >= '0' && argv[at][1] <= '9')) {
    const char* option = argv[at];
    if (std::strcmp(option, "--") == 0) {
      parsed->ended = true;
      return at + 1;
    }
    if (std::strcmp(option, "-q") == 0 || std::strcmp(option, "--quiet") == 0) {
      parsed->quiet = true;
      ++at;
      continue;
    }
    if (std::strcmp(option, "--stages") == 0) {
      parsed->stages = true;
      ++at;
      continue;
    }
    const char* value = nullptr;
    if (std::strcmp(option, "-j") == 0 ||
        std::strcmp(option, "--threads") == 0) {
      value = at + 1 < argc ? argv[at + 1] : nullptr;
      ++at;
    } else if (std::strncmp(option, "-j", 2) == 0) {
      value = option + 2;
    } else if (std::strncmp(option, "--threads=", 10) == 0) {
      value = option + 10;
    } else {
      parsed->error = std::string("unknown option ") + option;
      return -1;
    }
    parsed->threads = ParseThreads(value);
    if (parsed->threads < 0) {
      parsed->error = std::string(option) +
                      " needs a number of threads, 0 for every core, not " +
                      (value == nullptr ? "nothing" : value);
      return -1;
    }
    ++at;
  }
  return at;
}

// Checks the pattern file argv[5] and stages it, setting the name the run
// writes; false, with the message printed, when the run cannot go on.
bool StageOutput(char** argv, dazizer::Options* options,
                 ResultFile* result_file) {
  const char* output = argv[5];
  options->output_filename = output;
  if (NamesSummaryFile(options->output_filename)) {
    std::printf("Error: output file %s is the summary file %s\n", output,
                kSummaryFileName);
    return false;
  }
  // Creating the pattern file replaces it: were it the data file under
  // any name, the data would be lost.
  if (IsSameFile(output, argv[1])) {
    std::printf("Error: output file %s is the data file %s\n", output, argv[1]);
    return false;
  }
  if (!StartResultFile(options->output_filename, result_file)) {
    std::printf("Error: cannot open file %s for write\n", output);
    return false;
  }
  return true;
}

// This process's part of a cluster run: the lead's verdict shared, the
// name each process writes, and the handout. Null when the run does not
// take place.
const PieceHandout* JoinCluster(const Cluster& cluster, int argc, char** argv,
                                bool staged, const ResultFile& result_file,
                                dazizer::Options* options) {
  const bool lead = cluster.rank == 0;
  ClusterVerdict verdict;
  if (lead) {
    verdict.go = staged;
    // The null device keeps no bytes: the processes write it themselves,
    // in any order.
    verdict.assemble = argc == 6 && !IsNullDevicePath(argv[5]);
    verdict.in_place = result_file.in_place;
  }
  cluster.share_verdict(cluster.state, &verdict);
  if (!verdict.go) {
    return nullptr;
  }
  std::string part_dir;
  if (verdict.assemble) {
    part_dir = verdict.in_place
                   ? TemporaryDirectory()
                   : DirectoryOf(lead ? result_file.final_path : argv[5]);
  }
  if (!lead && argc == 6) {
    // The others' pieces reach the lead's file through their part files;
    // what they write themselves is lost.
    options->output_filename = verdict.assemble ? "/dev/null" : argv[5];
  }
  return cluster.begin(cluster.state, part_dir);
}

// The run of the positional arguments, argv[1] to argv[argc - 1].
int RunPositional(int argc, char** argv, const CommandOptions& parsed,
                  const Cluster* cluster) {
  const bool lead = cluster == nullptr || cluster->rank == 0;
  dazizer::Options options;
  options.threads = parsed.threads;
  options.data_filename = argv[1];
  options.data_type = ParseLikeAtoi(argv[2]);
  options.nmin_sup = ParseLikeAtoi(argv[3]);
  options.nmin_size = ParseLikeAtoi(argv[4]);
  // These refusals depend on the arguments alone: every process of a
  // cluster run makes them, and the lead prints them.
  if (options.nmin_sup < 1 || options.nmin_size < 1) {
    if (lead) {
      std::printf(
          "Please specify a native number for the minimum support "
          "threshold\n");
    }
    return -1;
  }
  if (argc == 6 && argv[5][0] == '\0') {
    // An empty name is a file that cannot be created, not "no file".
    if (lead) {
      std::printf("Error: cannot open file  for write\n");
    }
    return -1;
  }
  if (argc == 6 && argv[5][0] == '-' && !parsed.ended) {
    // Most likely an option put after the arguments (`... 2 2 -j3`): a
    // pattern file of that name is not what was meant.
    if (lead) {
      std::printf(
          "Error: output file %s starts with '-': options come before the "
          "arguments, and a file named so after --\n",
          argv[5]);
      PrintUsageWithOptions(argv[0]);
    }
    return -1;
  }
  ResultFile result_file;
  const bool staged =
      !lead || argc != 6 || StageOutput(argv, &options, &result_file);
  if (cluster == nullptr && !staged) {
    return -1;
  }
  RunRequest request;
  if (cluster != nullptr) {
    if (lead) {
      std::fflush(stdout);  // a refusal is out before the others end
    }
    request.handout =
        JoinCluster(*cluster, argc, argv, staged, result_file, &options);
    if (request.handout == nullptr) {
      AbandonResultFile(&result_file);
      return -1;
    }
  }
  if (lead && argc == 6) {
    // The run writes through the descriptor that staged the file.
    request.output_fd = TakeWriteFd(result_file);
    if (request.output_fd < 0 && !result_file.in_place) {
      AbandonResultFile(&result_file);
      std::printf("Error: cannot open file %s for write\n", argv[5]);
      return -1;
    }
  }
  dazizer::Progress progress;
  options.progress = &progress;
  ProgressLine* line =
      parsed.quiet || !lead ? nullptr : StartProgressLine(&progress);
  request.options = options;
  dazizer::Result result = RunJob(request);
  StopProgressLine(line);
  if (cluster != nullptr) {
    cluster->combine(cluster->state, &result);
    if (!lead) {
      return 0;  // the lead's status is the run's
    }
  }
  PrintNotices(result);
  if (!result.ok()) {
    AbandonResultFile(&result_file);
    std::printf("%s\n", result.error.c_str());
    return -1;
  }
  PrintCounts(result.stats);
  if (!StandardOutputWritten()) {
    AbandonResultFile(&result_file);
    std::fprintf(stderr, "Error: cannot write to standard output\n");
    return -1;
  }
  if (argc == 6 && !CommitResultFile(&result_file)) {
    std::printf("Error: cannot write file %s\n", argv[5]);
    return -1;
  }
  options.output_filename = argc == 6 ? argv[5] : "";
  AppendSummary(options, result.stats);
  if (parsed.stages) {
    PrintStages(result.stats.stages);
  }
  // The process keeps the low bits of the count, as an exit status does.
  return static_cast<int>(
      static_cast<uint32_t>(result.stats.counters.num_bipartites));
}

// Under an address-space limit (ulimit -v), every thread's malloc arena of
// its own reserves 64 MiB of address space: a few workers' arenas took the
// room of the run's storage and of the next thread's stack, and the
// scheduler could make no more threads. There, the threads share arenas,
// which take at most an eighth of the limit; the workers allocate pages,
// not rows, so they hardly wait on one another for them.
void ShareMallocArenasUnderAddressLimit() {
#ifdef M_ARENA_MAX
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    constexpr rlim_t kArenaBytes = rlim_t{64} << 20;
    const rlim_t arenas = limit.rlim_cur / (8 * kArenaBytes);
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<rlim_t>(arenas, 1, 64)));
  }
#endif
}

}  // namespace

int RunCommandLine(int argc, char** argv, const Cluster* cluster) {
  KeepStandardDescriptorsOpen();
  // A closed pipe is a failed write, reported as such, not a silent end;
  // so is a file grown beyond the size limit (EFBIG).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  EndUncaughtFailuresAsErrors();
  InstallEndingHandlers();
  ShareMallocArenasUnderAddressLimit();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return StandardOutputWritten() ? 0 : -1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dazizer %s\n", dazizer::Version());
    return StandardOutputWritten() ? 0 : -1;
  }
  CommandOptions parsed;
  const int first = ParseOptions(argc, argv, &parsed);
  if (first < 0) {
    std::printf("Error: %s\n", parsed.error.c_str());
    PrintUsageWithOptions(argv[0]);
    return -1;
  }
  // From here on, the positional arguments alone.
  const int given = argc - first;
  if (given != 4 && given != 5) {
    PrintUsage(argv[0]);
    return -1;
  }
  argc = given + 1;
  char** const args = argv + first - 1;
  return RunPositional(argc, args, parsed, cluster);
}
