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

// Where a walk finds the final closure list of a node, and whether the
// lists of its rank are final: in the node and its header entry.
struct OwnLists {
  const HeaderEntry* header;
  bool Final(const FPNode* node) const {
    return header[node->item].closure_done != 0;
  }
  const int32_t* operator()(const FPNode* node) const { return node->closure; }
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

// A narrow header's sums were zeroed at the start, so a list adds its
// node's count as it is made, and tells whether the sum reached `target`
// (no sum passes it, as SumListedRanks says); on a wide header only the
// listed ranks have sums, zeroed as their lists are made and added once
// all are.
inline bool ResetOrAdd(bool sweep, Support& sum, Support count,
                       Support target) {
  if (sweep) {
    return (sum += count) == target;
  }
  sum = 0;
  return false;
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

// The ranks below the k-th copy of a top-level branch in its row: the
// chain of a node that one row passes through.
inline const int32_t* TopRowBelow(const MiningContext& miner, int32_t k) {
  return miner.branch_rows[k] + miner.branch_laid_out[k].depth + 1;
}

// The ranks below the k-th copy of a top-level branch that lie in every
// row through it, ascending, written to `ranks`; returns how many. The
// node's rows lie side by side in the layout, and all go on below it: the
// first one's ranks below the node are kept while the others hold them, so
// that on sparse data a few rows decide.
int32_t IntersectRowsBelow(const MiningContext& miner, int32_t k, Rank* ranks) {
  const BranchLayout& layout = *miner.layout;
  const LaidOutNode& node = miner.branch_laid_out[k];
  const Rank* below = TopRowBelow(miner, k);
  int32_t found = 0;
  for (const Rank* on = below; *on != kListEnd; ++on) {
    ranks[found++] = *on;
  }
  const int32_t place = node.place;
  const int32_t end = place + node.count;
  int64_t before = layout.row_starts[place];
  for (int32_t q = place + 1; q < end && found > 0; ++q) {
    const int64_t start = layout.row_starts[q];
    if (start == before) {
      continue;  // the same row again
    }
    before = start;
    const Rank* on = layout.row_ranks + start + node.depth + 1;
    int32_t kept = 0;
    for (int32_t i = 0; i < found; ++i) {
      while (*on != kListEnd && *on < ranks[i]) {
        ++on;
      }
      if (*on == kListEnd) {
        break;
      }
      if (*on == ranks[i]) {
        ranks[kept++] = ranks[i];
      }
    }
    found = kept;
  }
  return found;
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
  bool reached = false;  // with the sweep: some sum reached `target`
  int64_t total_listed = 0;
  for (FPNode* node = header[rank].nodes; node != nullptr;
       node = node->next_same) {
    if (node->pass_count != node->count) {
      continue;
    }
    ++counters.num_closure_nodes;
    if (HasChainClosure(node)) {
      // The view's nodes are the branch's copies, in one array.
      const int32_t* chain =
          header != miner.top_view
              ? ChainList(miner.closures, node, num_mined, OwnLists{header},
                          closing)
              : TopRowBelow(miner,
                            static_cast<int32_t>(node - miner.branch_nodes));
      int32_t listed = 0;
      for (const Rank closing_rank : ClosureRanks(chain)) {
        reached |=
            ResetOrAdd(sweep, closure_sums[closing_rank], node->count, target);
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
    // The top-level view's nodes are copies, read from their rows.
    const int32_t listed =
        header == miner.top_view
            ? IntersectRowsBelow(
                  miner, static_cast<int32_t>(node - miner.branch_nodes),
                  closing)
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
      reached |=
          ResetOrAdd(sweep, closure_sums[closing[l]], node->count, target);
    }
    list[listed] = kListEnd;
    node->closure = list;
    total_listed += listed;
  }
  *num_listed = total_listed;
  if (!sweep) {
    reached =
        SumListedRanks(closure_sums, header[rank].nodes, target, TakeEveryNode);
  }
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
  Support* closure_sums = miner.closure_sums;
  const bool sweep = SweepsRanksBelow(first->item, header_len);
  const Rank from = first->item + 1;
  if (sweep) {
    // Every sum zeroed first, the lists are added in the same walk; as in
    // SumListedRanks, a sum that meets the target is final.
    std::fill(closure_sums + from, closure_sums + header_len, 0);
    for (const FPNode* node = first; node != nullptr; node = node->next_same) {
      if (under_rank(node)) {
        if (node->closure == nullptr) {
          return false;
        }
        for (const Rank closing : ClosureRanks(node->closure)) {
          if ((closure_sums[closing] += node->count) == target) {
            return true;
          }
        }
      }
    }
    return false;
  }
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    if (node->closure == nullptr && under_rank(node)) {
      return false;
    }
    for (const Rank closing : ClosureRanks(node->closure)) {
      closure_sums[closing] = 0;
    }
  }
  return SumListedRanks(closure_sums, first, target, under_rank);
}
