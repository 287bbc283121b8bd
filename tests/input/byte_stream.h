// Test helpers: a TransactionReader over a byte string, and whole passes.
#ifndef DAZIZER_TESTS_INPUT_BYTE_STREAM_H_
#define DAZIZER_TESTS_INPUT_BYTE_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/transaction_reader.h"

using Rows = std::vector<std::vector<int32_t>>;

// Keeps the bytes alive for as long as the reader parses them.
struct ByteStream {
  explicit ByteStream(std::string data) : bytes(std::move(data)) {
    reader = OpenReaderOnStream(fmemopen(bytes.data(), bytes.size(), "r"));
  }
  ~ByteStream() { CloseReader(reader); }
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  std::string bytes;
  TransactionReader* reader = nullptr;
};

inline std::vector<int32_t> Values(const IntRow& row) {
  return std::vector<int32_t>(row.items, row.items + row.count);
}

// The rows up to the next none.
inline Rows ReadPass(TransactionReader& reader) {
  Rows rows;
  while (const IntRow* row = ReadRow(reader)) {
    rows.push_back(Values(*row));
  }
  return rows;
}

#endif  // DAZIZER_TESTS_INPUT_BYTE_STREAM_H_
