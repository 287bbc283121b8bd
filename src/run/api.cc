// The public API: each call is one job of its own.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dazizer/dazizer.h"
#include "run/run_job.h"

namespace dazizer {

namespace {

// Rows as the text of a data file, read through the one reader, so that
// they mean exactly what the same lines in a file mean.
Result MineText(const Options& options, std::string& text,
                const PatternSink* sink) {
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

}  // namespace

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
  return MineText(options, text, sink);
}

Result MineArrays(const Options& options, const int64_t* offsets,
                  int64_t row_count, const int32_t* values,
                  const PatternSink* sink) {
  Result refused;
  if (row_count < 0 || (row_count > 0 && offsets[0] != 0)) {
    refused.error = "Error: row offsets do not start at 0";
    return refused;
  }
  std::string text;
  char number[16];
  for (int64_t r = 0; r < row_count; ++r) {
    if (offsets[r + 1] < offsets[r]) {
      refused.error = "Error: row offsets descend at row " + std::to_string(r);
      return refused;
    }
    for (int64_t at = offsets[r]; at < offsets[r + 1]; ++at) {
      if (values[at] < 0) {
        refused.error = "Error: negative value " + std::to_string(values[at]) +
                        " in row " + std::to_string(r);
        return refused;
      }
      char* end = std::to_chars(number, number + sizeof number, values[at]).ptr;
      *end++ = ' ';
      text.append(number, end);
    }
    text += '\n';
  }
  return MineText(options, text, sink);
}

const char* Version() { return DAZIZER_VERSION; }

}  // namespace dazizer
