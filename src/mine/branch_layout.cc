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
#include <cstdlib>

#include "base/radix_sort.h"
#include "mine/branch_layout_parallel.h"
#include "mine/branch_layout_steps.h"
#include "tree/tree_build.h"

namespace {

using layout_steps::RowOf;

// Sorts the held rows into the layout's order, their keys into `keys`
// (with room for twice the rows: a radix sort's scratch).
void SortHeldRows(const HeldRows& held, int32_t num_ranks, uint64_t* keys) {
  const int32_t rank_bits = layout_steps::RankBits(num_ranks);
  const int32_t num_rows = held.num_rows;
  if (!layout_steps::KeysHoldLeads(rank_bits)) {
    for (int32_t row = 0; row < num_rows; ++row) {
      keys[row] = static_cast<uint64_t>(row);
    }
    std::sort(keys, keys + num_rows, layout_steps::WalkOrder{&held, 0});
    return;
  }
  for (int32_t row = 0; row < num_rows; ++row) {
    keys[row] = layout_steps::LeadKey(held, row, rank_bits);
  }
  // The leads by radix, then each run of equal leads by its rows.
  RadixSortKeys(keys, keys + num_rows, num_rows, layout_steps::kRowBits,
                2 * rank_bits);
  layout_steps::SortEqualLeads(held, keys, 0, num_rows);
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
    layout_steps::PrefetchRowsAhead(held, keys, k);
    const int32_t row = RowOf(keys[k]);
    const Rank* ranks = held.ranks + held.starts[row];
    const int32_t len = HeldRowLength(held, row);
    const int32_t shared =
        layout_steps::SharedRanks(ranks, len, before, before_len);
    LaidOutRow& placed = layout->rows[k];
    placed.shared_ranks = shared;
    placed.tid = held.tids[row];
    if (shared == len && before_len == len) {
      placed.start = layout->rows[k - 1].start;
    } else {
      placed.start = layout_steps::StoreRowRanks(ranks, len, stored, &used);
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
bool ListNodes(int32_t num_ranks, HeldRows& held, MemoryLedger& ledger,
               BranchLayout* layout) {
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
  layout->node_places =
      layout_steps::TakeNodePlaces(held, first_node[num_ranks], ledger);
  auto* next = static_cast<int64_t*>(
      TryAlloc(ledger, static_cast<size_t>(num_ranks) * sizeof(int64_t)));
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

}  // namespace

bool LayOutRows(HeldRows& held, int32_t num_ranks, int64_t max_copied,
                MemoryLedger& ledger, BranchLayout* layout,
                const LayoutWorkers& workers) {
  const int32_t pieces = LayoutPieces(workers, held.num_rows, num_ranks);
  if (pieces > 1) {
    return LayOutRowsInPieces(held, num_ranks, max_copied, ledger, workers,
                              pieces, layout);
  }
  const auto num_rows = static_cast<size_t>(held.num_rows);
  const bool reserved =
      layout_steps::ReserveLayoutArrays(held, num_ranks, ledger, layout);
  const bool short_ranks = num_ranks <= kMaxShortRanks;
  auto* keys =
      static_cast<uint64_t*>(TryAlloc(ledger, 2 * num_rows * sizeof(uint64_t)));
  if (!reserved || keys == nullptr) {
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
  if (!layout_steps::WidenIfCopiedBeyond(max_copied, held, ledger, layout)) {
    return false;
  }
  return layout->short_ranks != nullptr
             ? ListNodes<int16_t>(num_ranks, held, ledger, layout)
             : ListNodes<Rank>(num_ranks, held, ledger, layout);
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
