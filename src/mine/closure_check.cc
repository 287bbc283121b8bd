// Benchmark any change here: closure checks dominate dense runs
// (bench/run_bench.sh on chess and mushroom).
#include "mine/closure_check.h"

#include <algorithm>

#include "base/clock.h"
#include "tree/closure_store.h"
#include "tree/tree_build.h"

namespace {

// The subtree walks below one node hand every (rank, count) contribution
// to a visitor. The same walk runs twice: once to add the counts, once to
// collect the ranks whose sum reached the node's count while clearing the
// sums again, so no node pays for the whole header.

// Where a walk finds the final closure list of a node: in the node itself
// (trees of the miner's own), or, for the shared initial tree, in the lists
// the miner kept when it mined the node's rank.
// Either tells whether the lists of a node's rank are final.
struct OwnLists {
  const HeaderEntry* header;
  bool Final(const FPNode* node) const {
    return header[node->item].closure_done != 0;
  }
  const int32_t* operator()(const FPNode* node) const { return node->closure; }
};
struct KeptTopLists {
  const TopListSlot* lists;
  bool Final(const FPNode* node) const {
    return lists[node->item].load(std::memory_order_acquire) != nullptr;
  }
  const int32_t* operator()(const FPNode* node) const {
    return lists[node->item].load(std::memory_order_acquire)[node->link_index];
  }
};

// Every rank of the subtree, descending only through nodes where no rows
// end.
template <typename Visit>
void VisitSubtree(const FPNode* node, Visit& visit) {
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
// no rank below it can be in all rows, so its subtree is not visited.
template <typename Visit, typename Lists>
void VisitSubtreeWithClosures(const FPNode* node, int32_t num_mined,
                              Lists lists, Visit& visit) {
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
  for (const FPNode* on = node->child; on != nullptr; on = on->child) {
    if (subtree_sums[on->item] == target) {
      ranks[found++] = on->item;
    }
    if (on->pass_count != on->count) {
      break;
    }
    if (on->item < num_mined && lists.Final(on)) {
      for (const Rank closing : ClosureRanks(lists(on))) {
        if (subtree_sums[closing] == target) {
          ranks[found++] = closing;
        }
      }
      break;
    }
  }
  return found;
}

// The ranks below `node` that occur in every row through it, ascending,
// written to `ranks`; returns how many. `subtree_sums` is all zero before
// and after: the walk that added the counts runs again to clear them,
// which costs less than clearing the whole header for every node.
template <typename Lists>
int32_t FindClosingRanks(const FPNode* node, int32_t num_mined, Lists lists,
                         Support* subtree_sums, Rank* ranks) {
  auto add = [subtree_sums](Rank rank, Support count) {
    subtree_sums[rank] += count;
  };
  VisitSubtreeWithClosures(node, num_mined, lists, add);
  int32_t found = ReadLeftmostPath(node, num_mined, lists, subtree_sums, ranks);
  auto clear = [subtree_sums](Rank rank, Support) { subtree_sums[rank] = 0; };
  VisitSubtreeWithClosures(node, num_mined, lists, clear);
  return found;
}

// As FindClosingRanks, for lists that other workers may publish while the
// walk runs: a second walk could take a list the first did not, so the
// ranks the walk touched are listed in `touched` (room for every rank) and
// cleared from there.
int32_t FindClosingRanksOnce(const FPNode* node, int32_t num_mined,
                             KeptTopLists lists, Support* subtree_sums,
                             Rank* touched, Rank* ranks) {
  int32_t num_touched = 0;
  auto add = [subtree_sums, touched, &num_touched](Rank rank, Support count) {
    if (subtree_sums[rank] == 0) {
      touched[num_touched++] = rank;
    }
    subtree_sums[rank] += count;
  };
  VisitSubtreeWithClosures(node, num_mined, lists, add);
  int32_t found = ReadLeftmostPath(node, num_mined, lists, subtree_sums, ranks);
  for (int32_t t = 0; t < num_touched; ++t) {
    subtree_sums[touched[t]] = 0;
  }
  return found;
}

// Adds each node's count, from `first` on, to the sums of the ranks of its
// closure list, for the nodes `take` tells.
template <typename Take>
void AddListCounts(Support* sums, const FPNode* first, Take take) {
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    if (take(node)) {
      for (const Rank r : ClosureRanks(node->closure)) {
        sums[r] += node->count;
      }
    }
  }
}

inline bool TakeEveryNode(const FPNode* /*node*/) { return true; }

// On a wide header the closure sums are kept at the ranks of the lists of
// the nodes from `first` alone, the only ones read there, each zeroed
// before: adds the lists of the nodes `take` tells, and says whether a
// rank reached `target`. No sum passes its target (a rank is listed once
// per node, and the nodes' counts add up to no more than it), so a sum
// that meets it on the way is final and the adds stop there; the sums are
// complete only when the answer is false.
template <typename Take>
bool SumListedRanks(Support* sums, const FPNode* first, Support target,
                    Take take) {
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    if (take(node)) {
      for (const Rank r : ClosureRanks(node->closure)) {
        if ((sums[r] += node->count) == target) {
          return true;
        }
      }
    }
  }
  return false;
}

bool SomeRankReaches(const Support* sums, Rank from, int32_t to,
                     Support target) {
  return std::find(sums + from, sums + to, target) != sums + to;
}

