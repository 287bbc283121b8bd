// Closure checks and the closure lists of nodes (contract and invariant in
// closure_check.h). A check decides by intersecting its nodes' lists, the
// shortest first, and leaves the sums per rank to the closure entries,
// which need them only when it fails. A node's list comes from a walk of
// its subtree, from its chain when one row goes on below it, or from its
// rows at the top level; sums and marks are all zero between uses. Design,
// measurements and rejected variants: doc/design/closure-checks.md.
//
// Benchmark any change here: closure checks dominate dense runs
// (bench/run_bench.sh on chess and mushroom).
#include "mine/closure_check.h"

#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "base/zeroed_check.h"
#include "tree/closure_store.h"
#include "tree/path_insert.h"
#include "tree/tree_build.h"

namespace {

// The subtree walks below one node hand every (rank, count) contribution
// to a visitor. The walk adds the counts; the leftmost path then finds
// the ranks whose sum reached the node's count; and the sums are cleared
// again by a second walk, or by a sweep of the few ranks they span, so no
// node pays for the whole header.

// Where a walk finds the final closure list of a node, and whether the
// lists of its rank are final: in the node and its header entry.
struct OwnLists {
  const HeaderEntry* header;
  bool Final(const FPNode* node) const {
    return header[node->item].closure_done != 0;
  }
  const int32_t* operator()(const FPNode* node) const { return node->closure; }
};
// Every rank of the subtree of a closure rank's node, descending only
// through nodes where no rows end. The ranks of a chain kept in a node's
// list have its count.
template <typename Visit>
void VisitSubtree(const FPNode* node, Visit& visit) {
  for (const Rank kept : ClosureRanks(node->closure)) {
    visit(kept, node->count);
  }
  for (const FPNode* child = node->child; child != nullptr;
       child = child->sibling) {
    visit(child->item, child->count);
    if (child->pass_count == child->count) {
      VisitSubtree(child, visit);
    }
  }
}

// As VisitSubtree, but a child whose rank's closure lists are final
// contributes its list instead of its subtree. Where rows end at a child,
// no rank below it can be in all rows, so its subtree is not visited. A
// node without children, its list not final, keeps in it the ranks below
// it of the rows that go on.
template <typename Visit, typename Lists>
void VisitSubtreeWithClosures(const FPNode* node, int32_t num_mined,
                              Lists lists, Visit& visit) {
  if (node->child == nullptr) {
    for (const Rank kept : ClosureRanks(node->closure)) {
      visit(kept, node->pass_count);
    }
    return;
  }
  for (const FPNode* child = node->child; child != nullptr;
       child = child->sibling) {
    visit(child->item, child->count);
    if (child->pass_count != child->count) {
      continue;
    }
    if (child->item >= num_mined) {
      VisitSubtree(child, visit);
    } else if (!lists.Final(child)) {
      VisitSubtreeWithClosures(child, num_mined, lists, visit);
    } else {
      for (const Rank closing : ClosureRanks(lists(child))) {
        visit(closing, child->count);
      }
    }
  }
}

// The ranks below `node` that lie in every row through it, in ascending
// order, written to `ranks`; returns how many. Each lies on every row, so
// on the leftmost path of the walk (continued by the closure list where the
// walk would use one): only that path needs a look once the sums are in.
template <typename Lists>
int32_t ReadLeftmostPath(const FPNode* node, int32_t num_mined, Lists lists,
                         const Support* subtree_sums, Rank* ranks) {
  const Support target = node->count;
  int32_t found = 0;
  const FPNode* last = node;  // the lowest node of the path read
  for (const FPNode* on = node->child; on != nullptr; on = on->child) {
    last = on;
    if (subtree_sums[on->item] == target) {
      ranks[found++] = on->item;
    }
    if (on->pass_count != on->count) {
      return found;
    }
    if (on->item < num_mined && lists.Final(on)) {
      break;
    }
  }
  // The path ends in a final list, or in the ranks a node without
  // children keeps (a chain kept as ranks), or in neither.
  for (const Rank closing : ClosureRanks(last->closure)) {
    if (subtree_sums[closing] == target) {
      ranks[found++] = closing;
    }
  }
  return found;
}

// The sums a subtree walk added to are swept clear when the ranks it met
// span at most this many times as many ranks as it met: simulated,
// T10I4D100K at 2 -3.9% mispredicts and +0.8% instructions, marvel 1 1
// -2.5% and +0.7%; paired runs 0.98 and 0.97-1.01 of the time. Rejected:
// listing the ranks met, with no branch, to clear them alone: T10I4D100K
// 0.966, but marvel 1.09-1.1x slower (each visit waits on the last).
constexpr int32_t kClearSpan = 4;

// The ranks below `node` that occur in every row through it, ascending,
// written to `ranks`; returns how many. `subtree_sums` is all zero before
// and after: the walk that added the counts runs again to clear them, or,
// when the ranks it met span few more than it met, they are swept.
template <typename Lists>
int32_t FindClosingRanks(const FPNode* node, int32_t num_mined, Lists lists,
                         Support* subtree_sums, Rank* ranks) {
  // Wider than the sums, so that their stores cannot alias these, and the
  // walk can keep them in registers (T10I4D100K at 2 -0.2% instructions,
  // marvel 1 1 -0.3%).
  int64_t highest = node->item;
  int64_t num_met = 0;
  auto add = [subtree_sums, &highest, &num_met](Rank rank, Support count) {
    subtree_sums[rank] += count;
    highest = std::max<int64_t>(highest, rank);
    ++num_met;
  };
  VisitSubtreeWithClosures(node, num_mined, lists, add);
  int32_t found = ReadLeftmostPath(node, num_mined, lists, subtree_sums, ranks);
  if (highest - node->item <= kClearSpan * num_met) {
    std::fill(subtree_sums + node->item + 1, subtree_sums + highest + 1, 0);
  } else {
    auto clear = [subtree_sums](Rank rank, Support) { subtree_sums[rank] = 0; };
    VisitSubtreeWithClosures(node, num_mined, lists, clear);
  }
  AssertZeroed(subtree_sums, node->item + 1, highest + 1);
  return found;
}

// Zeroes the sums that the lists of the nodes from `first` were added to:
// on a narrow header the whole sweep, else the listed ranks alone.
void ZeroListedSums(Support* sums, const FPNode* first, int32_t header_len) {
  const Rank rank = first->item;
  if (SweepsRanksBelow(rank, header_len)) {
    std::fill(sums + rank + 1, sums + header_len, 0);
    return;
  }
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    for (const Rank r : ClosureRanks(node->closure)) {
      sums[r] = 0;
    }
  }
  AssertZeroed(sums, rank + 1, header_len);
}

