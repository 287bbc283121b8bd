// The grouped build (grouped_build.h): every path of a long list is mapped
// first, the paths are ordered by their first rank with a counting sort,
// and inserted group by group, each node stamped with the path that made
// it; the node-link lists are then relinked in the order a build in list
// order links them. A group's second nodes are found in slots and left in
// no order. Design, measurements and rejected variants:
// doc/design/conditional-trees.md.
//
// Benchmark any change here on the 1M-row file of bench/growth.py: the
// real files have no list this long.
#include "tree/grouped_build.h"

#include <algorithm>
#include <cstdlib>

#include "base/grow_buffer.h"
#include "tree/node_pool.h"
#include "tree/path_insert.h"

namespace {

// The most ranks a grouped build holds; a larger one is built as it comes.
constexpr int64_t kMaxGroupedRanks = int64_t{1} << 22;

// Maps every path of the list into the group's arrays, as a build in list
// order maps them; returns how many were kept, or -1 when they do not fit.
int64_t MapAllPaths(GroupScratch& group, const PathScratch& scratch,
                    FPNode* first, const PathRecord& record,
                    int32_t num_candidates, const int32_t* rank_map,
                    int32_t min_path_len) {
  const Rank* const* rows = record.rows;
  // A path takes at most the ranks of the longest row.
  const int32_t row_room = record.max_depth + 1;
  int64_t used = 0;
  int64_t num_paths = 0;
  int64_t k = 0;
  const FPNode* ahead = NodeRowsAhead(first, record.rows_far);
  for (FPNode* node = first; node != nullptr; node = node->next_same) {
    PrefetchRowAhead(rows, k, &ahead);
    if (!GrowBuffer(group.ranks, group.rank_capacity, used + row_room,
                    kMaxGroupedRanks) ||
        !GrowBuffer(group.paths, group.path_capacity, num_paths + 1,
                    kMaxGroupedRanks)) {
      return -1;
    }
    Rank* out = group.ranks + used;
    int32_t mapped = MapRanksAbove(rows[k++], node->item, rank_map, out);
    if (mapped == 0 || mapped < min_path_len) {
      continue;
    }
    const int32_t attach_depth = mapped - 1;
    mapped =
        FinishPath(scratch, node, rank_map, num_candidates, true, out, mapped);
    group.paths[num_paths++] = GroupedPath{static_cast<int32_t>(used),
                                           mapped,
                                           attach_depth,
                                           node->count,
                                           node->tid_head,
                                           node->tid_tail,
                                           nullptr,
                                           0};
    used += mapped;
  }
  return num_paths;
}

// Relinks the node-link lists as if the paths had been inserted in list
// order. The nodes a path made lie side by side from where it began, each
// stamped with the path's index, and were made top down.
void RelinkInPathOrder(const GroupScratch& group, int64_t num_paths,
                       const NodePool& pool, HeaderEntry* header,
                       int32_t header_size) {
  for (int32_t r = 0; r < header_size; ++r) {
    header[r].nodes = nullptr;
  }
  constexpr int64_t kAhead = 8;
  const GroupedPath* paths = group.paths;
  for (int64_t p = 0; p < num_paths; ++p) {
    if (p + kAhead < num_paths) {
      const GroupedPath& later = paths[p + kAhead];
      if (later.made_page != nullptr && later.made_at < kNodesPerPage) {
        __builtin_prefetch(&later.made_page->nodes[later.made_at]);
      }
    }
    FPNodePage* page = paths[p].made_page;
    if (page == nullptr) {
      continue;  // a path of one rank, or one left out
    }
    for (int32_t at = paths[p].made_at;
         page != pool.current_page || at < pool.page_used;) {
      if (at == kNodesPerPage) {
        page = page->next;
        at = 0;
        continue;
      }
      FPNode* node = &page->nodes[at++];
      if (node->closure_length != p) {
        break;  // made by a later path, or none made
      }
      node->next_same = header[node->item].nodes;
      header[node->item].nodes = node;
    }
  }
}

// Inserts a path of two ranks or more, stamped with `stamp`, through `top`,
// the node of its first rank, finding the node of its second among top's
// children in `slots` (see InsertAtSlot); false when memory has run out.
bool InsertBelowTop(const TreeTarget& target, FPNode* top, FPNode** slots,
                    HeaderEntry* header, const Rank* ranks, int32_t count,
                    int32_t attach_depth, Support weight, int32_t first_tid,
                    int32_t last_tid, int32_t stamp) {
  if (!MakeKeptHead(*target.nodes, header, top, stamp)) {
    return false;
  }
  // A chain top kept as ranks has just become its first child.
  if (top->child != nullptr && slots[top->child->item] == nullptr) {
    slots[top->child->item] = top->child;
  }
  CountFound(target.tid_nodes, top, 0, count, attach_depth, weight, first_tid,
             last_tid);
  return InsertAtSlot(target, slots, top, &top->child, header, ranks, 1, count,
                      attach_depth, weight, first_tid, last_tid, stamp);
}

// The paths are inserted in group order, not in the order they lie: each
// one's record is asked for some paths ahead, then its ranks, so that
// their misses overlap. (Inlined by force: GCC takes a call that only
// prefetches for one without effect, and drops it.)
[[gnu::always_inline]] inline void PrefetchPathsAhead(const GroupScratch& group,
                                                      int64_t g,
                                                      int64_t num_grouped) {
  constexpr int64_t kAhead = 8;
  if (g + 2 * kAhead < num_grouped) {
    __builtin_prefetch(&group.paths[group.order[g + 2 * kAhead]]);
  }
  if (g + kAhead < num_grouped) {
    __builtin_prefetch(group.ranks +
                       group.paths[group.order[g + kAhead]].offset);
  }
}

// Clears the slots of the children of `top`.
void ClearChildSlots(const FPNode* top, FPNode** slots) {
  for (const FPNode* child = top->child; child != nullptr;
       child = child->sibling) {
    slots[child->item] = nullptr;
  }
}

// Orders the paths of two ranks or more by first rank, in list order
// within one, in `group.order` (a counting sort, `group.counts` its
// buckets), and gives the rows of each path of one rank to its header
// entry; returns how many are ordered.
int64_t OrderByFirstRank(GroupScratch& group, TidNode* tid_nodes,
                         HeaderEntry* new_header, int32_t header_size,
                         int64_t num_paths) {
  int32_t* counts = group.counts;
  std::fill(counts, counts + header_size + 1, 0);
  for (int64_t p = 0; p < num_paths; ++p) {
    const GroupedPath& path = group.paths[p];
    if (path.length >= 2) {
      ++counts[group.ranks[path.offset] + 1];
    }
  }
  for (int32_t r = 0; r < header_size; ++r) {
    counts[r + 1] += counts[r];
  }
  const int64_t num_grouped = counts[header_size];
  for (int64_t p = 0; p < num_paths; ++p) {
    const GroupedPath& path = group.paths[p];
    if (path.length >= 2) {
      group.order[counts[group.ranks[path.offset]]++] = static_cast<int32_t>(p);
    } else {
      HeaderEntry& entry = new_header[group.ranks[path.offset]];
      AppendSegment(tid_nodes, entry.tid_head, entry.tid_tail, path.first_tid,
                    path.last_tid);
    }
  }
  return num_grouped;
}

// Inserts the `num_grouped` ordered paths, each stamped with its index and
// noting where its nodes begin; returns the top level, whose nodes (the
// groups' first nodes) are made in ascending rank. Stops when memory has
// run out, which the pool's `failed` tells.
FPNode* InsertInGroupOrder(const TreeTarget& target, const PathScratch& scratch,
                           GroupScratch& group, HeaderEntry* new_header,
                           int64_t num_grouped) {
  NodePool& pool = *target.nodes;
  FPNode* root = nullptr;
  FPNode** root_end = &root;
  FPNode* top = nullptr;
  FPNode** slots = scratch.top_slots;
  for (int64_t g = 0; g < num_grouped && !pool.failed; ++g) {
    PrefetchPathsAhead(group, g, num_grouped);
    const int32_t p = group.order[g];
    GroupedPath& path = group.paths[p];
    path.made_page = pool.current_page;
    path.made_at = pool.page_used;
    const Rank* ranks = group.ranks + path.offset;
    if (top == nullptr || top->item != ranks[0]) {
      if (top != nullptr) {
        ClearChildSlots(top, slots);
      }
      InsertBelow(target, nullptr, root_end, new_header, ranks, 0, path.length,
                  path.attach_depth, path.weight, path.first_tid, path.last_tid,
                  p);
      top = *root_end;
      if (top == nullptr) {
        break;
      }
      root_end = &top->sibling;
      // The path's second node is the top's one child.
      if (top->child != nullptr) {
        slots[top->child->item] = top->child;
      }
      continue;
    }
    if (!InsertBelowTop(target, top, slots, new_header, ranks, path.length,
                        path.attach_depth, path.weight, path.first_tid,
                        path.last_tid, p)) {
      break;
    }
  }
  if (top != nullptr) {
    ClearChildSlots(top, slots);
  }
  return root;
}

}  // namespace

