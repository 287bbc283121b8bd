// Tree building: the rank sorts of a path, the insertion of a path, the
// prefix counts of an entry (walking the parents, or reading the rows at
// the top level) and the conditional tree of an entry. Along every path
// ranks ascend strictly. A sibling list that insertion walks is in
// ascending rank; one whose nodes are found in slots (the top of a
// conditional build, a group's second nodes) is in no order, and never
// walked. Design, measurements and rejected variants:
// doc/design/conditional-trees.md.
//
// Benchmark any change here: tree building is a hot path of every run
// (bench/run_bench.sh on chess and retail).
#include "tree/tree_build.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/grow_buffer.h"
#include "base/rank_placing_sort.h"
#include "base/zeroed_check.h"
#include "tree/grouped_build.h"
#include "tree/node_pool.h"
#include "tree/path_insert.h"

namespace {

// Counting sort pays off, for lists too long for insertion, while the rank
// range is at most this many times the length of the list.
constexpr int32_t kCountingSortRatio = 64;
// Lists up to this long are sorted by insertion. The paths of conditional
// trees come out of their parent chains nearly descending (their new ranks
// follow the old ones but for ties of support), so they are turned first.
constexpr int32_t kInsertionSortLength = 24;
// Lists of at least this many ranks below kMaskSortRange are sorted in a
// bit mask: the paths of most conditional trees of chess and of sparse
// data. Rejected for lists up to 8: placing each rank by counting those
// below it, with no branch (T10I4D100K at 2: -1.7% mispredicts, +3.2%
// instructions); for lists of two, a min and a max (-0.3% instructions,
// +0.5% mispredicts).
constexpr int32_t kMaskSortLength = 3;
constexpr int32_t kMaskSortRange = 64;

// Writes the rank of each bit set in `bits` (bit b: rank first + b) to
// `out`, ascending; returns how many. One loop over the set bits alone, so
// it mispredicts once, at its end.
inline int32_t ReadSetBits(uint64_t bits, Rank first, Rank* out) {
  int32_t written = 0;
  for (; bits != 0; bits &= bits - 1) {
    out[written++] = first + std::countr_zero(bits);
  }
  return written;
}

// Sorts `count` distinct ranks below 64 in a bit per rank in one word, read
// back in order: no compare to mispredict, where insertion mispredicts each
// stop.
inline void SortInMask(Rank* ranks, int32_t count) {
  uint64_t bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    bits |= uint64_t{1} << ranks[i];
  }
  ReadSetBits(bits, 0, ranks);
}

// Sorts a short list by insertion, turned first when it is descending end
// to end, as the paths of conditional trees nearly are.
inline void SortByInsertion(Rank* ranks, int32_t count) {
  if (ranks[0] > ranks[count - 1]) {
    std::reverse(ranks, ranks + count);
  }
  for (int32_t i = 1; i < count; ++i) {
    const Rank rank = ranks[i];
    int32_t at = i;
    for (; at > 0 && ranks[at - 1] > rank; --at) {
      ranks[at] = ranks[at - 1];
    }
    ranks[at] = rank;
  }
}

// Sorts `count` distinct ranks below `range` by a bit per rank in `flags`
// (all zero, and left so), swept from the byte of the lowest rank (the
// ranks of a path or of a prefix count bunch in a part of the range, often
// far from its start), and the bytes without one skipped eight at a time.
// Kept out of SortRanks, whose short lists then need no room for it: chess
// at 1000 ran 0.2% fewer instructions.
[[gnu::noinline]] void SortInFlags(uint8_t* flags, Rank* ranks, int32_t count,
                                   int32_t range) {
  Rank low = ranks[0];
  for (int32_t i = 0; i < count; ++i) {
    flags[ranks[i] >> 3] |= static_cast<uint8_t>(1U << (ranks[i] & 7));
    low = std::min(low, ranks[i]);
  }
  const int32_t bytes = (range + 7) / 8;
  int32_t out = 0;
  for (int32_t at = low >> 3; out < count;) {
    if (at + 8 <= bytes && std::endian::native == std::endian::little) {
      // Eight bytes read as one word hold their bits in rank order; its
      // ranks are read in one loop, which mispredicts once a word, not once
      // a byte.
      uint64_t eight = 0;
      std::memcpy(&eight, flags + at, sizeof(eight));
      if (eight != 0) {
        std::memset(flags + at, 0, sizeof(eight));
        out += ReadSetBits(eight, at * 8, ranks + out);
      }
      at += 8;
      continue;
    }
    for (const int32_t end = std::min(at + 8, bytes); at < end; ++at) {
      out += ReadSetBits(flags[at], at * 8, ranks + out);
      flags[at] = 0;
    }
  }
  AssertZeroed(flags, 0, bytes);
}

}  // namespace