// The list of a node whose one row goes on below it: the part below the
// node of its chain's ranks, which the chain's nodes share. It is the
// child's list and the child's rank when the child has its list. Else the
// chain's ranks are kept once, from the top of the chain (the highest such
// node) to its end, gathered in `scratch` (a row's length) by one walk
// down the chain, and the top is given them as its list, whatever its
// rank: the next node of the chain to be checked finds them there, as it
// climbs to the top. A chain is long where rows are (graphs at low
// support), and its nodes are checked one by one. None when memory has
// run out; else `*length_below` receives its length.
template <typename Lists>
const int32_t* ChainList(ClosureStore& store, FPNode* node, int32_t num_mined,
                         Lists lists, Rank* scratch, int32_t* length_below) {
  const FPNode* child = node->child;
  if (child == nullptr) {
    // The row goes on in ranks the node keeps, after its own rank.
    const int32_t* kept = node->closure != nullptr ? node->closure : &kListEnd;
    int32_t length = 0;
    while (kept[length] != kListEnd) {
      ++length;
    }
    *length_below = length;
    return kept;
  }
  // A child without children keeps its list apart from the chain's ranks.
  if (OnOneRowChain(child) && child->child != nullptr &&
      child->item < num_mined && lists.Final(child)) {
    const int32_t* below = lists(child);
    if (below != nullptr) {
      *length_below = child->closure_length + 1;
      return below - 1;
    }
  }
  FPNode* top = node;
  int32_t above = 0;  // nodes from the top down to `node`
  while (top->parent != nullptr && OnOneRowChain(top->parent)) {
    top = top->parent;
    ++above;
  }
  if (top->closure != nullptr) {
    *length_below = top->closure_length - above;
    return top->closure + above;
  }
  int32_t length = 0;
  for (const FPNode* on = top->child; on != nullptr; on = on->child) {
    scratch[length++] = on->item;
    if (on->child == nullptr) {
      for (const Rank kept : ClosureRanks(on->closure)) {
        scratch[length++] = kept;  // the chain's end, kept as ranks
      }
    }
  }
  int32_t* ranks = AllocChainRanks(store, length + 1);
  if (ranks == nullptr) [[unlikely]] {
    return nullptr;
  }
  std::copy(scratch, scratch + length, ranks);
  ranks[length] = kListEnd;
  top->closure = ranks;
  top->closure_length = length;
  *length_below = length - above;
  return ranks + above;
}

