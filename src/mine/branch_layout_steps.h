// The steps of LayOutRows that its one-worker and its parallel forms share:
// the sort keys of the held rows, the order they sort in, and what a row
// shares with the one before it, the layout's own arrays, and the
// widening of short ranks.
// Design: doc/design/initial-tree.md.
#ifndef DAZIZER_MINE_BRANCH_LAYOUT_STEPS_H_
#define DAZIZER_MINE_BRANCH_LAYOUT_STEPS_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "base/memory_ledger.h"
#include "mine/branch_layout.h"
#include "tree/held_rows.h"

namespace layout_steps {

// A held row in the sort is a key: its place among the held rows in the
// low half, and above it, when the ranks are few enough, its first two
// ranks (the second one turned, as it sorts from the highest down), which
// decide most comparisons without touching the row.
inline constexpr uint64_t kRowBits = 32;
inline constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;

inline int32_t RowOf(uint64_t key) {
  return static_cast<int32_t>(key & kRowMask);
}

inline int32_t RankBits(int32_t num_ranks) {
  return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(num_ranks)));
}

// Whether the keys hold the rows' first two ranks.
inline bool KeysHoldLeads(int32_t rank_bits) {
  return 2 * rank_bits <= 64 - static_cast<int32_t>(kRowBits);
}

// The key of held row `row`, its first two ranks above it.
inline uint64_t LeadKey(const HeldRows& held, int32_t row, int32_t rank_bits) {
  const uint64_t turn = (uint64_t{1} << rank_bits) - 1;
  const Rank* ranks = held.ranks + held.starts[row];
  const uint64_t lead = (static_cast<uint64_t>(ranks[0]) << rank_bits) |
                        (turn - static_cast<uint64_t>(ranks[1]));
  return lead << kRowBits | static_cast<uint64_t>(row);
}

inline bool SameLead(uint64_t a, uint64_t b) {
  return (a >> kRowBits) == (b >> kRowBits);
}

// The layout's order of the keys: a total one, as equal rows go by place.
struct WalkOrder {
  const HeldRows* rows;
  int32_t from;  // the ranks the keys hold: 2, or 0
  bool operator()(uint64_t a, uint64_t b) const {
    if ((a >> kRowBits) != (b >> kRowBits)) {
      return a < b;
    }
    const int32_t row_a = RowOf(a);
    const int32_t row_b = RowOf(b);
    const Rank* ra = rows->ranks + rows->starts[row_a];
    const Rank* rb = rows->ranks + rows->starts[row_b];
    const int32_t la = HeldRowLength(*rows, row_a);
    const int32_t lb = HeldRowLength(*rows, row_b);
    const int32_t common = std::min(la, lb);
    for (int32_t i = from; i < common; ++i) {
      if (ra[i] != rb[i]) {
        return i == 0 ? ra[i] < rb[i] : ra[i] > rb[i];
      }
    }
    if (la != lb) {
      return la < lb;  // a node's own rows before its children's
    }
    return row_a < row_b;
  }
};

// Sorts each run of keys of equal leads in [first, end) by its rows.
inline void SortEqualLeads(const HeldRows& held, uint64_t* keys, int64_t first,
                           int64_t end) {
  while (first < end) {
    int64_t run_end = first + 1;
    while (run_end < end && SameLead(keys[run_end], keys[first])) {
      ++run_end;
    }
    if (run_end - first > 1) {
      std::sort(keys + first, keys + run_end, WalkOrder{&held, 2});
    }
    first = run_end;
  }
}

// The held rows lie in tid order and are read in the layout's, so each is
// a miss: each is asked for some rows ahead, its place first, so that the
// misses overlap. (Inlined by force: GCC takes a call that only prefetches
// for one without effect, and drops it.)
[[gnu::always_inline]] inline void PrefetchRowsAhead(const HeldRows& held,
                                                     const uint64_t* keys,
                                                     int32_t k) {
  constexpr int32_t kAhead = 16;
  if (k + 2 * kAhead < held.num_rows) {
    __builtin_prefetch(held.starts + RowOf(keys[k + 2 * kAhead]));
    __builtin_prefetch(held.tids + RowOf(keys[k + 2 * kAhead]));
  }
  if (k + kAhead < held.num_rows) {
    __builtin_prefetch(held.ranks + held.starts[RowOf(keys[k + kAhead])]);
  }
}

// The leading ranks `ranks` (of `len`) shares with `before` (of
// `before_len`).
inline int32_t SharedRanks(const Rank* ranks, int32_t len, const Rank* before,
                           int32_t before_len) {
  const int32_t limit = std::min(len, before_len);
  int32_t shared = 0;
  while (shared < limit && ranks[shared] == before[shared]) {
    ++shared;
  }
  return shared;
}

