// The order of the rows is that of a walk of their prefix tree in which a
// node's own rows come first and its children follow from the highest
// rank down (the top level alone goes from the lowest rank up), equal rows
// in tid order. It is the order in which mining the branches from the
// highest rank down gathers a node's rows: the rows ending at the node,
// then each child's, pushed up when the child's rank is mined.
//
// Benchmark any change here: the layout is on the path of every run
// (bench/run_bench.sh on retail, and bench/growth.py).
#include "mine/branch_layout.h"

#include <algorithm>
#include <cstdlib>

#include "tree/tree_build.h"

namespace {

// A held row in the sort: its first two ranks, which decide most
// comparisons without touching the row (the second one turned, as it
// sorts from the highest down), and its place among the held rows.
struct SortEntry {
  uint64_t lead;
  int32_t row;
};

struct WalkOrder {
  const HeldRows* rows;
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    if (a.lead != b.lead) {
      return a.lead < b.lead;
    }
    const Rank* ra = rows->ranks + rows->starts[a.row];
    const Rank* rb = rows->ranks + rows->starts[b.row];
    const int32_t la = HeldRowLength(*rows, a.row);
    const int32_t lb = HeldRowLength(*rows, b.row);
    const int32_t common = std::min(la, lb);
    for (int32_t i = 2; i < common; ++i) {
      if (ra[i] != rb[i]) {
        return ra[i] > rb[i];
      }
    }
    if (la != lb) {
      return la < lb;  // a node's own rows before its children's
    }
    return a.row < b.row;
  }
};

SortEntry EntryOf(const HeldRows& held, int32_t row) {
  const Rank* ranks = held.ranks + held.starts[row];
  const uint64_t second = UINT32_MAX - static_cast<uint32_t>(ranks[1]);
  return SortEntry{(uint64_t{static_cast<uint32_t>(ranks[0])} << 32) | second,
                   row};
}

// Writes the held rows in `order` to the layout's places: their tids,
// their ranks (a row equal to the one before shares its ranks) and what
// each shares with the row before.
void PlaceRows(const HeldRows& held, const SortEntry* order,
               BranchLayout* layout) {
  const Rank* before = nullptr;
  int32_t before_len = 0;
  int64_t used = 0;
  for (int32_t k = 0; k < held.num_rows; ++k) {
    const int32_t row = order[k].row;
    const Rank* ranks = held.ranks + held.starts[row];
    const int32_t len = HeldRowLength(held, row);
    const int32_t limit = std::min(len, before_len);
    int32_t shared = 0;
    while (shared < limit && ranks[shared] == before[shared]) {
      ++shared;
    }
    layout->shared_ranks[k] = shared;
    layout->row_order[k] = held.tids[row];
    if (shared == len && before_len == len) {
      layout->row_starts[k] = layout->row_starts[k - 1];
    } else {
      Rank* out = layout->row_ranks + used;
      std::copy(ranks, ranks + len, out);
      out[len] = kListEnd;
      layout->row_starts[k] = used;
      used += len + 1;
    }
    before = ranks;
    before_len = len;
  }
  layout->num_row_ranks = used;
}

// A row starts a node at each rank past those it shares with the row
// before: counts them per rank into `first_node`, then lists the places.
bool ListNodes(int32_t num_ranks, MemoryLedger& ledger, BranchLayout* layout) {
  int64_t* first_node = layout->first_node;
  for (int32_t k = 0; k < layout->num_rows; ++k) {
    const Rank* row = layout->row_ranks + layout->row_starts[k];
    const int32_t shared = layout->shared_ranks[k];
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
    const Rank* row = layout->row_ranks + layout->row_starts[k];
    for (const Rank* on = row + layout->shared_ranks[k]; *on != kListEnd;
         ++on) {
      layout->node_places[next[*on]++] = k;
    }
  }
  std::free(next);
  return true;
}

}  // namespace

bool LayOutRows(HeldRows& held, int32_t num_ranks, MemoryLedger& ledger,
                BranchLayout* layout) {
  *layout = BranchLayout{};
  const auto num_rows = static_cast<size_t>(held.num_rows);
  layout->num_rows = held.num_rows;
  // The rows are held in tid order.
  layout->tid_bound = held.num_rows > 0 ? held.tids[held.num_rows - 1] + 1 : 0;
  layout->first_node = static_cast<int64_t*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks) + 1, sizeof(int64_t)));
  layout->rank_rows = static_cast<Support*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks), sizeof(Support)));
  layout->row_order =
      static_cast<Tid*>(TryAllocHugePages(ledger, num_rows * sizeof(Tid)));
  layout->row_starts = static_cast<int64_t*>(
      TryAllocHugePages(ledger, num_rows * sizeof(int64_t)));
  layout->shared_ranks = static_cast<int32_t*>(
      TryAllocHugePages(ledger, num_rows * sizeof(int32_t)));
  // Each row's ranks and their end, were no row to share them.
  layout->row_ranks = static_cast<Rank*>(TryAllocHugePages(
      ledger,
      static_cast<size_t>(held.num_ranks + held.num_rows) * sizeof(Rank)));
  auto* order =
      static_cast<SortEntry*>(TryAlloc(ledger, num_rows * sizeof(SortEntry)));
  if (layout->first_node == nullptr || layout->rank_rows == nullptr ||
      layout->row_order == nullptr || layout->row_starts == nullptr ||
      layout->shared_ranks == nullptr || layout->row_ranks == nullptr ||
      order == nullptr) {
    std::free(order);
    return false;
  }
  for (int32_t row = 0; row < held.num_rows; ++row) {
    order[row] = EntryOf(held, row);
  }
  std::sort(order, order + held.num_rows, WalkOrder{&held});
  PlaceRows(held, order, layout);
  std::free(order);
  ReleaseHeldRows(held);  // before the nodes' places take their room
  return ListNodes(num_ranks, ledger, layout);
}

void FreeBranchLayout(BranchLayout* layout) {
  std::free(layout->row_order);
  std::free(layout->row_ranks);
  std::free(layout->row_starts);
  std::free(layout->shared_ranks);
  std::free(layout->first_node);
  std::free(layout->node_places);
  std::free(layout->rank_rows);
  *layout = BranchLayout{};
}
