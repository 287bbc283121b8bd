#include "run/summary.h"

#include <cinttypes>

namespace {

constexpr char kSummaryFileName[] = "dazizer.sum.txt";
constexpr double kBytesToMegabytes = 1.0 / 1048576.0;

double Megabytes(double bytes) { return bytes * kBytesToMegabytes; }

}  // namespace

void WriteSummaryLine(const RunState& run, FILE* file) {
  std::fprintf(file, "Tovalk-fp %s ", run.data_filename.c_str());
  std::fprintf(file, "%d %d ", run.nmin_sup, run.nmin_size);
  std::fprintf(file, "%d %" PRId64 " %" PRId64 "\t", run.max_pattern_len,
               run.num_closed, run.num_bipartites);
  std::fprintf(file, "%.2f %" PRId64 "\t", run.total_seconds,
               run.num_mine_calls);
  std::fprintf(file, "%.2fMB %.2fMB %.2fMB\t", Megabytes(run.ledger.mem_peak),
               Megabytes(static_cast<double>(run.tree_bytes_built)),
               Megabytes(static_cast<double>(run.tree_bytes_final)));
  std::fprintf(file, "%d %.2fMB\t", run.closure_page_slots,
               Megabytes(static_cast<double>(run.closure_bytes)));
  std::fprintf(file, "%.2f %" PRId64 " %" PRId64 "\t", run.closure_seconds,
               run.num_closure_checks, run.num_closure_nodes);
  std::fputs("\n", file);
}

void PrintSummary(const RunState& run) {
  std::printf("#closed itemsets: %" PRId64 "\n", run.num_closed);
  std::printf("#Bipartites: %" PRId64 "\n", run.num_bipartites);
  if (run.ledger.mem_current != 0) {
    std::printf("Error with memory: %.2f are not released\n",
                run.ledger.mem_current);
  }
  FILE* file = std::fopen(kSummaryFileName, "a+");
  if (file == nullptr) {
    std::printf("PrintSummary: Error: cannot open file %s\n",
                kSummaryFileName);
    return;
  }
  WriteSummaryLine(run, file);
  std::fclose(file);
}
