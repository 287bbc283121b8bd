// The public API: each call is one job of its own.
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "dazizer/dazizer.h"
#include "run/run_job.h"

namespace dazizer {

Result Mine(const Options& options, const PatternSink* sink) {
  RunRequest request;
  request.options = options;
  request.sink = sink;
  return RunJob(request);
}

Result MineRows(const Options& options,
                const std::vector<std::vector<int32_t>>& rows,
                const PatternSink* sink) {
  // The rows become the text of a data file, read through the one reader,
  // so they mean exactly what the same lines in a file mean. A negative
  // value has no digits for its sign, and reads as its magnitude.
  std::string text;
  char number[16];
  for (const std::vector<int32_t>& row : rows) {
    for (int32_t value : row) {
      char* end = std::to_chars(number, number + sizeof number, value).ptr;
      text.append(number, end);
      text += ' ';
    }
    text += '\n';
  }
  RunRequest request;
  request.options = options;
  request.sink = sink;
  // fmemopen takes no empty buffer; a lone separator is no row either.
  if (text.empty()) {
    text.push_back(' ');
  }
  request.data_stream = fmemopen(text.data(), text.size(), "r");
  if (request.data_stream == nullptr) {
    Result result;
    result.error = "Error: out of memory";
    return result;
  }
  return RunJob(request);
}

const char* Version() { return DAZIZER_VERSION; }

}  // namespace dazizer
