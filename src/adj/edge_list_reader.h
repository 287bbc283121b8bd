// The edge-list reader of dazizer-adj. Edge lists come from many sources
// (SNAP, KONECT, network repositories): two vertex ids a line, with
// comments, blank lines and extra columns of weights and timestamps.
//
// The number rules are the data reader's: a maximal run of ASCII digits is
// a number, every other byte separates numbers, and a number above
// 2147483647 is an error. A line feed ends a line; the bytes after the last
// one form a line too, as many edge lists end without one. A line whose
// first byte other than blanks and tabs is '#' or '%' is a comment; a line
// of blanks, tabs and carriage returns only is blank; both are skipped. Of
// any other line the first two numbers are the edge and the rest is
// ignored (weights, timestamps, of any size); a line with fewer than two
// numbers is an error. A UTF-8 byte order mark at the start is skipped, so
// that a comment on the first line stays one.
#ifndef DAZIZER_ADJ_EDGE_LIST_READER_H_
#define DAZIZER_ADJ_EDGE_LIST_READER_H_

#include <cstdint>
#include <cstdio>

struct Edge {
  int32_t first;   // the first id of the line
  int32_t second;  // the second id
};

// The edges in file order, self loops and repeats included; 8 bytes an
// edge, the array growing by doubling.
struct EdgeList {
  Edge* edges = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
};

enum class EdgeReadError : uint8_t {
  kNone,
  kTooFewNumbers,   // a line that is no comment and not blank
  kNumberTooLarge,  // one of the first two numbers is above 2147483647
  kReadFailed,      // the stream failed
  kOutOfMemory,     // the edge array could not grow
};

struct EdgeReadResult {
  EdgeReadError error = EdgeReadError::kNone;
  int64_t line = 0;  // 1-based number of the line where `error` arose
};

// Appends the edges of the stream to `list` until its end or an error.
EdgeReadResult ReadEdgeList(FILE* file, EdgeList* list);

// Frees the edges and empties the list.
void FreeEdgeList(EdgeList* list);

#endif  // DAZIZER_ADJ_EDGE_LIST_READER_H_
