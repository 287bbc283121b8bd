// Benchmark any change here: the top-level build is a hot path of every
// run on sparse data (bench/run_bench.sh on retail and T10I4D100K).
#include "tree/sorted_build.h"

#include <algorithm>
#include <cstdlib>

#include "tree/node_pool.h"

namespace {

// A held row in the sort: its first two ranks, which decide most
// comparisons without touching the row, and its place among the rows.
struct SortEntry {
  uint64_t lead;
  int32_t row;
};

struct RowOrder {
  const HeldRows* rows;
  // Lexicographic on the ranks, a row before its extensions; equal rows in
  // the order held, so that a segment gets its tids in that order.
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
        return ra[i] < rb[i];
      }
    }
    if (la != lb) {
      return la < lb;
    }
    return a.row < b.row;
  }
};

// `link_index` holds, until the node-link lists are made, the first held
// row through the node: the row whose insertion would have made it.
FPNode* NewPathNode(NodePool& pool, Rank rank, bool continues, FPNode* parent,
                    int32_t row) {
  FPNode* node = AllocNode(pool);
  if (node == nullptr) [[unlikely]] {
    return nullptr;
  }
  node->count = 1;
  node->pass_count = continues ? 1 : 0;
  node->item = rank;
  node->tid_head = kNoTid;
  node->tid_tail = kNoTid;
  node->link_index = row;
  node->child = nullptr;
  node->sibling = nullptr;
  node->parent = parent;
  node->next_same = nullptr;
  node->closure = nullptr;
  return node;
}

// The rows are held in tid order and inserted in path order, so each is a
// miss: each is asked for some rows ahead, its place first, so that the
// misses overlap. (Inlined by force: GCC takes a call that only prefetches
// for one without effect, and drops it.)
[[gnu::always_inline]] inline void PrefetchRowsAhead(const HeldRows& rows,
                                                     const SortEntry* order,
                                                     int32_t k) {
  constexpr int32_t kAhead = 16;
  if (k + 2 * kAhead < rows.num_rows) {
    __builtin_prefetch(rows.starts + order[k + 2 * kAhead].row);
    __builtin_prefetch(rows.tids + order[k + 2 * kAhead].row);
  }
  if (k + kAhead < rows.num_rows) {
    const int32_t row = order[k + kAhead].row;
    __builtin_prefetch(rows.ranks + rows.starts[row]);
  }
}

// Inserts the rows in `order`; `path` has room for the longest row.
FPNode* InsertSorted(const TreeTarget& target, const HeldRows& rows,
                     const SortEntry* order, FPNode** path) {
  FPNode* root = nullptr;
  const Rank* before = nullptr;
  int32_t before_len = 0;
  for (int32_t k = 0; k < rows.num_rows; ++k) {
    PrefetchRowsAhead(rows, order, k);
    const int32_t row = order[k].row;
    const Rank* ranks = rows.ranks + rows.starts[row];
    const int32_t len = HeldRowLength(rows, row);
    const Tid tid = rows.tids[row];
    int32_t shared = 0;
    const int32_t limit = std::min(len, before_len);
    while (shared < limit && ranks[shared] == before[shared]) {
      ++shared;
    }
    for (int32_t d = 0; d < shared; ++d) {
      FPNode* node = path[d];
      ++node->count;
      if (d < len - 1) {
        ++node->pass_count;
      }
      node->link_index = std::min(node->link_index, row);
    }
    if (shared == len) {  // the row before was the same row
      FPNode* last = path[len - 1];
      AppendSegment(target.tid_nodes, last->tid_head, last->tid_tail, tid, tid);
    } else {
      for (int32_t d = shared; d < len; ++d) {
        FPNode* parent = d == 0 ? nullptr : path[d - 1];
        FPNode* node =
            NewPathNode(*target.nodes, ranks[d], d < len - 1, parent, row);
        if (node == nullptr) [[unlikely]] {
          return root;  // the pool has failed, and the build with it
        }
        // The row before reached depth `shared` below the same parent:
        // its node there is the last child so far. Otherwise the parent
        // had none, since a row comes before its extensions.
        if (d == shared && before_len > shared) {
          path[d]->sibling = node;
        } else if (parent == nullptr) {
          root = node;
        } else {
          parent->child = node;
        }
        path[d] = node;
      }
      path[len - 1]->tid_head = tid;
      path[len - 1]->tid_tail = tid;
    }
    before = ranks;
    before_len = len;
  }
  return root;
}

