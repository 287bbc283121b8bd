// The edge-list reader on messy inputs: comments, blank lines, CR LF, any
// separators, extra columns, a missing last line feed, and the lines it
// must refuse with their numbers.
#include "adj/edge_list_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

struct Read {
  EdgeReadResult result;
  Pairs edges;
};

// Runs the reader over a string through fmemopen. The string is taken by value because fmemopen
// wants a pointer to writable memory.
Read ReadBytes(std::string bytes) {
  Read read;
  FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  EdgeList list;
  if (file == nullptr) {
    // ADD_FAILURE records the failure without returning; the fatal ASSERT macros cannot be used in
    // a function that returns a value.
    ADD_FAILURE() << "fmemopen failed";
    return read;
  }
  read.result = ReadEdgeList(file, &list);
  std::fclose(file);
  // Edges are copied out after an error too: the reader keeps what it read before the line it
  // refuses.
  for (int64_t i = 0; i < list.count; ++i) {
    read.edges.emplace_back(list.edges[i].first, list.edges[i].second);
  }
  FreeEdgeList(&list);
  return read;
}

struct ReaderCase {
  const char* name;
  // A std::string and not a C string, so that the case with a zero byte as separator keeps the
  // bytes after it.
  std::string bytes;
  Pairs edges;
  EdgeReadError error;
  int64_t line;  // of the error
};

TEST(AdjEdgeListReaderTest, Cases) {
  using E = EdgeReadError;
  using std::string_literals::operator""s;
  // clang-format off
  const ReaderCase cases[] = {
      {"empty file", "", {}, E::kNone, 0},
      {"comments and blank lines",
       "# SNAP\n% KONECT\n\n \t\r\n  # indented\n", {}, E::kNone, 0},
      {"CR LF", "1 2\r\n3 4\r\n", {{1, 2}, {3, 4}}, E::kNone, 0},
      {"no last line feed", "1 2\n3 4", {{1, 2}, {3, 4}}, E::kNone, 0},
      {"any separator", "1,2\n3\t4\n5;;6\n7\0""8\n"s,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, E::kNone, 0},
      {"weight and timestamp ignored",
       "1 2 1\n3 4 0.5 1234567890\n5 6 99999999999999999999\n",
       {{1, 2}, {3, 4}, {5, 6}}, E::kNone, 0},
      {"comment after the edge", "1 2 # 3 4\n", {{1, 2}}, E::kNone, 0},
      {"repeats, loops, both directions kept for the builder",
       "1 2\n2 1\n1 2\n3 3\n", {{1, 2}, {2, 1}, {1, 2}, {3, 3}},
       E::kNone, 0},
      {"leading zeros", "007 08\n", {{7, 8}}, E::kNone, 0},
      {"largest id", "2147483647 0\n", {{2147483647, 0}}, E::kNone, 0},
      {"byte order mark before a comment",
       "\xef\xbb\xbf# 100 nodes 200 edges\n1 2\n", {{1, 2}}, E::kNone, 0},
      {"byte order mark before an edge", "\xef\xbb\xbf" "1 2\n", {{1, 2}},
       E::kNone, 0},
      {"one number", "1 2\n3\n", {{1, 2}}, E::kTooFewNumbers, 2},
      {"one number before CR LF", "1\r\n", {}, E::kTooFewNumbers, 1},
      {"one number on an unended last line", "1 2\n\n3", {{1, 2}},
       E::kTooFewNumbers, 3},
      {"a header line", "source target\n1 2\n", {}, E::kTooFewNumbers, 1},
      {"a partial byte order mark", "\xef\xbb\n", {}, E::kTooFewNumbers, 1},
      {"second id too large", "1 2147483648\n", {}, E::kNumberTooLarge, 1},
      {"first id too large", "\n\n99999999999 1\n", {}, E::kNumberTooLarge,
       3},
  };
  // clang-format on
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadBytes(c.bytes);
    EXPECT_EQ(read.result.error, c.error);
    // The line means something only with an error; the edges below are compared in both cases, so
    // "1 2\n3\n" must still yield (1, 2).
    if (c.error != E::kNone) {
      EXPECT_EQ(read.result.line, c.line);
    }
    EXPECT_EQ(read.edges, c.edges);
  }
}

// Long enough that the edge array should have to grow on the way; the ids differ from line to
// line, so a lost, repeated or misplaced edge shows up.
TEST(AdjEdgeListReaderTest, KeepsEveryEdgeOfALongList) {
  std::string bytes;
  Pairs expected;
  for (int i = 0; i < 5000; ++i) {
    bytes += std::to_string(i) + " " + std::to_string(2 * i) + "\n";
    expected.emplace_back(i, 2 * i);
  }
  const Read read = ReadBytes(bytes);
  EXPECT_EQ(read.result.error, EdgeReadError::kNone);
  EXPECT_EQ(read.edges, expected);
}

// A read error must not pass for the end of an empty file, which would give no edges and no error.
TEST(AdjEdgeListReaderTest, ReportsAStreamThatFails) {
  // A directory opens as a stream, but reading it fails.
  FILE* file = std::fopen("/", "r");
  ASSERT_NE(file, nullptr);
  EdgeList list;
  EXPECT_EQ(ReadEdgeList(file, &list).error, EdgeReadError::kReadFailed);
  std::fclose(file);
  // The list must be fit to free after a failed read as well.
  FreeEdgeList(&list);
}

}  // namespace