// The ranks below the k-th copy of a top-level branch in its row: the
// chain of a node that one row passes through.
inline const int32_t* TopRowBelow(const MiningContext& miner, int32_t k) {
  return miner.branch_rows[k] + miner.branch_laid_out[k].depth + 1;
}

// Copies the ranks of `list`, ended by kListEnd, to `out`; returns how many.
inline int32_t CopyRanks(const Rank* list, Rank* out) {
  int32_t copied = 0;
  for (const Rank* on = list; *on != kListEnd; ++on) {
    out[copied++] = *on;
  }
  return copied;
}

// Keeps, in order, those of the `found` ascending ranks of `kept` that the
// ascending `list` (ended by kListEnd) holds; returns how many. The list is
// read up to the last of them.
template <typename Stored>
inline int32_t KeepRanksIn(const Stored* list, Rank* kept, int32_t found) {
  const Stored* on = list;
  int32_t held = 0;
  for (int32_t i = 0; i < found; ++i) {
    while (*on != kListEnd && *on < kept[i]) {
      ++on;
    }
    if (*on == kListEnd) {
      break;
    }
    kept[held] = kept[i];
    held += static_cast<int32_t>(*on == kept[i]);
  }
  return held;
}

// The ranks below the k-th copy of a top-level branch that lie in every
// row through it, ascending, written to `ranks`; returns how many. The
// node's rows lie side by side in the layout, and all go on below it: the
// first one's ranks below the node are kept while the others hold them, so
// that on sparse data a few rows decide.
int32_t IntersectRowsBelow(const MiningContext& miner, int32_t k, Rank* ranks) {
  const BranchLayout& layout = *miner.layout;
  const LaidOutNode& node = miner.branch_laid_out[k];
  int32_t found = CopyRanks(TopRowBelow(miner, k), ranks);
  const int32_t place = node.place;
  const int32_t end = place + node.count;
  int64_t before = layout.rows[place].start;
  for (int32_t q = place + 1; q < end && found > 0; ++q) {
    const int64_t start = layout.rows[q].start;
    if (start == before) {
      continue;  // the same row again
    }
    before = start;
    const int64_t below = start + node.depth + 1;
    found = layout.short_ranks != nullptr
                ? KeepRanksIn(layout.short_ranks + below, ranks, found)
                : KeepRanksIn(layout.row_ranks + below, ranks, found);
  }
  return found;
}

// Whether a rank of `shortest`, the shortest list of the nodes from
// `first`, lies in all their lists: its ranks are kept in `kept` while the
// others hold them.
bool ShareByMerge(const FPNode* first, const FPNode* shortest, Rank* kept) {
  int32_t found = CopyRanks(shortest->closure, kept);
  for (const FPNode* node = first; node != nullptr && found > 0;
       node = node->next_same) {
    if (node == shortest) {
      continue;
    }
    if (node->closure == nullptr) {
      return false;
    }
    found = KeepRanksIn(node->closure, kept, found);
  }
  return found > 0;
}

