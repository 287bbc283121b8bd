// A top-level branch's set-up and mining (top_branch.h): the rank's nodes
// are read from the laid-out rows, copied with their rows into the miner's
// block and listed in node-link order, and their segments filled in the
// order one-branch-after-another mining would push them up. The layout and
// the top-level header are only read, so any miner mines any branch.
// Design, measurements and rejected variants: doc/design/initial-tree.md.
//
// Benchmark any change here: a branch's set-up is on the path of every
// top-level rank (bench/run_bench.sh on retail, and bench/growth.py).
#include "mine/top_branch.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <type_traits>

#include "base/radix_sort.h"
#include "mine/pattern_recursion.h"
#include "tree/closure_store.h"
#include "tree/tree_build.h"

namespace {

// The ranks of a node's support lie just above its rank in rank order
// (ranks go by support), so in a row through the node they are the last
// ones before its own rank: returns where they start in `row`, before
// *at, which is set to the place of `rank`.
template <typename Stored>
const Stored* RanksOfEqualSupport(const HeaderEntry* top_header,
                                  const Stored* row, Rank rank,
                                  const Stored** at) {
  const Stored* on = row + PlaceOfRank(row, rank);
  *at = on;
  const Support support = top_header[rank].support;
  while (on != row && top_header[on[-1]].support == support) {
    --on;
  }
  return on;
}

// Transient marks in `absorbed` while one entry's nodes are read.
constexpr uint8_t kDropped = 2;  // missing from some node's row
constexpr uint8_t kSeen = 4;     // in the row being read

// Of the ranks [from, to) of one row, drops those the row at `place` does
// not hold just above `rank`.
template <typename Stored>
void KeepRanksAlsoAbove(const BranchLayout& layout,
                        const HeaderEntry* top_header, Rank rank, int32_t place,
                        const Stored* from, const Stored* to,
                        uint8_t* absorbed) {
  const Stored* at = nullptr;
  const Stored* row = LaidOutRanks<Stored>(layout, place);
  const Stored* first = RanksOfEqualSupport(top_header, row, rank, &at);
  for (const Stored* on = first; on != at; ++on) {
    absorbed[*on] |= kSeen;
  }
  for (const Stored* on = from; on != to; ++on) {
    if ((absorbed[*on] & kSeen) == 0) {
      absorbed[*on] |= kDropped;
    }
  }
  for (const Stored* on = first; on != at; ++on) {
    absorbed[*on] &= ~kSeen;
  }
}

// Marks the ranks that the branch of `r`, an entry whose rows all lie in
// its nodes, absorbs: those of its support that lie just above it in every
// node's row.
template <typename Stored>
void MarkRanksAbsorbed(const HeaderEntry* top_header,
                       const BranchLayout& layout, Rank r, uint8_t* absorbed) {
  const int64_t first = layout.first_node[r];
  const Stored* row = LaidOutRanks<Stored>(layout, layout.node_places[first]);
  const Stored* at = nullptr;
  const Stored* from = RanksOfEqualSupport(top_header, row, r, &at);
  for (int64_t k = first + 1; k < layout.first_node[r + 1] && from != at; ++k) {
    KeepRanksAlsoAbove(layout, top_header, r, layout.node_places[k], from, at,
                       absorbed);
  }
  for (const Stored* on = from; on != at; ++on) {
    const bool kept = (absorbed[*on] & kDropped) == 0;
    absorbed[*on] = kept ? 1 : absorbed[*on] & 1;
  }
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
  std::free(miner.branch_laid_out);
  std::free(static_cast<void*>(miner.branch_rows));
  std::free(miner.branch_listed);
  std::free(miner.branch_order);
  miner.branch_node_capacity = 0;
  MemoryLedger& ledger = *miner.ledger;
  const auto room = static_cast<size_t>(capacity);
  miner.branch_nodes =
      static_cast<FPNode*>(TryAlloc(ledger, room * sizeof(FPNode)));
  miner.branch_laid_out =
      static_cast<LaidOutNode*>(TryAlloc(ledger, room * sizeof(LaidOutNode)));
  // An array of row pointers, so its size is meant.
  miner.branch_rows = static_cast<const Rank**>(TryAlloc(
      ledger,
      room * sizeof(const Rank*)));  // NOLINT(bugprone-sizeof-expression)
  miner.branch_listed = static_cast<BranchNodeRead*>(
      TryAlloc(ledger, room * sizeof(BranchNodeRead)));
  miner.branch_order =
      static_cast<uint64_t*>(TryAlloc(ledger, 2 * room * sizeof(uint64_t)));
  if (miner.branch_nodes == nullptr || miner.branch_laid_out == nullptr ||
      miner.branch_rows == nullptr || miner.branch_listed == nullptr ||
      miner.branch_order == nullptr) {
    return false;
  }
  if (miner.branch_row_ranks == nullptr) {
    // A branch's rows are copied up to this many ranks; the rest are read
    // where they lie. Short ranks cannot be, and every branch of them fits.
    const BranchLayout& layout = *input.layout;
    const bool short_ranks = layout.short_ranks != nullptr;
    const int64_t ranks = short_ranks
                              ? layout.largest_branch_ranks
                              : std::min(kMaxCopiedRanks, layout.num_row_ranks);
    miner.branch_row_ranks = static_cast<Rank*>(
        TryAllocHugePages(ledger, static_cast<size_t>(ranks) * sizeof(Rank)));
    if (miner.branch_row_ranks == nullptr && short_ranks) {
      return false;
    }
    miner.branch_row_capacity = miner.branch_row_ranks != nullptr ? ranks : 0;
  }
  miner.branch_node_capacity = capacity;
  return true;
}

// The ranks of `row` copied into the miner's block from `*used` on, when
// they fit, else the row itself (32-bit rows only: a block holds any
// branch of short ones, and none is returned if it did not); sets *depth to
// the place of `rank` in it.
template <typename Stored>
const Rank* CopyRow(MiningContext& miner, const Stored* row, Rank rank,
                    int64_t* used, int32_t* depth) {
  Rank* block = miner.branch_row_ranks;
  const int64_t room = miner.branch_row_capacity;
  const int64_t first = *used;
  int64_t at = first;
  for (const Stored* on = row; at < room; ++on) {
    block[at] = *on;
    if (*on == rank) {
      *depth = static_cast<int32_t>(at - first);
    }
    ++at;
    if (*on == kListEnd) {
      *used = at;
      return block + first;
    }
  }
  *used = room;  // later rows would not fit either
  if constexpr (!std::is_same_v<Stored, Rank>) {
    return nullptr;
  } else {
    *depth = PlaceOfRank(row, rank);
    return row;
  }
}

// A branch's nodes lie all over the layout: the row places of each, then
// its row, are asked for some nodes ahead, so that their misses overlap
// instead of following one another. A row's first two lines are asked
// for, as rows of a sparse file hold tens of ranks: on the 1M-row
// synthetic file at 100 the second line took the run 0.94 of its time,
// and the branch set-up fell from 17.8% to 13.5% of the samples.
// (Inlined by force: GCC takes a call that only prefetches for one without
// effect, and drops it.)
template <typename Stored>
[[gnu::always_inline]] inline void PrefetchNodesAhead(
    const BranchLayout& layout, const int32_t* places, int32_t k,
    int32_t num_nodes) {
  constexpr int32_t kStep = 16;
  constexpr int32_t kRanksPerLine = 64 / sizeof(Stored);
  if (k + 2 * kStep < num_nodes) {
    const int32_t place = places[k + 2 * kStep];
    __builtin_prefetch(layout.rows + place);
    __builtin_prefetch(layout.rows + place + 1);
  }
  if (k + kStep < num_nodes) {
    const Stored* row = LaidOutRanks<Stored>(layout, places[k + kStep]);
    __builtin_prefetch(row);
    __builtin_prefetch(row + kRanksPerLine);
  }
}

// Reads the nodes of `rank` from the layout, in its order: each node's
// row copied into the miner's block and its tids into `branch_tids`. Then
// sorts them into node-link order in `branch_order`: the node-link list of
// a tree built row by row runs from the node made last to the first, and a
// node is made by the first of its rows. False when there are more tids
// or short rows than room.
template <typename Stored>
bool ListBranchNodes(MiningContext& miner, const BranchLayout& layout,
                     Rank rank, int32_t num_nodes) {
  BranchNodeRead* listed = miner.branch_listed;
  uint64_t* order = miner.branch_order;
  const int32_t* places = layout.node_places + layout.first_node[rank];
  Tid* tids = miner.branch_tids;
  const int32_t room = miner.tid_capacity;
  int32_t used = 0;
  int64_t ranks_copied = 0;
  for (int32_t k = 0; k < num_nodes; ++k) {
    PrefetchNodesAhead<Stored>(layout, places, k, num_nodes);
    const int32_t place = places[k];
    int32_t depth = 0;
    const Rank* row = CopyRow(miner, LaidOutRanks<Stored>(layout, place), rank,
                              &ranks_copied, &depth);
    if (row == nullptr) {
      return false;
    }
    const LaidOutNode node = ReadLaidOutNodeAt(layout, place, depth);
    if (node.count > room - used) {
      return false;
    }
    const LaidOutRow* from = layout.rows + place;
    Tid first_tid = from[0].tid;
    for (int32_t t = 0; t < node.count; ++t) {
      tids[used + t] = from[t].tid;
      first_tid = std::min(first_tid, from[t].tid);
    }
    listed[k] = BranchNodeRead{used, row, node};
    used += node.count;
    // The latest first row sorts first.
    const auto later = static_cast<uint32_t>(layout.tid_bound - 1 - first_tid);
    order[k] = uint64_t{later} << 32 | static_cast<uint32_t>(k);
  }
  // Rows past a full block are read where they lie, far apart.
  constexpr int64_t kFarRanks = (int64_t{256} << 10) / sizeof(Rank);
  miner.branch_rows_far =
      ranks_copied > kFarRanks || ranks_copied >= miner.branch_row_capacity;
  // Tids lie below the bound: the bits above it are all zero.
  const auto tid_bits = static_cast<int32_t>(
      std::bit_width(static_cast<uint32_t>(layout.tid_bound)));
  constexpr int32_t kFewNodes = 64;
  if (num_nodes <= kFewNodes) {
    std::sort(order, order + num_nodes);
  } else {
    RadixSortKeys(order, order + num_nodes, num_nodes, 32, tid_bits);
  }
  return true;
}

// Copies the nodes of `rank` into the miner, in node-link order, each with
// a segment of every row through it; the view's entry takes the copies and
// its own rows. False when memory has run out.
bool PrepareBranch(MiningContext& miner, const MiningInput& input, Rank rank) {
  const BranchLayout& layout = *input.layout;
  const HeaderEntry& shared = input.top_header[rank];
  const int32_t num_nodes = NumNodes(layout, rank);
  if (!ReserveBranchCopies(miner, input, num_nodes)) {
    return false;
  }
  const bool listed = WithStoredRanks(layout, [&](auto stored) {
    return ListBranchNodes<typename decltype(stored)::type>(miner, layout, rank,
                                                            num_nodes);
  });
  if (!listed) {
    FailMiner(miner, MinerFailure::kInconsistentSupport);
    return true;
  }

  TidNode* rows = miner.tid_nodes;
  const int32_t room = miner.tid_capacity;
  int32_t used = 0;
  bool overflow = false;
  HeaderEntry& view = miner.top_view[rank];
  // Without tids to collect, segments stay empty.
  const bool with_rows = miner.tids_collected;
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
  for (int32_t k = 0; k < num_nodes; ++k) {
    const BranchNodeRead& read =
        miner.branch_listed[static_cast<uint32_t>(miner.branch_order[k])];
    const LaidOutNode& node = read.node;
    FPNode& copy = miner.branch_nodes[k];
    copy.count = node.count;
    copy.pass_count = node.count - node.ending;
    copy.item = rank;
    copy.child = nullptr;
    copy.sibling = nullptr;
    copy.parent = nullptr;  // its path is its row
    copy.next_same = k + 1 < num_nodes ? &copy + 1 : nullptr;
    copy.closure = nullptr;
    const int32_t take = with_rows ? std::min(node.count, room - used) : 0;
    overflow = overflow || (with_rows && take < node.count);
    const Tid* tids = miner.branch_tids + read.tids_at;
    for (int32_t t = 0; t < take; ++t) {
      rows[used + t] = TidNode{tids[t], used + t + 1};
    }
    copy.tid_head = take > 0 ? used : kNoTid;
    copy.tid_tail = take > 0 ? used + take - 1 : kNoTid;
    used += take;
    miner.branch_laid_out[k] = node;
    miner.branch_rows[k] = read.row;
  }
  if (overflow) {
    FailMiner(miner, MinerFailure::kInconsistentSupport);
  }
  return true;
}

}  // namespace

