// Benchmark any change here: a branch's set-up is on the path of every
// top-level rank. Measured on retail at 3 and rejected: walking each
// branch's subtrees for its rows (15% of the run); moving the initial tree
// into one block of nodes per rank, so that a branch's nodes lie side by
// side (1.37x slower: parent chains lose the locality of the order the
// paths were inserted in). Measured on T10I4D100K and the synthetic
// T20I6D1M (`bench/growth.py`) and rejected: reading a branch's nodes down
// its node-link chain instead of `rank_nodes` (the branch set-up took 2.5
// times as long, 4% of the run: the chain serialises the misses); 32-bit
// node numbers through a page table in `rank_nodes` (65 MB less on 1.5 GB,
// but 1.07x to 1.19x slower on the large files).
#include "mine/top_branch.h"

#include <algorithm>
#include <cstdlib>

#include "mine/pattern_recursion.h"
#include "tree/tree_build.h"

namespace {

// True when the nodes of `q` hold all of q's `support` rows and each has a
// node of `r` (a lower rank) above it. Rows too short to enter the tree
// count in the support but lie in no node.
bool AllRowsBelowRank(const HeaderEntry& q, Rank r) {
  Support rows = 0;
  for (const FPNode* node = q.nodes; node != nullptr; node = node->next_same) {
    const FPNode* up = node->parent;
    while (up != nullptr && up->item > r) {
      up = up->parent;
    }
    if (up == nullptr || up->item != r) {
      return false;
    }
    rows += node->count;
  }
  return rows == q.support;
}

// Room for the copies of `num_nodes` nodes and their rows; false when
// memory has run out.
bool ReserveBranchCopies(MiningContext& miner, const MiningInput& input,
                         int32_t num_nodes) {
  if (num_nodes <= miner.branch_node_capacity) {
    return true;
  }
  const int32_t capacity = std::max(num_nodes, 2 * miner.branch_node_capacity);
  std::free(miner.branch_nodes);
  std::free(static_cast<void*>(miner.branch_rows));
  std::free(static_cast<void*>(miner.branch_row_sources));
  miner.branch_node_capacity = 0;
  miner.branch_rows = nullptr;
  miner.branch_row_sources = nullptr;
  MemoryLedger& ledger = *miner.ledger;
  miner.branch_nodes = static_cast<FPNode*>(
      TryAlloc(ledger, static_cast<size_t>(capacity) * sizeof(FPNode)));
  if (miner.branch_nodes == nullptr) {
    return false;
  }
  if (input.row_ranks != nullptr) {
    // Arrays of row pointers, so their size is meant.
    const size_t bytes =
        static_cast<size_t>(capacity) *
        sizeof(const Rank*);  // NOLINT(bugprone-sizeof-expression)
    miner.branch_rows = static_cast<const Rank**>(TryAlloc(ledger, bytes));
    miner.branch_row_sources =
        static_cast<const Rank**>(TryAlloc(ledger, bytes));
    if (miner.branch_rows == nullptr || miner.branch_row_sources == nullptr) {
      return false;
    }
    if (miner.branch_row_ranks == nullptr) {
      // A branch's rows are copied up to this many ranks; the rest are
      // read where they lie.
      constexpr int64_t kMaxCopiedRanks = int64_t{1} << 22;
      const int64_t room = std::min(kMaxCopiedRanks, input.num_row_ranks);
      miner.branch_row_ranks = static_cast<Rank*>(
          TryAllocHugePages(ledger, static_cast<size_t>(room) * sizeof(Rank)));
      miner.branch_row_capacity = miner.branch_row_ranks != nullptr ? room : 0;
    }
  }
  miner.branch_node_capacity = capacity;
  return true;
}

// The ranks of `row` copied into the miner's block from `*used` on, when
// they fit; else the row itself.
const Rank* CopyRow(MiningContext& miner, const Rank* row, int64_t* used) {
  Rank* block = miner.branch_row_ranks;
  const int64_t room = miner.branch_row_capacity;
  int64_t at = *used;
  for (const Rank* on = row; at < room; ++on) {
    block[at++] = *on;
    if (*on == kListEnd) {
      const Rank* copied = block + *used;
      *used = at;
      return copied;
    }
  }
  *used = room;  // later rows would not fit either
  return row;
}

// A branch's nodes, and the rows and row places each leads to, lie all
// over the tree: each is asked for a few nodes ahead, so that their misses
// overlap instead of following one another. (Inlined by force: GCC takes a
// call that only prefetches for one without effect, and drops it.)
[[gnu::always_inline]] inline void PrefetchAhead(const MiningInput& input,
                                                 const FPNode* const* nodes,
                                                 int32_t k, int32_t num_nodes) {
  constexpr int32_t kStep = 16;
  if (k + 3 * kStep < num_nodes) {
    __builtin_prefetch(nodes[k + 3 * kStep]);
  }
  if (k + 2 * kStep < num_nodes) {
    const int32_t place = nodes[k + 2 * kStep]->tid_head;
    if (input.row_ranks != nullptr) {
      __builtin_prefetch(input.row_starts + place);
    }
    if (input.row_order != nullptr) {
      __builtin_prefetch(input.row_order + place);
    }
  }
  if (k + kStep < num_nodes && input.row_ranks != nullptr) {
    __builtin_prefetch(input.row_ranks +
                       input.row_starts[nodes[k + kStep]->tid_head]);
  }
}

// Copies the nodes of `rank` into the miner, in node-link order, each with
// a segment of every row through it; the view's entry takes the copies and
// its own rows. False when memory has run out.
bool PrepareBranch(MiningContext& miner, const MiningInput& input, Rank rank) {
  const HeaderEntry& shared = input.top_header[rank];
  const int32_t first_node = input.first_node[rank];
  const int32_t num_nodes = input.first_node[rank + 1] - first_node;
  if (!ReserveBranchCopies(miner, input, num_nodes)) {
    return false;
  }

  TidNode* rows = miner.tid_nodes;
  const int32_t room = miner.tid_capacity;
  int32_t used = 0;
  bool overflow = false;
  HeaderEntry& view = miner.top_view[rank];
  // Without a row order no tid is ever collected: segments stay empty.
  const bool with_rows = input.row_order != nullptr;
  // The rows of the rank alone.
  for (int32_t at = with_rows ? shared.tid_head : kNoTid; at != kNoTid;
       at = input.tid_nodes[at].next) {
    if (used == room) {
      overflow = true;
      break;
    }
    rows[used] = TidNode{input.tid_nodes[at].tid, used + 1};
    ++used;
    if (at == shared.tid_tail) {
      break;
    }
  }
  view.tid_head = used > 0 ? 0 : kNoTid;
  view.tid_tail = used > 0 ? used - 1 : kNoTid;
  view.nodes = num_nodes > 0 ? miner.branch_nodes : nullptr;
  FPNode* copy = miner.branch_nodes;
  const FPNode* const* nodes = input.rank_nodes + first_node;
  int64_t ranks_copied = 0;
  for (int32_t k = 0; k < num_nodes; ++k, ++copy) {
    PrefetchAhead(input, nodes, k, num_nodes);
    const FPNode* node = nodes[k];
    *copy = *node;
    copy->sibling = nullptr;  // the copy is no member of a sibling list
    copy->closure = nullptr;
    copy->next_same = k + 1 < num_nodes ? copy + 1 : nullptr;
    const int32_t take = with_rows ? std::min(node->count, room - used) : 0;
    overflow = overflow || (with_rows && take < node->count);
    for (int32_t t = 0; t < take; ++t) {
      rows[used + t] =
          TidNode{input.row_order[node->tid_head + t], used + t + 1};
    }
    copy->tid_head = take > 0 ? used : kNoTid;
    copy->tid_tail = take > 0 ? used + take - 1 : kNoTid;
    used += take;
    if (input.row_ranks != nullptr) {
      const Rank* row = input.row_ranks + input.row_starts[node->tid_head];
      miner.branch_row_sources[k] = row;
      miner.branch_rows[k] = CopyRow(miner, row, &ranks_copied);
    }
  }
  if (overflow) {
    FailMiner(miner, MinerFailure::kInconsistentSupport);
  }
  return true;
}

// Keeps the closure lists of the copies of `rank`'s nodes; false when
// memory has run out, and the lists are then walked again where needed.
bool KeepTopLists(MiningContext& miner, const MiningInput& input, Rank rank) {
  const int32_t num_nodes = input.first_node[rank + 1] - input.first_node[rank];
  auto* lists = static_cast<const int32_t**>(TryAlloc(
      *miner.ledger, static_cast<size_t>(num_nodes) * sizeof(int32_t*)));
  if (lists == nullptr) {
    return false;
  }
  for (int32_t k = 0; k < num_nodes; ++k) {
    const FPNode& copy = miner.branch_nodes[k];
    const int32_t* list = copy.closure;
    // A chain's list is the end of its row, which is kept in the shared
    // row: the copy is overwritten by the next branch.
    if (list != nullptr && miner.branch_rows != nullptr &&
        HasChainClosure(&copy)) {
      list = miner.branch_row_sources[k] + (list - miner.branch_rows[k]);
    }
    lists[copy.link_index] = list;
  }
  // Lists of a rank another worker has published already stay its.
  const int32_t* const* none = nullptr;
  if (!miner.top_lists[rank].compare_exchange_strong(
          none, lists, std::memory_order_release)) {
    std::free(static_cast<void*>(lists));
  }
  return true;
}

}  // namespace

