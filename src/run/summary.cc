// The run summary line of "dazizer.sum.txt": the data file, the thresholds,
// the pattern counts, the times and the memory figures, tab-separated in
// groups.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "dazizer/dazizer.h"

namespace {

constexpr double kBytesToMegabytes = 1.0 / 1048576.0;

double Megabytes(double bytes) { return bytes * kBytesToMegabytes; }

// printf into `line`.
template <typename... Args>
void Append(std::string& line, const char* format, Args... args) {
  char buffer[256];
  int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length > 0) {
    line.append(buffer, static_cast<size_t>(length) < sizeof buffer
                            ? static_cast<size_t>(length)
                            : sizeof buffer - 1);
  }
}

// The name with its control characters escaped, so that a line stays a
// line: "\n", "\t", "\r", else "\xHH".
std::string EscapeControls(const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      Append(escaped, "\\x%02x", static_cast<unsigned>(byte));
    }
  }
  return escaped;
}

}  // namespace

namespace dazizer {

std::string SummaryLine(const Options& options, const Statistics& stats) {
  std::string line = "Tovalk-fp " + EscapeControls(options.data_filename);
  line += " ";
  Append(line, "%d %d ", stats.nmin_sup, stats.nmin_size);
  Append(line, "%d %" PRId64 " %" PRId64 "\t", stats.counters.max_pattern_len,
         stats.counters.num_closed, stats.counters.num_bipartites);
  Append(line, "%.2f %" PRId64 "\t", stats.total_seconds,
         stats.counters.num_mine_calls);
  Append(line, "%.2fMB %.2fMB %.2fMB\t", Megabytes(stats.mem_peak),
         Megabytes(static_cast<double>(stats.tree_bytes_built)),
         Megabytes(static_cast<double>(stats.tree_bytes_final)));
  Append(line, "%d %.2fMB\t", stats.closure_page_slots,
         Megabytes(static_cast<double>(stats.closure_bytes)));
  Append(line, "%.2f %" PRId64 " %" PRId64 "\t", stats.counters.closure_seconds,
         stats.counters.num_closure_checks, stats.counters.num_closure_nodes);
  line += "\n";
  return line;
}

}  // namespace dazizer