void FindAbsorbedRanks(const HeaderEntry* top_header, int32_t num_frequent,
                       const BranchLayout& layout, const AbsorbRules& rules,
                       uint8_t* absorbed) {
  std::fill(absorbed, absorbed + num_frequent, 0);
  FindAbsorbedRanksIn(top_header, layout, rules, 0, num_frequent, absorbed);
}

void FindAbsorbedRanksIn(const HeaderEntry* top_header,
                         const BranchLayout& layout, const AbsorbRules& rules,
                         Rank low, Rank high, uint8_t* absorbed) {
  for (Rank r = high - 1; r >= std::max(low, rules.min_rank); --r) {
    const HeaderEntry& entry = top_header[r];
    const int32_t num_nodes = NumNodes(layout, r);
    // Such an entry is never mined, so it turns no other rank inactive.
    if (absorbed[r] != 0 || num_nodes == 0 ||
        (rules.graph && rules.base_len + 1 > entry.support)) {
      continue;
    }
    // A rank absorbed has exactly the rows of the entry's nodes, and as
    // many as the entry: so all the entry's rows lie in its nodes (with one
    // node, enough of them), and the rank lies above each node.
    if (layout.rank_rows[r] != entry.support ||
        (num_nodes == 1 && entry.support < rules.nmin_sup)) {
      continue;
    }
    WithStoredRanks(layout, [&](auto stored) {
      MarkRanksAbsorbed<typename decltype(stored)::type>(top_header, layout, r,
                                                         absorbed);
    });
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
  miner.layout = input.layout;
  miner.tids_collected = input.collects_tids;
  miner.stop = input.stop;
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
  } else if (!miner.failed) {
    MineTopEntry(miner, miner.top_view, rank, input.num_frequent);
  }
  // No later branch reads this one's lists: their pages stay booked, as
  // the summary counts them, but give their memory back.
  ReleasePagesRead(miner.closures);
  // The view is left as the next branch expects it: the shared entry.
  view = input.top_header[rank];
  view.active = 1;
  view.closure_done = 0;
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
