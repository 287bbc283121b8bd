// Benchmark any change here: the first conditional trees of large sparse
// files are built here (the 1M-row synthetic file at 100).
#include "tree/sorted_build.h"

#include <algorithm>
#include <cstdlib>

#include "tree/node_pool.h"

namespace {

// Grows `array` of `capacity` entries to hold `needed`; false when memory
// has run out (the array is kept).
template <typename T, typename Size>
bool Grow(T*& array, Size& capacity, Size needed) {
  if (needed <= capacity) {
    return true;
  }
  const Size grown = std::max(needed, 2 * capacity);
  // T may be a pointer type: its size is meant.
  const size_t bytes = static_cast<size_t>(grown) *
                       sizeof(T);  // NOLINT(bugprone-sizeof-expression)
  void* bigger = std::realloc(static_cast<void*>(array), bytes);
  if (bigger == nullptr) {
    return false;
  }
  array = static_cast<T*>(bigger);
  capacity = grown;
  return true;
}

bool PathRoom(SortedBuildScratch& sorted, int32_t num_paths) {
  int32_t paths = sorted.path_capacity;
  int32_t order = sorted.path_capacity;
  int32_t made = sorted.path_capacity;
  if (!Grow(sorted.paths, paths, num_paths) ||
      !Grow(sorted.order, order, num_paths) ||
      !Grow(sorted.made_by, made, num_paths)) {
    // The arrays grow together; a failed one keeps the common capacity.
    return false;
  }
  sorted.path_capacity = std::min({paths, order, made});
  return true;
}

// Lexicographic on the paths' ranks, a path before its extensions; equal
// paths in list order.
struct PathOrder {
  const SortedBuildScratch* sorted;
  bool operator()(const PathSortEntry& a, const PathSortEntry& b) const {
    if (a.lead != b.lead) {
      return a.lead < b.lead;
    }
    const ListedPath& pa = sorted->paths[a.place];
    const ListedPath& pb = sorted->paths[b.place];
    const Rank* ra = sorted->ranks + pa.start;
    const Rank* rb = sorted->ranks + pb.start;
    const int32_t common = std::min(pa.length, pb.length);
    for (int32_t i = 2; i < common; ++i) {
      if (ra[i] != rb[i]) {
        return ra[i] < rb[i];
      }
    }
    if (pa.length != pb.length) {
      return pa.length < pb.length;
    }
    return a.place < b.place;
  }
};

// Until the node-link lists are made, a node's `tid_head` holds the place
// of the first path through it in list order: the path whose insertion in
// that order would have made it.
FPNode* NewSortedNode(NodePool& pool, Rank rank, Support weight, bool continues,
                      FPNode* parent, int32_t place) {
  FPNode* node = AllocNode(pool);
  if (node == nullptr) [[unlikely]] {
    return nullptr;
  }
  node->count = weight;
  node->pass_count = continues ? weight : 0;
  node->item = rank;
  node->tid_head = place;
  node->tid_tail = kNoTid;
  node->child = nullptr;
  node->sibling = nullptr;
  node->parent = parent;
  node->next_same = nullptr;
  node->closure = nullptr;
  return node;
}

// Inserts the `num_sorted` paths of `order`, each below the prefix it
// shares with the one before, and sets each path's `attach`. Returns the
// root; the pool's `failed` tells when it ran out of memory.
FPNode* InsertSortedPaths(NodePool& pool, SortedBuildScratch& sorted,
                          int32_t num_sorted) {
  FPNode* root = nullptr;
  FPNode** stack = sorted.stack;
  const Rank* before = nullptr;
  int32_t before_len = 0;
  for (int32_t s = 0; s < num_sorted; ++s) {
    const int32_t place = sorted.order[s].place;
    ListedPath& path = sorted.paths[place];
    const Rank* ranks = sorted.ranks + path.start;
    const int32_t len = path.length;
    const Support weight = path.from->count;
    int32_t shared = 0;
    const int32_t limit = std::min(len, before_len);
    while (shared < limit && ranks[shared] == before[shared]) {
      ++shared;
    }
    for (int32_t d = 0; d < shared; ++d) {
      FPNode* node = stack[d];
      node->count += weight;
      if (d < len - 1) {
        node->pass_count += weight;
      }
      node->tid_head = std::min(node->tid_head, place);
    }
    for (int32_t d = shared; d < len; ++d) {
      FPNode* parent = d == 0 ? nullptr : stack[d - 1];
      FPNode* node =
          NewSortedNode(pool, ranks[d], weight, d < len - 1, parent, place);
      if (node == nullptr) [[unlikely]] {
        return root;  // the pool has failed, and the build with it
      }
      // The path before reached below depth `shared` under the same
      // parent: its node there is the parent's last child so far.
      // Otherwise the parent had none, as a path comes before its
      // extensions.
      if (d == shared && before_len > shared) {
        stack[d]->sibling = node;
      } else if (parent == nullptr) {
        root = node;
      } else {
        parent->child = node;
      }
      stack[d] = node;
    }
    path.attach = stack[path.attach_depth];
    before = ranks;
    before_len = len;
  }
  return root;
}

// Makes each rank's node-link list in the order in which inserting the
// paths in list order makes the nodes: by the first path through them (a
// path makes at most one node of a rank), the last made first. The nodes
// are those taken from the pool since `page`, `used`.
void LinkInMakingOrder(const NodePool& pool, FPNodePage* page, int32_t used,
                       HeaderEntry* header, FPNode** made_by,
                       int32_t num_places) {
  std::fill(made_by, made_by + num_places, nullptr);
  while (page != pool.current_page || used != pool.page_used) {
    if (used == kNodesPerPage) {
      page = page->next;
      used = 0;
      continue;
    }
    FPNode* node = &page->nodes[used++];
    node->next_same = made_by[node->tid_head];
    made_by[node->tid_head] = node;
  }
  for (int32_t place = 0; place < num_places; ++place) {
    FPNode* next = nullptr;
    for (FPNode* node = made_by[place]; node != nullptr; node = next) {
      next = node->next_same;
      HeaderEntry& entry = header[node->item];
      node->next_same = entry.nodes;
      node->tid_head = kNoTid;
      entry.nodes = node;
    }
  }
}

}  // namespace

