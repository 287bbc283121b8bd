// The graph counting pass's books, shared by the pass over the file as one
// and the pass on byte ranges (input/count_ranges.h): per vertex what the
// adjacency must balance, and the neighbours beyond the dense rule.
// Design: doc/design/reading.md.
#ifndef DAZIZER_INPUT_GRAPH_LISTING_H_
#define DAZIZER_INPUT_GRAPH_LISTING_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/grow_buffer.h"
#include "base/memory_ledger.h"
#include "base/types.h"
#include "input/count_array.h"
#include "input/transaction_reader.h"

// A 64-bit mix of a vertex id: sums of these over sets stand for the sets.
inline uint64_t VertexHash(uint64_t vertex) {
  uint64_t z = vertex + 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Per vertex, what the adjacency must balance: the rows that list it less
// the length of its own row, and the hashes of its own row's neighbours
// less the hashes of the rows that list it. Both are zero for every vertex
// exactly when each edge is listed at both its ends (the hash sums up to a
// chance of 2^-64 per vertex). Checking scratch of the pass, outside the
// ledger.
struct VertexListing {
  uint64_t edge_sum;
  int32_t balance;
};

struct ListingBalance {
  VertexListing* vertices = nullptr;
  int64_t length = 0;
  ItemId largest_neighbour = -1;
  Tid largest_neighbour_row = 0;
  ItemId first_self_loop = -1;  // the first row that lists its own vertex

  // False when memory has run out.
  bool Fit(int64_t index) {
    if (index < length) {
      return true;
    }
    const int64_t grown_length =
        GrownCapacity(length, index + 1, kInitialCountLength, kMaxCountLength);
    auto* grown = static_cast<VertexListing*>(
        std::calloc(static_cast<size_t>(grown_length), sizeof(VertexListing)));
    if (grown == nullptr) {
      return false;
    }
    if (length > 0) {
      std::memcpy(grown, vertices,
                  static_cast<size_t>(length) * sizeof(VertexListing));
    }
    std::free(vertices);
    vertices = grown;
    length = grown_length;
    return true;
  }
};

// A neighbour beyond the arrays, and beyond the dense rule: its share of the
// listing balance, and for a short row its count, wait until the row count
// shows it names a vertex.
struct FarListing {
  ItemId vertex;
  Tid row;
  bool short_row;
};

constexpr int64_t kFirstFarListings = 64;

struct FarListings {
  FarListing* entries = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;

  // False when memory has run out.
  bool Append(MemoryLedger& ledger, FarListing listing) {
    if (count == capacity) {
      const int64_t grown_capacity =
          GrownCapacity(capacity, count + 1, kFirstFarListings, INT64_MAX);
      auto* grown = static_cast<FarListing*>(TryAlloc(
          ledger, static_cast<size_t>(grown_capacity) * sizeof(FarListing)));
      if (grown == nullptr) {
        return false;
      }
      if (count > 0) {
        std::memcpy(grown, entries,
                    static_cast<size_t>(count) * sizeof(FarListing));
      }
      std::free(entries);
      entries = grown;
      capacity = grown_capacity;
    }
    entries[count++] = listing;
    return true;
  }
};

// The graph pass over one nonempty row of `reader`, numbered `row_number`
// in the file, both its listing balance and its counts. False when memory
// has run out.
bool CountGraphRow(TransactionReader& reader, MemoryLedger& ledger,
                   Tid row_number, bool long_row, ListingBalance& listing,
                   FarListings& far, int32_t*& counts, int64_t& length);

#endif  // DAZIZER_INPUT_GRAPH_LISTING_H_
