// The order of the rows is that of a walk of their prefix tree in which a
// node's own rows come first and its children follow from the highest
// rank down (the top level alone goes from the lowest rank up), equal rows
// in tid order. It is the order in which mining the branches from the
// highest rank down gathers a node's rows: the rows ending at the node,
// then each child's, pushed up when the child's rank is mined.
//
// Benchmark any change here: the layout is on the path of every run
// (bench/run_bench.sh on retail, and bench/growth.py). Design and
// measurements: doc/design/initial-tree.md.
#include "mine/branch_layout.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "base/radix_sort.h"
#include "tree/tree_build.h"

namespace {

// A held row in the sort is a key: its place among the held rows in the
// low half, and above it, when the ranks are few enough, its first two
// ranks (the second one turned, as it sorts from the highest down), which
// decide most comparisons without touching the row.
constexpr uint64_t kRowBits = 32;
constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;

inline int32_t RowOf(uint64_t key) {
  return static_cast<int32_t>(key & kRowMask);
}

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

// Sorts the held rows into the layout's order, their keys into `keys`
// (with room for twice the rows: a radix sort's scratch).
void SortHeldRows(const HeldRows& held, int32_t num_ranks, uint64_t* keys) {
  const auto rank_bits =
      static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(num_ranks)));
  const int32_t num_rows = held.num_rows;
  if (2 * rank_bits > 64 - static_cast<int32_t>(kRowBits)) {
    for (int32_t row = 0; row < num_rows; ++row) {
      keys[row] = static_cast<uint64_t>(row);
    }
    std::sort(keys, keys + num_rows, WalkOrder{&held, 0});
    return;
  }
  const uint64_t turn = (uint64_t{1} << rank_bits) - 1;
  for (int32_t row = 0; row < num_rows; ++row) {
    const Rank* ranks = held.ranks + held.starts[row];
    const uint64_t lead = (static_cast<uint64_t>(ranks[0]) << rank_bits) |
                          (turn - static_cast<uint64_t>(ranks[1]));
    keys[row] = lead << kRowBits | static_cast<uint64_t>(row);
  }
  // The leads by radix, then each run of equal leads by its rows.
  RadixSortKeys(keys, keys + num_rows, num_rows, kRowBits, 2 * rank_bits);
  for (int32_t first = 0; first < num_rows;) {
    int32_t end = first + 1;
    while (end < num_rows &&
           (keys[end] >> kRowBits) == (keys[first] >> kRowBits)) {
      ++end;
    }
    if (end - first > 1) {
      std::sort(keys + first, keys + end, WalkOrder{&held, 2});
    }
    first = end;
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

// Writes the held rows in the order of `keys` to the layout's places, in
// `stored` ranks: their tids, their ranks (a row equal to the one before
// shares its ranks) and what each shares with the row before. Adds up in
// `copied` the ranks a miner copies of each rank's branch: a row starts a
// node at each rank past those it shares, and its copy holds the whole row
// and its end.
template <typename Stored>
void PlaceRows(const HeldRows& held, const uint64_t* keys, Stored* stored,
               int64_t* copied, BranchLayout* layout) {
  const Rank* before = nullptr;
  int32_t before_len = 0;
  int64_t used = 0;
  for (int32_t k = 0; k < held.num_rows; ++k) {
    PrefetchRowsAhead(held, keys, k);
    const int32_t row = RowOf(keys[k]);
    const Rank* ranks = held.ranks + held.starts[row];
    const int32_t len = HeldRowLength(held, row);
    const int32_t limit = std::min(len, before_len);
    int32_t shared = 0;
    while (shared < limit && ranks[shared] == before[shared]) {
      ++shared;
    }
    LaidOutRow& placed = layout->rows[k];
    placed.shared_ranks = shared;
    placed.tid = held.tids[row];
    if (shared == len && before_len == len) {
      placed.start = layout->rows[k - 1].start;
    } else {
      Stored* out = stored + used;
      std::copy(ranks, ranks + len, out);
      out[len] = static_cast<Stored>(kListEnd);
      placed.start = used;
      used += len + 1;
    }
    for (int32_t at = shared; at < len; ++at) {
      copied[ranks[at]] += len + 1;
    }
    before = ranks;
    before_len = len;
  }
  layout->num_row_ranks = used;
}

// A row starts a node at each rank past those it shares with the row
// before: counts them per rank into `first_node`, then lists the places.
template <typename Stored>
bool ListNodes(int32_t num_ranks, MemoryLedger& ledger, BranchLayout* layout) {
  int64_t* first_node = layout->first_node;
  for (int32_t k = 0; k < layout->num_rows; ++k) {
    const Stored* row = LaidOutRanks<Stored>(*layout, k);
    const int32_t shared = layout->rows[k].shared_ranks;
    for (int32_t at = 0; row[at] != kListEnd; ++at) {
      ++layout->rank_rows[row[at]];
      first_node[row[at] + 1] += at >= shared ? 1 : 0;
    }
  }
  for (Rank r = 0; r < num_ranks; ++r) {
    first_node[r + 1] += first_node[r];
  }
  auto* next = static_cast<int64_t*>(
      TryAlloc(ledger, static_cast<size_t>(num_ranks) * sizeof(int64_t)));
  layout->node_places = static_cast<int32_t*>(TryAllocHugePages(
      ledger, static_cast<size_t>(first_node[num_ranks]) * sizeof(int32_t)));
  if (next == nullptr || layout->node_places == nullptr) {
    std::free(next);
    return false;
  }
  std::copy(first_node, first_node + num_ranks, next);
  for (int32_t k = 0; k < layout->num_rows; ++k) {
    const Stored* row = LaidOutRanks<Stored>(*layout, k);
    for (const Stored* on = row + layout->rows[k].shared_ranks; *on != kListEnd;
         ++on) {
      layout->node_places[next[*on]++] = k;
    }
  }
  std::free(next);
  return true;
}

// Turns the layout's short ranks into 32-bit ones; false when memory has
// run out.
bool WidenRanks(MemoryLedger& ledger, BranchLayout* layout) {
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

}  // namespace

bool LayOutRows(HeldRows& held, int32_t num_ranks, int64_t max_copied,
                MemoryLedger& ledger, BranchLayout* layout) {
  *layout = BranchLayout{};
  const auto num_rows = static_cast<size_t>(held.num_rows);
  layout->num_rows = held.num_rows;
  // The rows are held in tid order.
  layout->tid_bound = held.num_rows > 0 ? held.tids[held.num_rows - 1] + 1 : 0;
  layout->first_node = static_cast<int64_t*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks) + 1, sizeof(int64_t)));
  layout->rank_rows = static_cast<Support*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks), sizeof(Support)));
  layout->rows = static_cast<LaidOutRow*>(
      TryAllocHugePages(ledger, num_rows * sizeof(LaidOutRow)));
  // Each row's ranks and their end, were no row to share them.
  const auto room = static_cast<size_t>(held.num_ranks + held.num_rows);
  const bool short_ranks = num_ranks <= kMaxShortRanks;
  if (short_ranks) {
    layout->short_ranks = static_cast<int16_t*>(
        TryAllocHugePages(ledger, room * sizeof(int16_t)));
  } else {
    layout->row_ranks =
        static_cast<Rank*>(TryAllocHugePages(ledger, room * sizeof(Rank)));
  }
  auto* keys =
      static_cast<uint64_t*>(TryAlloc(ledger, 2 * num_rows * sizeof(uint64_t)));
  if (layout->first_node == nullptr || layout->rank_rows == nullptr ||
      layout->rows == nullptr ||
      (layout->short_ranks == nullptr && layout->row_ranks == nullptr) ||
      keys == nullptr) {
    std::free(keys);
    return false;
  }
  SortHeldRows(held, num_ranks, keys);
  // The ranks copied per branch are added up where the nodes will be
  // counted, which starts from zero again.
  int64_t* copied = layout->first_node;
  if (short_ranks) {
    PlaceRows(held, keys, layout->short_ranks, copied, layout);
  } else {
    PlaceRows(held, keys, layout->row_ranks, copied, layout);
  }
  layout->largest_branch_ranks =
      num_ranks > 0 ? *std::max_element(copied, copied + num_ranks) : 0;
  std::fill(copied, copied + num_ranks, 0);
  std::free(keys);
  ReleaseHeldRows(held);  // before the nodes' places take their room
  if (short_ranks && layout->largest_branch_ranks > max_copied &&
      !WidenRanks(ledger, layout)) {
    return false;
  }
  return layout->short_ranks != nullptr
             ? ListNodes<int16_t>(num_ranks, ledger, layout)
             : ListNodes<Rank>(num_ranks, ledger, layout);
}

void FreeBranchLayout(BranchLayout* layout) {
  std::free(layout->rows);
  std::free(layout->short_ranks);
  std::free(layout->row_ranks);
  std::free(layout->first_node);
  std::free(layout->node_places);
  std::free(layout->rank_rows);
  *layout = BranchLayout{};
}
