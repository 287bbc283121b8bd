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
// they mean exactly what the same lines in a file mean. The text must not
// be empty (fmemopen takes no empty buffer).
Result MineText(const Options& options, char* text, size_t length,
                const PatternSink* sink) {
  RunRequest request;
  request.options = options;
  request.sink = sink;
  request.data_stream = fmemopen(text, length, "r");
  if (request.data_stream == nullptr) {
    Result result;
    result.error = "Error: out of memory";
    return result;
  }
  return RunJob(request);
}

// Digits of a value that is not negative.
int32_t Digits(int32_t value) {
  int32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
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
  // A lone separator is no row either.
  if (text.empty()) {
    text.push_back(' ');
  }
  return MineText(options, text.data(), text.size(), sink);
}

Result MineArrays(const Options& options, const int64_t* offsets,
                  int64_t row_count, const int32_t* values,
                  const PatternSink* sink) {
  Result refused;
  if (row_count < 0 || (row_count > 0 && offsets[0] != 0)) {
    refused.error = "Error: row offsets do not start at 0";
    return refused;
  }
  // The text's length first: each value, its blank, and each line feed.
  size_t length = 1;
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
      length += static_cast<size_t>(Digits(values[at])) + 1;
    }
    ++length;
  }
  char* text = static_cast<char*>(std::malloc(length));
  if (text == nullptr) {
    refused.error = "Error: out of memory";
    return refused;
  }
  char* end = text;
  for (int64_t r = 0; r < row_count; ++r) {
    for (int64_t at = offsets[r]; at < offsets[r + 1]; ++at) {
      end = std::to_chars(end, text + length, values[at]).ptr;
      *end++ = ' ';
    }
    *end++ = '\n';
  }
  *end++ = ' ';  // a lone separator is no row, and the text is never empty
  Result result =
      MineText(options, text, static_cast<size_t>(end - text), sink);
  std::free(text);
  return result;
}

const char* Version() { return DAZIZER_VERSION; }

}  // namespace dazizer
