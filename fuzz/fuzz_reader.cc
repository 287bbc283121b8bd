// Fuzz target: the row reader on any bytes. Every row it returns must be a
// set of values in range, and two passes over the same bytes must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/transaction_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::vector<char> bytes(data, data + size);
  TransactionReader* reader =
      OpenReaderOnStream(fmemopen(bytes.data(), bytes.size(), "r"));
  if (reader == nullptr) {
    return 0;
  }
  int64_t sums[2] = {0, 0};
  for (int64_t& sum : sums) {
    while (const IntRow* row = ReadRow(*reader)) {
      for (int32_t i = 0; i < row->count; ++i) {
        if (row->items[i] < 0) {
          std::abort();
        }
        sum += static_cast<int64_t>(row->items[i]) + 1;
      }
    }
    if (reader->error != ReadError::kNone) {
      break;
    }
  }
  if (reader->error == ReadError::kNone && sums[0] != sums[1]) {
    std::abort();  // a rewound pass must read the same rows
  }
  CloseReader(reader);
  return 0;
}