void FindAbsorbedRanks(const HeaderEntry* top_header, int32_t num_frequent,
                       const AbsorbRules& rules, uint8_t* absorbed) {
  std::fill(absorbed, absorbed + num_frequent, 0);
  for (Rank r = num_frequent - 1; r >= rules.min_rank; --r) {
    const HeaderEntry& entry = top_header[r];
    // Such an entry is never mined, so it turns no other rank inactive.
    if (absorbed[r] != 0 || entry.nodes == nullptr ||
        (rules.graph && rules.base_len + 1 > entry.support)) {
      continue;
    }
    const FPNode* node = entry.nodes;
    if (node->next_same == nullptr) {
      // One node: its ancestors with exactly its rows, when it has enough.
      if (node->count < rules.nmin_sup) {
        continue;
      }
      for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
        if (top_header[up->item].support == node->count) {
          absorbed[up->item] = 1;
        }
      }
      continue;
    }
    // Several nodes: the ranks with exactly the entry's rows lie above
    // each of its nodes, the first among them.
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      if (top_header[up->item].support == entry.support &&
          AllRowsBelowRank(entry, up->item)) {
        absorbed[up->item] = 1;
      }
    }
  }
}

bool StartBranchMiner(MiningContext& miner, MemoryLedger& ledger,
                      const MiningInput& input, const PatternSink& sink) {
  if (!StartMiner(miner, ledger, input.limits, sink, input.max_row_len)) {
    return false;
  }
  std::copy(input.base_items, input.base_items + input.base_len, miner.prefix);
  miner.prefix_len = input.base_len;
  miner.base_len = input.base_len;
  miner.item_rank = input.item_rank;
  return ReservePatternBuffers(miner, input.largest_support) &&
         ReserveClosureArrays(miner, input.num_frequent) &&
         ReserveRecursionArrays(miner) &&
         ReserveBranchStorage(miner, *input.initial_pool, input.top_header,
                              input.absorbed);
}