// The same answer, the ranks of `shortest` marked in `marks` (all zero, and
// left so) with the number of lists that hold them so far. Each list is
// read whole, but whether a rank is marked is a coin toss, so the marks are
// counted without a branch: cheaper where the lists are short.
bool ShareByMarks(const FPNode* first, const FPNode* shortest, Support* marks) {
  for (const Rank r : ClosureRanks(shortest->closure)) {
    marks[r] = 1;
  }
  Support lists_held = 1;
  int32_t held = 1;  // ranks marked in every list so far
  for (const FPNode* node = first; node != nullptr && held > 0;
       node = node->next_same) {
    if (node == shortest) {
      continue;
    }
    held = 0;
    for (const Rank r : ClosureRanks(node->closure)) {
      const Support mark = marks[r];
      const int32_t hit = static_cast<int32_t>(mark == lists_held);
      marks[r] = mark + hit;
      held += hit;
    }
    ++lists_held;
  }
  for (const Rank r : ClosureRanks(shortest->closure)) {
    marks[r] = 0;
  }
#ifndef NDEBUG
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    for (const Rank r : ClosureRanks(node->closure)) {
      AssertZeroed(marks, r, r + 1);
    }
  }
#endif
  return held > 0;
}

// The node with the shortest closure list of a check so far, and its
// length; which node that is changes at random, so without a branch.
struct ShortestList {
  const FPNode* node = nullptr;
  int32_t length = INT32_MAX;
};

// Gives `node` its closure list of `length` ranks, and keeps the shortest.
inline void KeepList(FPNode* node, const int32_t* list, int32_t length,
                     ShortestList* shortest) {
  node->closure = list;
  node->closure_length = length;
  const bool shorter = length < shortest->length;
  shortest->node = shorter ? node : shortest->node;
  shortest->length = shorter ? length : shortest->length;
}

// Lists this many times longer than the shortest, on average, are merged
// with it rather than read whole.
constexpr int64_t kMergeLength = 8;

// Whether one rank lies in the lists of all the nodes from `first`, of
// which there are `num_lists` holding `total_length` ranks, the shortest
// list `shortest`'s (none, when there are no lists); not when a node has
// none. `kept` has room for a row, `marks` are all zero.
bool ListsShareARank(const FPNode* first, const FPNode* shortest,
                     int64_t num_lists, int64_t total_length, Rank* kept,
                     Support* marks) {
  if (shortest == nullptr) {
    return false;
  }
  if (total_length >= kMergeLength * num_lists * shortest->closure_length) {
    return ShareByMerge(first, shortest, kept);
  }
  return ShareByMarks(first, shortest, marks);
}

// The closure list of `node`, all of whose rows go on below it, in
// `*list`; returns its length, or -1 when memory has run out. A node on a
// one-row chain shares its chain's list, which may be empty; any other
// node's list is written to the store, and is none when empty. `closing`
// has room for a row.
inline int32_t ListNode(MiningContext& miner, const HeaderEntry* header,
                        FPNode* node, int32_t num_mined, Rank* closing,
                        const int32_t** list) {
  // The top-level view's nodes are the branch's copies, in one array, read
  // from their rows.
  const bool in_view = header == miner.top_view;
  if (OnOneRowChain(node)) {
    int32_t listed = 0;
    const int32_t* chain = nullptr;
    if (!in_view) {
      chain = ChainList(miner.closures, node, num_mined, OwnLists{header},
                        closing, &listed);
    } else {
      chain =
          TopRowBelow(miner, static_cast<int32_t>(node - miner.branch_nodes));
      while (chain[listed] != kListEnd) {
        ++listed;
      }
    }
    if (chain == nullptr || !BookClosureList(miner.closures, listed))
        [[unlikely]] {
      return -1;
    }
    *list = chain;
    return listed;
  }
  const int32_t listed =
      in_view
          ? IntersectRowsBelow(
                miner, static_cast<int32_t>(node - miner.branch_nodes), closing)
          : FindClosingRanks(node, num_mined, OwnLists{header},
                             SubtreeSums(miner), closing);
  if (listed == 0) {
    *list = nullptr;
    return 0;
  }
  int32_t* stored = AllocClosureList(miner.closures, listed);
  if (stored == nullptr) [[unlikely]] {
    return -1;
  }
  for (int32_t l = 0; l < listed; ++l) {
    stored[l] = closing[l];  // short lists: a call to copy them costs more
  }
  stored[listed] = kListEnd;
  *list = stored;
  return listed;
}

}  // namespace