// Makes each rank's node-link list and link indexes in the order in which
// insertion in row order makes the nodes: by the first row through them
// (a row makes at most one node of a rank). `made_by` has an entry per
// row, all none.
void LinkInMakingOrder(const NodePool& pool, FPNodePage* first_page,
                       int32_t first_used, HeaderEntry* header,
                       int32_t num_rows, FPNode** made_by) {
  FPNodePage* page = first_page;
  int32_t i = first_used;
  while (page != pool.current_page || i != pool.page_used) {
    if (i == kNodesPerPage) {
      page = page->next;
      i = 0;
      continue;
    }
    FPNode* node = &page->nodes[i++];
    node->next_same = made_by[node->link_index];
    made_by[node->link_index] = node;
  }
  for (int32_t row = 0; row < num_rows; ++row) {
    // Rows lie in tid order, their nodes in path order. (A prefetch of
    // none is harmless: it never faults.)
    constexpr int32_t kAhead = 16;
    if (row + kAhead < num_rows) {
      __builtin_prefetch(made_by[row + kAhead]);
    }
    FPNode* next = nullptr;
    for (FPNode* node = made_by[row]; node != nullptr; node = next) {
      next = node->next_same;
      HeaderEntry& entry = header[node->item];
      node->link_index = entry.num_nodes++;
      node->next_same = entry.nodes;
      entry.nodes = node;
    }
  }
}

}  // namespace

bool BuildTreeFromHeldRows(const TreeTarget& target, HeaderEntry* header,
                           const HeldRows& rows, FPNode** root) {
  *root = nullptr;
  if (rows.num_rows == 0) {
    return true;
  }
  int32_t longest = 0;
  for (int32_t row = 0; row < rows.num_rows; ++row) {
    longest = std::max(longest, HeldRowLength(rows, row));
  }
  const auto num_rows = static_cast<size_t>(rows.num_rows);
  auto* order =
      static_cast<SortEntry*>(std::malloc(num_rows * sizeof(SortEntry)));
  // Node pointers, so their size is meant.
  constexpr size_t kEntryBytes =
      sizeof(FPNode*);  // NOLINT(bugprone-sizeof-expression)
  // Every held row has two or more ranks.
  longest = std::max(longest, 2);
  auto** path = static_cast<FPNode**>(
      std::malloc(static_cast<size_t>(longest) * kEntryBytes));
  auto** made_by = static_cast<FPNode**>(std::calloc(num_rows, kEntryBytes));
  const bool scratch =
      order != nullptr && path != nullptr && made_by != nullptr;
  if (scratch) {
    for (int32_t row = 0; row < rows.num_rows; ++row) {
      const Rank* ranks = rows.ranks + rows.starts[row];
      order[row] = SortEntry{(uint64_t{static_cast<uint32_t>(ranks[0])} << 32) |
                                 static_cast<uint32_t>(ranks[1]),
                             row};
    }
    std::sort(order, order + rows.num_rows, RowOrder{&rows});
    NodePool& pool = *target.nodes;
    FPNodePage* first_page = pool.current_page;
    const int32_t first_used = pool.page_used;
    *root = InsertSorted(target, rows, order, path);
    if (!pool.failed) {
      LinkInMakingOrder(pool, first_page, first_used, header, rows.num_rows,
                        made_by);
    }
  }
  std::free(static_cast<void*>(made_by));
  std::free(static_cast<void*>(path));
  std::free(static_cast<void*>(order));
  return scratch;
}