bool BuildGroupedFromRows(const TreeTarget& target, const PathScratch& scratch,
                          FPNode* first, const PathRecord& record,
                          HeaderEntry* new_header, int32_t header_size,
                          int32_t num_candidates, const int32_t* rank_map,
                          int32_t min_path_len, FPNode** root_out) {
  GroupScratch& group = *scratch.group;
  const int64_t num_paths = MapAllPaths(group, scratch, first, record,
                                        num_candidates, rank_map, min_path_len);
  *root_out = nullptr;
  if (num_paths <= 0) {
    return num_paths == 0;
  }
  if (!GrowBuffer(group.order, group.order_capacity, num_paths,
                  kMaxGroupedRanks) ||
      !GrowBuffer(group.counts, group.count_capacity, header_size + 1,
                  header_size + 1)) {
    return false;
  }
  const int64_t num_grouped = OrderByFirstRank(
      group, target.tid_nodes, new_header, header_size, num_paths);
  *root_out =
      InsertInGroupOrder(target, scratch, group, new_header, num_grouped);
  NodePool& pool = *target.nodes;
  if (!pool.failed) {
    RelinkInPathOrder(group, num_paths, pool, new_header, header_size);
  }
  // After the relinking, which reads the nodes made up to the pool's end.
  TakeDeferredNodes(pool);
  return true;
}

void FreeGroupScratch(GroupScratch& group) {
  std::free(static_cast<void*>(group.ranks));
  std::free(static_cast<void*>(group.paths));
  std::free(static_cast<void*>(group.order));
  std::free(static_cast<void*>(group.counts));
  group = GroupScratch{.min_paths = group.min_paths};
}
