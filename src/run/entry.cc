#include "run/entry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "run/run_drivers.h"
#include "run/run_state.h"
#include "run/summary.h"

namespace {

// The rules of atoi (leading blanks, an optional sign, digits up to the
// first other character, 0 for no number), with values beyond the int32
// range clamped instead of left undefined.
int32_t ParseThreshold(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::printf("Usage\n");
    std::printf(
        "\t%s  data_filename data_type nmin_sup  nmin_size [output_filename]\n",
        argv[0]);
    return 0;
  }
  static RunState run;  // the one run of this process
  run.data_filename = argv[1];
  run.data_type = ParseThreshold(argv[2]);
  run.nmin_sup = ParseThreshold(argv[3]);
  if (run.nmin_sup < 1) {
    std::printf(
        "Please specify a native number for the minimum support threshold\n");
    return 0;
  }
  run.nmin_size = ParseThreshold(argv[4]);
  if (run.nmin_size < 1) {
    std::printf(
        "Please specify a native number for the minimum support threshold\n");
    return 0;
  }
  run.write_patterns = argc == 6;
  if (run.write_patterns) {
    run.output_filename = argv[5];
  }
  if (run.data_type == 0) {
    RunTransactionMode(run);
  } else {
    RunGraphMode(run);
  }
  PrintSummary(run);
  // The process keeps the low bits of the count, as an exit status does.
  return static_cast<int>(static_cast<uint32_t>(run.num_bipartites));
}
