// A top-level node's segment, once every higher rank's nodes have pushed
// their segments to their parents, is the rows ending at the node, then the
// segments of its children from the highest rank down: each child pushes
// once, when its rank is mined, and higher ranks are mined first. Walking
// the tree with a stack (a node's own rows, then its children pushed in
// sibling order, so the last sibling comes off first) lists every node's
// rows in exactly that order and next to each other, so a branch copies
// them from one shared, read-only array. The walk also keeps the path to
// each node, so each row's ranks are laid out in the same order.
#include "mine/branch_layout.h"

#include <algorithm>
#include <cstdlib>

#include "tree/tree_build.h"

namespace {

// A node waiting on the layout's stack, with its depth (0 at the top).
struct PendingNode {
  FPNode* node;
  int32_t depth;
};

// The stack grown to twice its room; false when memory has run out.
bool GrowStack(MemoryLedger& ledger, PendingNode*& stack, int64_t depth,
               int64_t& capacity) {
  auto* grown = static_cast<PendingNode*>(TryAlloc(
      ledger, static_cast<size_t>(2 * capacity) * sizeof(PendingNode)));
  if (grown == nullptr) {
    return false;
  }
  std::copy(stack, stack + depth, grown);
  std::free(stack);
  stack = grown;
  capacity *= 2;
  return true;
}

// Walks the tree with a stack and places every node's rows (see the top
// of the file): each node's segment becomes its stretch of the row order,
// whose tids go to `row_order` when there is one, and whose ranks go to
// `row_ranks` when there are any, with `path` room for the longest path.
bool PlaceRows(FPNode* root, const TidNode* links, Rank* path,
               MemoryLedger& ledger, BranchLayout* layout) {
  int64_t capacity = 1024;
  auto* stack = static_cast<PendingNode*>(
      TryAlloc(ledger, static_cast<size_t>(capacity) * sizeof(PendingNode)));
  if (stack == nullptr) {
    return false;
  }
  Tid* row_order = layout->row_order;
  Rank* row_ranks = layout->row_ranks;
  int64_t* row_starts = layout->row_starts;
  int64_t depth = 0;
  int32_t placed = 0;
  int64_t ranks_used = 0;
  for (FPNode* top = root; top != nullptr; top = top->sibling) {
    stack[depth++] = PendingNode{top, 0};
    while (depth > 0) {
      const PendingNode pending = stack[--depth];
      FPNode* node = pending.node;
      // Every node popped since this one's parent lies deeper, so the
      // path above it is still in place.
      if (row_ranks != nullptr) {
        path[pending.depth] = node->item;
      }
      const int32_t first = placed;
      const int32_t ending = node->count - node->pass_count;
      if (row_order != nullptr && node->tid_head != kNoTid) {
        Tid* out = row_order + first;
        for (int32_t at = node->tid_head;; at = links[at].next) {
          *out++ = links[at].tid;
          if (at == node->tid_tail) {
            break;
          }
        }
      }
      placed = first + ending;
      if (row_ranks != nullptr && ending > 0) {
        Rank* ranks = row_ranks + ranks_used;
        std::copy(path, path + pending.depth + 1, ranks);
        ranks[pending.depth + 1] = kListEnd;
        std::fill(row_starts + first, row_starts + placed, ranks_used);
        ranks_used += pending.depth + 2;
      }
      // From here on the node's segment is a stretch of the row order.
      node->tid_head = first;
      node->tid_tail = first + node->count - 1;
      for (FPNode* child = node->child; child != nullptr;
           child = child->sibling) {
        if (depth == capacity && !GrowStack(ledger, stack, depth, capacity)) {
          std::free(stack);
          return false;
        }
        stack[depth++] = PendingNode{child, pending.depth + 1};
      }
    }
  }
  std::free(stack);
  layout->num_row_ranks = ranks_used;
  return true;
}

}  // namespace

bool LayOutBranches(FPNode* root, HeaderEntry* header, int32_t num_ranks,
                    const NodePool& pool, const TidNode* links,
                    int32_t num_rows, bool with_rows, MemoryLedger& ledger,
                    BranchLayout* layout) {
  *layout = BranchLayout{};
  layout->first_node = static_cast<int32_t*>(
      TryCalloc(ledger, static_cast<size_t>(num_ranks) + 1, sizeof(int32_t)));
  if (layout->first_node == nullptr) {
    return false;
  }
  for (Rank r = 0; r < num_ranks; ++r) {
    layout->first_node[r + 1] = layout->first_node[r] + header[r].num_nodes;
  }
  // The pool's pages in order: a scan of memory, not a chase of links.
  layout->rank_nodes = static_cast<const FPNode**>(TryAllocHugePages(
      ledger, static_cast<size_t>(layout->first_node[num_ranks]) *
                  sizeof(FPNode*)));  // NOLINT(bugprone-sizeof-expression)
  if (layout->rank_nodes == nullptr) {
    return false;
  }
  // Each row's ranks and their end, were no row to share them.
  int64_t row_rank_room = 0;
  for (const FPNodePage* page = pool.first_page; page != nullptr;
       page = page->next) {
    const int32_t used =
        page == pool.current_page ? pool.page_used : kNodesPerPage;
    for (int32_t i = 0; i < used; ++i) {
      const FPNode* node = &page->nodes[i];
      const Rank rank = node->item;
      // The node-link list runs from the last node made to the first.
      layout->rank_nodes[layout->first_node[rank] + header[rank].num_nodes - 1 -
                         node->link_index] = node;
      row_rank_room += node->count + (node->count - node->pass_count);
    }
    if (page == pool.current_page) {
      break;
    }
  }
  if (with_rows) {
    layout->row_order = static_cast<Tid*>(
        TryAllocHugePages(ledger, static_cast<size_t>(num_rows) * sizeof(Tid)));
    if (layout->row_order == nullptr) {
      return false;
    }
  }
  // The rows' ranks only save time: without memory for them (or for the
  // path the walk keeps), branches walk the parents instead.
  auto* path = static_cast<Rank*>(
      TryAlloc(ledger, static_cast<size_t>(num_ranks) * sizeof(Rank)));
  layout->row_ranks = static_cast<Rank*>(TryAllocHugePages(
      ledger, static_cast<size_t>(row_rank_room) * sizeof(Rank)));
  layout->row_starts = static_cast<int64_t*>(TryAllocHugePages(
      ledger, static_cast<size_t>(num_rows) * sizeof(int64_t)));
  if (path == nullptr || layout->row_ranks == nullptr ||
      layout->row_starts == nullptr) {
    std::free(layout->row_ranks);
    std::free(layout->row_starts);
    layout->row_ranks = nullptr;
    layout->row_starts = nullptr;
  }
  const bool placed = PlaceRows(root, links, path, ledger, layout);
  std::free(path);
  return placed;
}

void FreeBranchLayout(BranchLayout* layout) {
  std::free(layout->row_order);
  std::free(layout->first_node);
  std::free(static_cast<void*>(layout->rank_nodes));
  std::free(layout->row_ranks);
  std::free(layout->row_starts);
  *layout = BranchLayout{};
}