// Stores a row's `len` ranks and their end at `stored + *used`, and
// returns where they start.
template <typename Stored>
inline int64_t StoreRowRanks(const Rank* ranks, int32_t len, Stored* stored,
                             int64_t* used) {
  const int64_t start = *used;
  Stored* out = stored + start;
  std::copy(ranks, ranks + len, out);
  out[len] = static_cast<Stored>(kListEnd);
  *used = start + len + 1;
  return start;
}

// Starts *layout for `held` and reserves its arrays: the per-rank ones
// zeroed, the rows, and each row's ranks and their end, were no row to
// share them (16 bits when `num_ranks` allows). False when memory has run
// out; what was reserved is the layout's to free.
inline bool ReserveLayoutArrays(const HeldRows& held, int32_t num_ranks,
                                MemoryLedger& ledger, BranchLayout* layout) {
  *layout = BranchLayout{};
  layout->num_rows = held.num_rows;
  // The rows are held in tid order.
  layout->tid_bound = held.num_rows > 0 ? held.tids[held.num_rows - 1] + 1 : 0;
  layout->first_node = static_cast<int64_t*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks) + 1, sizeof(int64_t)));
  layout->rank_rows = static_cast<Support*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks), sizeof(Support)));
  layout->rows = static_cast<LaidOutRow*>(TryAllocHugePages(
      ledger, static_cast<size_t>(held.num_rows) * sizeof(LaidOutRow)));
  const auto room = static_cast<size_t>(held.num_ranks + held.num_rows);
  if (num_ranks <= kMaxShortRanks) {
    layout->short_ranks = static_cast<int16_t*>(
        TryAllocHugePages(ledger, room * sizeof(int16_t)));
  } else {
    layout->row_ranks =
        static_cast<Rank*>(TryAllocHugePages(ledger, room * sizeof(Rank)));
  }
  return layout->first_node != nullptr && layout->rank_rows != nullptr &&
         layout->rows != nullptr &&
         (layout->short_ranks != nullptr || layout->row_ranks != nullptr);
}

// The room of the nodes' places, `num_nodes` entries: the held rows' block
// of ranks where it is there, as every node is a rank of a held row, so
// that pages already made are written again rather than new ones zeroed
// (the rest of the block is given back); the held rows are released
// either way. None when memory has run out.
inline int32_t* TakeNodePlaces(HeldRows& held, int64_t num_nodes,
                               MemoryLedger& ledger) {
  static_assert(sizeof(Rank) == sizeof(int32_t));
  const size_t bytes =
      static_cast<size_t>(std::max<int64_t>(num_nodes, 1)) * sizeof(int32_t);
  if (held.ranks == nullptr || held.rank_capacity < num_nodes) {
    ReleaseHeldRows(held);
    return static_cast<int32_t*>(TryAllocHugePages(ledger, bytes));
  }
  void* block = held.ranks;
  held.ranks = nullptr;
  ReleaseHeldRows(held);
  // Shrinking keeps the block where it is.
  void* kept = std::realloc(block, bytes);
  return static_cast<int32_t*>(kept != nullptr ? kept : block);
}

// Turns the layout's short ranks into 32-bit ones; false when memory has
// run out.
inline bool WidenRanks(MemoryLedger& ledger, BranchLayout* layout) {
  const auto count = static_cast<size_t>(layout->num_row_ranks);
  layout->row_ranks =
      static_cast<Rank*>(TryAllocHugePages(ledger, count * sizeof(Rank)));
  if (layout->row_ranks == nullptr) {
    return false;
  }
  std::copy(layout->short_ranks, layout->short_ranks + count,
            layout->row_ranks);
  std::free(layout->short_ranks);
  layout->short_ranks = nullptr;
  return true;
}

// Widens the short ranks when a branch copies more of them than
// `max_copied`, the held rows released first to make room for the wide
// ones; false when memory has run out.
inline bool WidenIfCopiedBeyond(int64_t max_copied, HeldRows& held,
                                MemoryLedger& ledger, BranchLayout* layout) {
  if (layout->short_ranks == nullptr ||
      layout->largest_branch_ranks <= max_copied) {
    return true;
  }
  ReleaseHeldRows(held);
  return WidenRanks(ledger, layout);
}

}  // namespace layout_steps

#endif  // DAZIZER_MINE_BRANCH_LAYOUT_STEPS_H_