void MineTopBranch(MiningContext& miner, const MiningInput& input, Rank rank) {
  HeaderEntry& view = miner.top_view[rank];
  if (view.active == 0 || MiningStopped(miner)) {
    return;
  }
  if (!PrepareBranch(miner, input, rank)) {
    FailOutOfMemory(miner);
  } else {
    MineTopEntry(miner, miner.top_view, rank, input.num_frequent);
  }
  // The view is left as the next branch expects it: the shared entry, its
  // lists final when this miner kept them (they stay in the closure store,
  // which the top level never rewinds).
  // A piece after the lead's rewinds its lists: only the lead keeps them.
  const bool keep = view.closure_done != 0 && miner.pieces.first < 0 &&
                    KeepTopLists(miner, input, rank);
  view = input.top_header[rank];
  view.active = 1;
  view.closure_done = keep ? 1 : 0;
}

void CountBranchDone(const MiningInput& input, int64_t patterns) {
  if (input.progress != nullptr) {
    input.progress->branches_done.fetch_add(1, std::memory_order_relaxed);
    input.progress->patterns.fetch_add(patterns, std::memory_order_relaxed);
  }
}

void MineTopLevel(MiningContext& miner, const MiningInput& input) {
  ++miner.counters.num_mine_calls;
  if (input.progress != nullptr) {
    input.progress->branches_total.store(
        std::max(0, input.num_frequent - input.min_rank));
  }
  for (Rank rank = input.num_frequent - 1; rank >= input.min_rank; --rank) {
    if (MiningStopped(miner)) {
      return;
    }
    const int64_t before = miner.counters.num_bipartites;
    MineTopBranch(miner, input, rank);
    CountBranchDone(input, miner.counters.num_bipartites - before);
  }
}