void SortShuffledRanks(uint8_t* flags, Rank* ranks, int32_t count,
                       int32_t range) {
  if (count >= 2 && count <= kMaxPlacedValues && range > kMaskSortRange) {
    SortByPlacing(ranks, count);
    return;
  }
  SortRanks(flags, ranks, count, range);
}

void SortRanks(uint8_t* flags, Rank* ranks, int32_t count, int32_t range) {
  if (count < 2) {
    return;
  }
  if (range <= kMaskSortRange && count >= kMaskSortLength) {
    SortInMask(ranks, count);
  } else if (count <= kInsertionSortLength) {
    SortByInsertion(ranks, count);
  } else if (range / count <= kCountingSortRatio) {
    SortInFlags(flags, ranks, count, range);
  } else {
    std::sort(ranks, ranks + count);
  }
}

void InsertPath(const TreeTarget& target, FPNode*& root, HeaderEntry* header,
                const Rank* ranks, int32_t count, int32_t attach_depth,
                Support weight, int32_t first_tid, int32_t last_tid) {
  if (count <= 0) {
    return;
  }
  InsertBelow(target, nullptr, &root, header, ranks, 0, count, attach_depth,
              weight, first_tid, last_tid, 0);
}

namespace {

// The conditional build for paths that `map_path(node, out)` writes, mapped
// through the rank map, to `out`, returning how many it wrote (`shuffled`:
// rows' ranks, in no order): one loop per way of reading paths, so that the
// hot loop of the deep levels tests none.
template <typename MapPath>
FPNode* BuildFromPaths(const TreeTarget& target, const PathScratch& scratch,
                       FPNode* first, HeaderEntry* new_header,
                       int32_t num_candidates, const int32_t* rank_map,
                       int32_t min_path_len, bool shuffled, MapPath map_path) {
  FPNode* root = nullptr;
  Rank* row_ranks = scratch.path_ranks;
  FPNode** slots = scratch.top_slots;
  for (FPNode* node = first; node != nullptr; node = node->next_same) {
    int32_t mapped = map_path(node, row_ranks);
    if (mapped == 0 || mapped < min_path_len) {
      continue;
    }
    const int32_t attach_depth = mapped - 1;
    mapped = FinishPath(scratch, node, rank_map, num_candidates, shuffled,
                        row_ranks, mapped);
    if (mapped >= 2 && slots != nullptr) {
      InsertAtSlot(target, slots, nullptr, &root, new_header, row_ranks, 0,
                   mapped, attach_depth, node->count, node->tid_head,
                   node->tid_tail, 0);
    } else if (mapped >= 2) {
      InsertPath(target, root, new_header, row_ranks, mapped, attach_depth,
                 node->count, node->tid_head, node->tid_tail);
    } else {
      HeaderEntry& entry = new_header[row_ranks[0]];
      AppendSegment(target.tid_nodes, entry.tid_head, entry.tid_tail,
                    node->tid_head, node->tid_tail);
    }
  }
  if (slots != nullptr) {
    for (const FPNode* top = root; top != nullptr; top = top->sibling) {
      slots[top->item] = nullptr;
    }
  }
  TakeDeferredNodes(*target.nodes);
  return root;
}

}  // namespace