// The list of a node whose one row goes on below it: the part below the
// node of its chain's ranks, which the chain's nodes share. It is the
// child's list and the child's rank when the child has its list, else the
// chain's ranks are kept once, from the top of the chain (the highest such
// node) to its end, gathered in `scratch` (a row's length) by one walk
// down the chain. None when memory has run out.
template <typename Lists>
const int32_t* ChainList(ClosureStore& store, const FPNode* node,
                         int32_t num_mined, Lists lists, Rank* scratch) {
  const FPNode* child = node->child;
  if (HasChainClosure(child) && child->item < num_mined && lists.Final(child)) {
    const int32_t* below = lists(child);
    if (below != nullptr) {
      return below - 1;
    }
  }
  const FPNode* top = node;
  int32_t above = 0;  // nodes from the top down to `node`
  while (top->parent != nullptr && HasChainClosure(top->parent)) {
    top = top->parent;
    ++above;
  }
  int32_t length = 0;
  for (const FPNode* on = top->child; on != nullptr; on = on->child) {
    scratch[length++] = on->item;
  }
  int32_t* ranks = AllocChainRanks(store, length + 1);
  if (ranks == nullptr) [[unlikely]] {
    return nullptr;
  }
  std::copy(scratch, scratch + length, ranks);
  ranks[length] = kListEnd;
  return ranks + above;
}

// The ranks of a row below its `rank`: the chain of a node of the rank
// that the row alone passes through.
inline const int32_t* RowBelow(const Rank* row, Rank rank) {
  while (*row != rank) {
    ++row;
  }
  return row + 1;
}

}  // namespace

bool CheckClosure(MiningContext& miner, HeaderEntry* header, Rank rank,
                  Support target, int32_t num_mined, int32_t header_len,
                  int64_t* num_listed) {
  TimeStamp start = Now();
  MiningCounters& counters = miner.counters;
  ++counters.num_closure_checks;
  header[rank].closure_done = 1;
  Support* closure_sums = miner.closure_sums;
  const bool sweep = SweepsRanksBelow(rank, header_len);
  if (sweep) {
    std::fill(closure_sums + rank + 1, closure_sums + header_len, 0);
  }
  // The closing ranks of a node lie in each of its rows, so a row's length
  // holds them.
  Rank* closing = miner.closing_ranks;
  int64_t total_listed = 0;
  for (FPNode* node = header[rank].nodes; node != nullptr;
       node = node->next_same) {
    if (node->pass_count != node->count) {
      continue;
    }
    ++counters.num_closure_nodes;
    if (HasChainClosure(node)) {
      const int32_t* chain =
          header != miner.top_view ? ChainList(miner.closures, node, num_mined,
                                               OwnLists{header}, closing)
          // The view's nodes are the branch's copies, in one array.
          : miner.branch_rows != nullptr
              ? RowBelow(miner.branch_rows[node - miner.branch_nodes], rank)
              : ChainList(miner.closures, node, num_mined,
                          KeptTopLists{miner.top_lists}, closing);
      int32_t listed = 0;
      for (const Rank closing_rank : ClosureRanks(chain)) {
        if (!sweep) {
          closure_sums[closing_rank] = 0;  // summed once every list is made
        }
        ++listed;
      }
      if (chain == nullptr || !BookClosureList(miner.closures, listed))
          [[unlikely]] {
        FailOutOfMemory(miner);
        break;
      }
      node->closure = chain;
      total_listed += listed;
      continue;
    }
    // The top-level view's nodes are copies whose subtrees are shared.
    const int32_t listed =
        header == miner.top_view
            ? FindClosingRanksOnce(
                  node, num_mined, KeptTopLists{miner.top_lists},
                  miner.subtree_sums, miner.closure_touched, closing)
            : FindClosingRanks(node, num_mined, OwnLists{header},
                               miner.subtree_sums, closing);
    if (listed == 0) {
      continue;
    }
    int32_t* list = AllocClosureList(miner.closures, listed);
    if (list == nullptr) [[unlikely]] {
      FailOutOfMemory(miner);
      break;
    }
    for (int32_t l = 0; l < listed; ++l) {
      list[l] = closing[l];
      if (!sweep) {
        closure_sums[closing[l]] = 0;  // summed once every list is made
      }
    }
    list[listed] = kListEnd;
    node->closure = list;
    total_listed += listed;
  }
  *num_listed = total_listed;
  bool reached = false;
  if (sweep) {
    AddListCounts(closure_sums, header[rank].nodes, TakeEveryNode);
    reached = SomeRankReaches(closure_sums, rank + 1, header_len, target);
  } else {
    reached =
        SumListedRanks(closure_sums, header[rank].nodes, target, TakeEveryNode);
  }
  counters.closure_seconds += ElapsedSeconds(start, Now());
  return reached;
}

bool CheckPairClosure(MiningContext& miner, const FPNode* first, Support target,
                      Rank rank, int32_t header_len) {
  if (first == nullptr) {
    return false;
  }
  // The nodes that count are those under a node of `rank`.
  auto under_rank = [rank](const FPNode* node) {
    const FPNode* up = node->parent;
    while (up != nullptr && up->item != rank) {
      up = up->parent;
    }
    return up != nullptr;
  };
  Support* closure_sums = miner.closure_sums;
  const bool sweep = SweepsRanksBelow(first->item, header_len);
  const Rank from = first->item + 1;
  if (sweep) {
    std::fill(closure_sums + from, closure_sums + header_len, 0);
  }
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    if (node->closure == nullptr && under_rank(node)) {
      return false;
    }
    for (const Rank closing : ClosureRanks(node->closure)) {
      closure_sums[closing] = 0;
    }
  }
  if (!sweep) {
    return SumListedRanks(closure_sums, first, target, under_rank);
  }
  AddListCounts(closure_sums, first, under_rank);
  return SomeRankReaches(closure_sums, from, header_len, target);
}
