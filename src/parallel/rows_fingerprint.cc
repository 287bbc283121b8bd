#include "parallel/rows_fingerprint.h"

#include "tree/tree_build.h"

namespace {

// SplitMix64's finaliser: a row's hash is its tid's, folded with each of
// its ranks in turn, so the order of the ranks counts.
inline uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

inline uint64_t Fold(uint64_t hash, int64_t value) {
  return Mix(hash ^ static_cast<uint64_t>(value));
}

// Rows are summed, as each comes with its tid: the sum is the same in
// whatever order the layout keeps them.
template <typename Stored>
uint64_t LaidOutRowsSum(const BranchLayout& layout) {
  uint64_t sum = 0;
  for (int32_t place = 0; place < layout.num_rows; ++place) {
    uint64_t hash = Mix(static_cast<uint64_t>(layout.rows[place].tid));
    for (const Stored* rank = LaidOutRanks<Stored>(layout, place);
         *rank != kListEnd; ++rank) {
      hash = Fold(hash, *rank);
    }
    sum += Mix(hash);
  }
  return sum;
}

}  // namespace

uint64_t RowsFingerprint(const MiningInput& input) {
  uint64_t sum = 0;
  if (input.layout != nullptr) {
    sum = input.layout->short_ranks != nullptr
              ? LaidOutRowsSum<int16_t>(*input.layout)
              : LaidOutRowsSum<Rank>(*input.layout);
  }
  // The rows of one rank alone are that rank's segment of tid links.
  for (Rank r = 0; r < input.num_frequent; ++r) {
    const HeaderEntry& entry = input.top_header[r];
    for (int32_t at = entry.tid_head; at >= 0; at = input.tid_nodes[at].next) {
      const uint64_t hash =
          Fold(Mix(static_cast<uint64_t>(input.tid_nodes[at].tid)), r);
      sum += Mix(hash);
      if (at == entry.tid_tail) {
        break;
      }
    }
  }
  return sum;
}