void FreeSortedBuildScratch(SortedBuildScratch& scratch) {
  std::free(static_cast<void*>(scratch.ranks));
  std::free(static_cast<void*>(scratch.paths));
  std::free(static_cast<void*>(scratch.order));
  std::free(static_cast<void*>(scratch.made_by));
  std::free(static_cast<void*>(scratch.stack));
  scratch = SortedBuildScratch{};
}

bool BuildSortedFromRows(const TreeTarget& target, const PathScratch& scratch,
                         SortedBuildScratch& sorted, FPNode* first,
                         const Rank* const* rows, int32_t num_nodes,
                         HeaderEntry* new_header, int32_t header_size,
                         const int32_t* rank_map, int32_t min_path_len,
                         FPNode** root) {
  if (!PathRoom(sorted, num_nodes)) {
    return false;
  }
  // The paths in list order. A path holds distinct ranks of the new
  // header, so `header_size` more ranks always hold the next one.
  int64_t used = 0;
  int32_t num_sorted = 0;
  int32_t longest = 0;
  const FPNode* node = first;
  for (int32_t k = 0; k < num_nodes; ++k, node = node->next_same) {
    if (used + header_size > kMaxRecordedRanks ||
        !Grow(sorted.ranks, sorted.rank_capacity, used + header_size)) {
      return false;
    }
    Rank* out = sorted.ranks + used;
    int32_t mapped = 0;
    for (const Rank* on = rows[k]; *on != node->item; ++on) {
      const int32_t rank = rank_map[*on];
      if (rank >= 0) {
        out[mapped++] = rank;
      }
    }
    ListedPath& path = sorted.paths[k];
    path = ListedPath{node, nullptr, used, 0, mapped - 1};
    if (mapped == 0 || mapped < min_path_len) {
      continue;  // left out: length 0
    }
    path.length =
        CompleteMappedPath(scratch, node, rank_map, header_size, out, mapped);
    used += path.length;
    if (path.length >= 2) {
      sorted.order[num_sorted++] =
          PathSortEntry{(uint64_t{static_cast<uint32_t>(out[0])} << 32) |
                            static_cast<uint32_t>(out[1]),
                        k};
      longest = std::max(longest, path.length);
    }
  }
  if (!Grow(sorted.stack, sorted.stack_capacity, longest)) {
    return false;
  }
  std::sort(sorted.order, sorted.order + num_sorted, PathOrder{&sorted});
  NodePool& pool = *target.nodes;
  FPNodePage* const mark_page = pool.current_page;
  const int32_t mark_used = pool.page_used;
  *root = InsertSortedPaths(pool, sorted, num_sorted);
  LinkInMakingOrder(pool, mark_page, mark_used, new_header, sorted.made_by,
                    num_nodes);
  // The segments, in list order as the path-by-path build appends them.
  for (int32_t k = 0; k < num_nodes; ++k) {
    const ListedPath& path = sorted.paths[k];
    if (path.length == 1) {
      HeaderEntry& entry = new_header[sorted.ranks[path.start]];
      AppendSegment(target.tid_nodes, entry.tid_head, entry.tid_tail,
                    path.from->tid_head, path.from->tid_tail);
    } else if (path.attach != nullptr) {
      AppendSegment(target.tid_nodes, path.attach->tid_head,
                    path.attach->tid_tail, path.from->tid_head,
                    path.from->tid_tail);
    }
  }
  return true;
}