bool CheckClosure(MiningContext& miner, HeaderEntry* header, Rank rank,
                  Support target, int32_t num_mined, int64_t* num_listed) {
  TimeStamp start = Now();
  MiningCounters& counters = miner.counters;
  ++counters.num_closure_checks;
  header[rank].closure_done = 1;
  // The closing ranks of a node lie in each of its rows, so a row's length
  // holds them.
  Rank* closing = miner.closing_ranks;
  Support covered = 0;  // the rows of the nodes given a list
  int64_t total_listed = 0;
  int64_t num_lists = 0;
  ShortestList shortest;
  // The view's rows are read in list order, not in the block's.
  const FPNode* ahead =
      header == miner.top_view
          ? NodeRowsAhead(header[rank].nodes, miner.branch_rows_far)
          : nullptr;
  // The view's nodes lie side by side, without children: only its rows
  // are asked for ahead.
  const bool list_ahead =
      header != miner.top_view && ReadsListAhead(header[rank]);
  for (FPNode* node = header[rank].nodes; node != nullptr;
       node = node->next_same) {
    if (list_ahead) {
      PrefetchListAhead(node, &FPNode::child);
    }
    if (ahead != nullptr) {
      __builtin_prefetch(
          TopRowBelow(miner, static_cast<int32_t>(ahead - miner.branch_nodes)));
      ahead = ahead->next_same;
    }
    // A node gets no list when rows end at it, or none lies below it in
    // all its rows; what a node kept in its list before goes either way.
    if (node->pass_count != node->count) {
      node->closure = nullptr;
      continue;
    }
    ++counters.num_closure_nodes;
    const int32_t* list = nullptr;
    const int32_t listed =
        ListNode(miner, header, node, num_mined, closing, &list);
    if (listed < 0) [[unlikely]] {
      FailOutOfMemory(miner);
      break;
    }
    if (list == nullptr) {
      node->closure = nullptr;
      continue;
    }
    KeepList(node, list, listed, &shortest);
    covered += node->count;
    total_listed += listed;
    ++num_lists;
  }
  *num_listed = total_listed;
  // A rank in every row of the entry is in the list of each of its nodes,
  // and then these hold all its rows.
  const bool reached =
      covered == target && !miner.failed &&
      ListsShareARank(header[rank].nodes, shortest.node, num_lists,
                      total_listed, closing, ShareMarks(miner));
  counters.closure_seconds += ElapsedSeconds(start, Now());
  return reached;
}

bool CheckPairClosure(MiningContext& miner, const FPNode* first,
                      const Rank* const* rows, Support target, Rank rank,
                      int32_t header_len) {
  if (first == nullptr) {
    return false;
  }
  // The nodes that count are those under a node of `rank`. With rows, the
  // list is one array of nodes, each with its row.
  auto under_rank = [first, rows, rank](const FPNode* node) {
    return HasRankAbove(node, rows != nullptr ? rows[node - first] : nullptr,
                        rank);
  };
  // As in CheckClosure, a sum that meets the target is final. A node
  // under the rank without a list has rows that end above every rank after
  // the entry.
  Support* closure_sums = miner.closure_sums;
  bool reached = false;
  for (const FPNode* node = first; node != nullptr && !reached;
       node = node->next_same) {
    if (!under_rank(node)) {
      continue;
    }
    if (node->closure == nullptr) {
      break;
    }
    const Support count = node->count;
    for (const Rank closing : ClosureRanks(node->closure)) {
      if ((closure_sums[closing] += count) == target) {
        reached = true;
        break;
      }
    }
  }
  ZeroListedSums(closure_sums, first, header_len);
  return reached;
}
