// Seeded random inputs for the end-to-end tests: a portable generator
// (splitmix64, integer arithmetic only, so a seed gives the same data on every
// platform and standard library), transaction tables, symmetric graphs, and
// the rendering of rows into data-file bytes with varied separators.
#ifndef DAZIZER_TESTS_SUPPORT_RANDOM_DATA_H_
#define DAZIZER_TESTS_SUPPORT_RANDOM_DATA_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/oracle.h"

struct SplitMix64 {
  explicit SplitMix64(std::uint64_t seed) : state(seed) {}

  std::uint64_t Next();
  // Uniform in [0, bound); `bound` at least 1.
  int Below(int bound);
  // Uniform in [lo, hi].
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // True with probability `permille` / 1000.
  bool Chance(int permille) { return Below(1000) < permille; }

  template <typename T>
  void Shuffle(std::vector<T>* values) {
    for (int i = static_cast<int>(values->size()) - 1; i > 0; --i) {
      std::swap((*values)[i], (*values)[Below(i + 1)]);
    }
  }

  std::uint64_t state;
};

// A family of transaction files. Each seed draws the row count, which rows are
// empty or short, whether some items sit in every row, and the item ids.
struct TransactionShape {
  const char* name;
  int min_rows;
  int max_rows;
  int num_items;  // distinct items to draw from; at most 20 when the rows
                  // may exceed 20 (the oracle enumerates the smaller side)
  int density;    // per mille chance that a full row holds a given item
  bool repeats;   // some rows name one of their values twice
  bool wide_ids;  // ids spread up to a few thousand instead of 0..items-1
};

// At least one row. Values of a row are distinct unless `repeats` is set.
Rows GenerateTransactions(const TransactionShape& shape, std::uint64_t seed);

// A family of graphs, as adjacency lists: symmetric, no self loops, with
// isolated vertices (empty rows) and pendant vertices drawn per seed.
struct GraphShape {
  const char* name;
  int min_vertices;
  int max_vertices;  // at most 20
  int density;       // per mille chance of each allowed edge
  bool bipartite;    // edges only between two random parts
  bool planted;      // a complete bipartite subgraph is added
};

Rows GenerateGraph(const GraphShape& shape, std::uint64_t seed);

// The rows as data-file bytes: separators of blanks, tabs, commas and now and
// then other non-digit bytes, LF or CR LF line ends, sometimes leading zeros
// and bytes after the last line feed (which belong to no row). Parsing the
// result gives `rows` back exactly.
std::string RenderDataFile(const Rows& rows, std::uint64_t seed);

#endif  // DAZIZER_TESTS_SUPPORT_RANDOM_DATA_H_