FPNode* BuildConditionalTree(const TreeTarget& target,
                             const PathScratch& scratch, FPNode* first,
                             HeaderEntry* new_header, int32_t header_size,
                             int32_t num_candidates, const int32_t* rank_map,
                             int32_t min_path_len, const PathRecord* record) {
  auto keep = [rank_map](Rank up, Rank* out, int32_t mapped) {
    return KeepMapped(rank_map[up], out, mapped);
  };
  if (record != nullptr && record->first == first && record->rows != nullptr) {
    const Rank* const* rows = record->rows;
    FPNode* root = nullptr;
    if (scratch.group != nullptr &&
        record->num_rows >= scratch.group->min_paths &&
        BuildGroupedFromRows(target, scratch, first, *record, new_header,
                             header_size, num_candidates, rank_map,
                             min_path_len, &root)) {
      return root;
    }
    int64_t k = 0;
    const FPNode* ahead = NodeRowsAhead(first, record->rows_far);
    return BuildFromPaths(
        target, scratch, first, new_header, num_candidates, rank_map,
        min_path_len, true, [&](const FPNode* node, Rank* out) {
          PrefetchRowAhead(rows, k, &ahead);
          return MapRanksAbove(rows[k++], node->item, rank_map, out);
        });
  }
  if (record != nullptr && record->first == first) {
    const Rank* recorded = record->ranks;
    return BuildFromPaths(target, scratch, first, new_header, num_candidates,
                          rank_map, min_path_len, false,
                          [&](const FPNode* /*node*/, Rank* out) {
                            const int32_t above = *recorded++;
                            int32_t mapped = 0;
                            for (int32_t i = 0; i < above; ++i) {
                              mapped = keep(recorded[i], out, mapped);
                            }
                            recorded += above;
                            return mapped;
                          });
  }
  return BuildFromPaths(
      target, scratch, first, new_header, num_candidates, rank_map,
      min_path_len, false, [&](const FPNode* node, Rank* out) {
        int32_t mapped = 0;
        for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
          mapped = keep(up->item, out, mapped);
        }
        return mapped;
      });
}

void PushTidsToParents(TidNode* tid_nodes, FPNode* first) {
  for (FPNode* node = first; node != nullptr; node = node->next_same) {
    FPNode* parent = node->parent;
    if (parent != nullptr && node->tid_head != kNoTid) {
      AppendSegment(tid_nodes, parent->tid_head, parent->tid_tail,
                    node->tid_head, node->tid_tail);
    }
  }
}

namespace {

// Room for `more` ranks after the first `used`; false when the record
// would grow past its bound or memory has run out.
bool RecordRoom(PathRecord& record, int64_t used, int64_t more) {
  return GrowBuffer(record.ranks, record.capacity, used + more,
                    kMaxRecordedRanks);
}

// The parent chains of this many nodes are walked side by side, so that
// their cache misses overlap: on a large conditional tree nearly every
// step up is a miss.
constexpr int32_t kLanes = 8;

// Walks the chains of up to kLanes nodes from `node` on, recording each
// node's ranks in a lane of `lane_room` ints from `lanes`, its count of
// ranks first; returns the node after them, and sets *overflow when a
// chain did not fit its lane.
template <typename CountRank>
const FPNode* WalkLanes(const FPNode* node, Rank* lanes, int32_t lane_room,
                        int32_t* above, int32_t* num_lanes, bool* overflow,
                        CountRank count_rank) {
  const FPNode* up[kLanes];
  Support weight[kLanes];
  int32_t n = 0;
  for (; n < kLanes && node != nullptr; ++n, node = node->next_same) {
    up[n] = node->parent;
    weight[n] = node->count;
    above[n] = 0;
  }
  for (bool walking = true; walking;) {
    walking = false;
    for (int32_t g = 0; g < n; ++g) {
      const FPNode* at = up[g];
      if (at == nullptr) {
        continue;
      }
      walking = true;
      count_rank(at->item, weight[g]);
      if (above[g] + 1 < lane_room) {
        lanes[g * lane_room + 1 + above[g]] = at->item;
      } else {
        *overflow = true;
      }
      ++above[g];
      up[g] = at->parent;
    }
  }
  *num_lanes = n;
  return node;
}

// Records the paths of the nodes from `node` on, of rank `rank`, one chain
// after another, while they fit; returns the first node not recorded.
template <typename CountRank>
const FPNode* RecordInOrder(const FPNode* node, Rank rank, bool ahead,
                            PathRecord& record, CountRank count_rank) {
  // Ranks ascend along a path: at most `rank` lie above a node.
  const int32_t room = rank + 1;
  int64_t used = 0;
  for (; node != nullptr && RecordRoom(record, used, room);
       node = node->next_same) {
    Rank* out = record.ranks + used;
    const Support count = node->count;
    if (ahead) {
      PrefetchListAhead(node, &FPNode::parent);
    }
    int32_t above = 0;
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      count_rank(up->item, count);
      out[++above] = up->item;
    }
    out[0] = above;
    used += above + 1;
  }
  return node;
}

// As RecordInOrder, kLanes chains side by side, in lanes as long as a row;
// sets `*overflow` when a chain did not fit its lane.
template <typename CountRank>
const FPNode* RecordInLanes(const FPNode* node, Rank rank, PathRecord& record,
                            bool* overflow, CountRank count_rank) {
  // At most `rank` ranks lie above a node, and no more than a row holds.
  const int32_t lane_room = std::min(rank, record.max_depth) + 1;
  int64_t used = 0;
  while (node != nullptr &&
         RecordRoom(record, used, int64_t{kLanes} * lane_room)) {
    Rank* lanes = record.ranks + used;
    int32_t above[kLanes];
    int32_t num_lanes = 0;
    node = WalkLanes(node, lanes, lane_room, above, &num_lanes, overflow,
                     count_rank);
    // The lanes laid end to end: a node's count of ranks, then its ranks.
    Rank* out = lanes;
    for (int32_t g = 0; g < num_lanes; ++g) {
      const Rank* lane = lanes + static_cast<int64_t>(g) * lane_room;
      const int32_t kept = std::min(above[g], lane_room - 1);
      out[0] = above[g];
      if (out != lane) {
        std::memmove(out + 1, lane + 1,
                     static_cast<size_t>(kept) * sizeof(Rank));
      }
      out += kept + 1;
    }
    used = out - record.ranks;
  }
  return node;
}

// `count_rank(rank, count)` for every rank above every node of the list of
// `rank`, and the paths kept in `record` while they fit.
template <typename CountRank>
void WalkPrefixPaths(const HeaderEntry* header, Rank rank, PathRecord* record,
                     CountRank count_rank) {
  const FPNode* first = header[rank].nodes;
  const FPNode* node = first;
  if (record != nullptr) {
    bool overflow = false;
    node = record->in_lanes
               ? RecordInLanes(node, rank, *record, &overflow, count_rank)
               : RecordInOrder(node, rank, ReadsListAhead(header[rank]),
                               *record, count_rank);
    record->first = node == nullptr && !overflow ? first : nullptr;
    record->rows = nullptr;
  }
  // What the record could not take is only counted.
  for (; node != nullptr; node = node->next_same) {
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      count_rank(up->item, node->count);
    }
  }
}

// `count_rank(rank, count)` for every rank above every node of the list
// from `first`, read from the node's row in `rows`; returns how many nodes.
template <typename CountRank>
int64_t WalkPrefixRows(const FPNode* first, const Rank* const* rows,
                       bool rows_far, CountRank count_rank) {
  const FPNode* ahead = NodeRowsAhead(first, rows_far);
  int64_t k = 0;
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    PrefetchRowAhead(rows, k, &ahead);
    for (const Rank* on = rows[k++]; *on != node->item; ++on) {
      count_rank(*on, node->count);
    }
  }
  return k;
}

// Adds up the counts that `walk(count_rank)` hands out, as CountPrefixPaths
// says: into zeroed counts, listing each rank at its first count when
// given `counted`.
template <typename Walk>
int32_t CountRanks(Walk walk, int32_t* counts, Rank* counted) {
  if (counted == nullptr) {
    walk([counts](Rank r, Support count) { counts[r] += count; });
    return 0;
  }
  // Whether a rank was counted before is a coin toss on wide headers, so
  // it is noted without a branch: each rank is written, and kept when it
  // is new. There is room: the ranks met are distinct and lower than the
  // list's own, so one write past them still lies within a header.
  int32_t num_counted = 0;
  walk([counts, counted, &num_counted](Rank r, Support count) {
    int32_t& sum = counts[r];
    const int32_t before = sum;
    counted[num_counted] = r;
    num_counted += static_cast<int32_t>(before == 0);
    sum = before + count;
  });
  return num_counted;
}

}  // namespace

void FreePathRecord(PathRecord& record) {
  std::free(static_cast<void*>(record.ranks));
  record = PathRecord{};
}

int32_t CountPrefixPaths(const HeaderEntry* header, Rank rank, int32_t* counts,
                         Rank* counted, PathRecord* record) {
  return CountRanks(
      [&](auto count_rank) {
        WalkPrefixPaths(header, rank, record, count_rank);
      },
      counts, counted);
}

int32_t CountPrefixRows(const FPNode* first, const Rank* const* rows,
                        bool rows_far, int32_t* counts, Rank* counted,
                        PathRecord* record) {
  int64_t num_rows = 0;
  const int32_t num_counted = CountRanks(
      [&](auto count_rank) {
        num_rows = WalkPrefixRows(first, rows, rows_far, count_rank);
      },
      counts, counted);
  if (record != nullptr) {
    // The build reads the same rows: nothing to keep.
    record->first = first;
    record->rows = rows;
    record->num_rows = num_rows;
    record->rows_far = rows_far;
  }
  return num_counted;
}
