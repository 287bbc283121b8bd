// One recursion for both miners: each entry, least frequent first, extends
// the pattern by its item and the items in all its rows, unless a closure
// check finds a less frequent one there too; graph mode's tests (kGraph)
// keep a biclique's item side no larger than its tid side. Prefix counts
// and closure sums are zero between entries, and a level rewinds the pools
// to the mark it saved. Design and measurements: doc/design/recursion.md;
// benchmark any change here (bench/run_bench.sh).
#include "mine/pattern_recursion.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <type_traits>

#include "base/count_mask.h"
#include "base/grow_buffer.h"
#include "base/radix_sort.h"
#include "base/zeroed_check.h"
#include "mine/closure_check.h"
#include "mine/pattern_report.h"
#include "mine/tid_collectors.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/path_insert.h"
#include "tree/tree_build.h"

namespace {

template <bool kGraph>
void Enumerate(MiningContext& miner, HeaderEntry* header, int32_t num_mined,
               int32_t num_closure, int32_t min_rank);

inline void PushItem(MiningContext& miner, ItemId item) {
  miner.prefix[miner.prefix_len++] = item;
}

inline void ReportHeaderTids(MiningContext& miner, const HeaderEntry& entry) {
  Support found =
      CollectHeaderTids(miner, entry.support, entry, miner.tid_buffer);
  ReportPattern(miner, found, miner.tid_buffer);
}

// The rows of the nodes of `header`, one per node in list order, when it
// is the top-level view, whose nodes are copies without parents; none for
// a conditional tree, whose nodes have them.
inline const Rank* const* TopLevelRows(const MiningContext& miner,
                                       const HeaderEntry* header) {
  return header == miner.top_view ? miner.branch_rows : nullptr;
}

// The entry's rows are all in one node N (and maybe its own segment).
template <bool kGraph>
void MineSingleNode(MiningContext& miner, HeaderEntry* header, Rank rank,
                    int32_t num_mined) {
  HeaderEntry& entry = header[rank];
  const FPNode* node = entry.nodes;
  // Rows holding the entry's item alone make its own pattern closed.
  if (node->count < entry.support &&
      miner.prefix_len >= miner.limits.nmin_size) {
    ReportHeaderTids(miner, entry);
  }
  if (node->count < miner.limits.nmin_sup) {
    return;
  }
  // Every ancestor lies in all of N's rows.
  const Rank* const* rows = TopLevelRows(miner, header);
  const Rank* row = rows != nullptr ? rows[0] : nullptr;
  int32_t absorbed = 0;
  VisitRanksAbove(node, row, [&](Rank up) {
    HeaderEntry& above = header[up];
    PushItem(miner, above.item);
    if (above.support == node->count) {
      above.active = 0;
    }
    ++absorbed;
  });
  if (miner.prefix_len >= miner.limits.nmin_size &&
      (!kGraph || miner.prefix_len <= node->count)) {
    int64_t num_listed = 0;
    const bool closing =
        CheckClosure(miner, header, rank, node->count, num_mined, &num_listed);
    // With no ancestor and rows of its own, the pattern is the one above.
    if (!closing && (absorbed > 0 || node->count == entry.support)) {
      Support found =
          CollectNodeTids(miner, node->count, entry.nodes, miner.tid_buffer);
      ReportPattern(miner, found, miner.tid_buffer);
    }
  }
  miner.prefix_len -= absorbed;
}

// Candidates of equal support keep ascending rank, so every platform gives
// the same conditional headers and the same output. A function object, so
// that the sort inlines it (a function pointer it would call).
struct CandidateGoesFirst {
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.support != b.support) {
      return a.support > b.support;
    }
    return a.rank < b.rank;
  }
};

// Candidates this many or more, in ascending rank, are placed by a
// counting sort of their supports, when these span at most
// kCountingSortSpan times as many values: simulated, T10I4D100K at 2 -1.1%
// instructions and -2.9% mispredicts, marvel 1 1 -0.1% and -2.8% (from 2
// candidates on: the same; from 17: about half of it).
constexpr int32_t kCountingCandidates = 9;
constexpr int32_t kCountingSortSpan = 4;

// Candidates this many or more, in no set order, are placed by a radix
// sort of keys that hold their order, which takes no branch on a key;
// a comparison sort of keys in no order mispredicts often. Simulated on marvel
// 1 1: -16.6% mispredicts and -0.4% instructions (from 32: -17.1% and -0.3%;
// from 128: -15.5% and -0.5%; from 512: -6.7%); paired runs 0.968 of the time
// (0.95-0.99, 7 pairs), youtube 1 1 0.98.
constexpr int32_t kRadixCandidates = 64;

// Room for `count` keys and their scratch in the miner's candidate keys;
// false when memory has run out.
bool CandidateKeyRoom(MiningContext& miner, int32_t count) {
  return GrowBuffer(miner.candidate_keys, miner.candidate_key_capacity,
                    2 * int64_t{count}, 2 * int64_t{miner.num_ranks});
}

// PlaceCandidates by a radix sort, of support bucket and rank as one key,
// the bucket's bits above the rank's; false, with nothing placed, when
// there is no room for the keys.
bool PlaceByRadixSort(MiningContext& miner, Support top,
                      int32_t num_candidates) {
  if (!CandidateKeyRoom(miner, num_candidates)) {
    return false;
  }
  const Candidate* candidates = miner.candidates;
  uint64_t* keys = miner.candidate_keys;
  const auto rank_bits = static_cast<int32_t>(
      std::bit_width(static_cast<uint32_t>(miner.num_ranks)));
  const auto bucket_bits = static_cast<int32_t>(
      std::bit_width(static_cast<uint32_t>(top - miner.limits.nmin_sup)));
  for (int32_t l = 0; l < num_candidates; ++l) {
    const auto bucket = static_cast<uint64_t>(top - 1 - candidates[l].support);
    keys[l] = bucket << rank_bits | static_cast<uint64_t>(candidates[l].rank);
  }
  RadixSortKeys(keys, keys + num_candidates, num_candidates, 0,
                rank_bits + bucket_bits);
  const uint64_t rank_mask = (uint64_t{1} << rank_bits) - 1;
  for (int32_t l = 0; l < num_candidates; ++l) {
    miner.rank_map[keys[l] & rank_mask] = l;
  }
  return true;
}

// Gives each of the `num_candidates` candidates its place in the
// conditional header, in `rank_map`, as CandidateGoesFirst orders them;
// `top` is the entry's support, which theirs lie below.
inline void PlaceCandidates(MiningContext& miner, Support top,
                            bool in_rank_order, int32_t num_candidates) {
  const Candidate* candidates = miner.candidates;
  int32_t* rank_map = miner.rank_map;
  const int32_t span = top - miner.limits.nmin_sup;
  if (in_rank_order && num_candidates >= kCountingCandidates &&
      span <= kCountingSortSpan * num_candidates && span <= miner.num_ranks) {
    // Bucket b holds support top - 1 - b; within one, the ranks ascend as
    // they come. The sums are all zero, and left so.
    int32_t* starts = BucketStarts(miner);
    for (int32_t l = 0; l < num_candidates; ++l) {
      ++starts[top - 1 - candidates[l].support];
    }
    int32_t place = 0;
    for (int32_t b = 0; b < span; ++b) {
      const int32_t in_bucket = starts[b];
      starts[b] = place;
      place += in_bucket;
    }
    for (int32_t l = 0; l < num_candidates; ++l) {
      rank_map[candidates[l].rank] = starts[top - 1 - candidates[l].support]++;
    }
    std::fill(starts, starts + span, 0);
    AssertZeroed(starts, 0, miner.num_ranks);
    return;
  }
  if (num_candidates >= kRadixCandidates &&
      PlaceByRadixSort(miner, top, num_candidates)) {
    return;
  }
  std::sort(miner.candidates, miner.candidates + num_candidates,
            CandidateGoesFirst{});
  for (int32_t l = 0; l < num_candidates; ++l) {
    rank_map[candidates[l].rank] = l;
  }
}

// Builds the conditional tree of the entry of `rank` for its
// `num_candidates` extension candidates, whose places in the new header
// `rank_map` holds, and its `num_closure` closure entries, whose ranks
// TakeClosureEntries left in ClosureEntryRanks, mines it, and gives back
// everything the deeper levels took.
template <bool kGraph>
void MineConditionalTree(MiningContext& miner, const HeaderEntry* header,
                         Rank rank, int32_t num_candidates,
                         int32_t num_closure) {
  const int32_t size = num_candidates + num_closure;
  HeaderEntry* new_header = TakeHeader(miner.headers, size);
  if (new_header == nullptr) [[unlikely]] {
    FailOutOfMemory(miner);
  }
  int32_t* rank_map = miner.rank_map;
  const Rank* closure_ranks = ClosureEntryRanks(miner);
  if (new_header != nullptr) {
    for (int32_t l = 0; l < num_candidates; ++l) {
      const Candidate& candidate = miner.candidates[l];
      new_header[rank_map[candidate.rank]] = HeaderEntry{
          candidate.item, candidate.support, nullptr, kNoTid, kNoTid, 0, 1};
    }
    for (int32_t l = 0; l < num_closure; ++l) {
      const Rank r = closure_ranks[l];
      rank_map[r] = num_candidates + l;
      new_header[num_candidates + l] =
          HeaderEntry{header[r].item, 0, nullptr, kNoTid, kNoTid, 0, 1};
    }
  }
  FPNode* first = header[rank].nodes;
  const PoolMark mark = SavePoolMark(miner.nodes, miner.closures);
  if (new_header != nullptr) {
    const TreeTarget target{&miner.nodes, miner.tid_nodes, &miner.closures};
    const PathScratch scratch{miner.path_ranks, miner.sort_flags,
                              &miner.group_scratch, miner.top_slots};
    BuildConditionalTree(
        target, scratch, first, new_header, size, num_candidates, rank_map,
        miner.limits.nmin_size - miner.prefix_len, &miner.path_record);
  }
  miner.path_record.first = nullptr;  // read once, by the build it was for
  // All -1 again. The closure ranks are read before the deeper levels
  // take the same row as CountedRanks for their prefix counts.
  for (int32_t l = 0; l < num_candidates; ++l) {
    rank_map[miner.candidates[l].rank] = -1;
  }
  for (int32_t l = 0; l < num_closure; ++l) {
    rank_map[closure_ranks[l]] = -1;
  }
  if (!MiningStopped(miner)) {
    ++miner.tree_depth;
    Enumerate<kGraph>(
        miner, new_header, num_candidates, num_closure,
        std::max(0, miner.limits.nmin_size - miner.prefix_len - 1));
    --miner.tree_depth;
  }
  RewindToPoolMark(miner.nodes, miner.closures, mark);
  if (new_header != nullptr) {
    ReleaseHeader(miner.headers, new_header, size);
  }
}

// A rank read from a closure list costs about this many ranks swept. With
// the sweep eight sums at a time, 8 and 16 were tried again: T10I4D100K
// at 2 -0.1% instructions, marvel level.
constexpr int32_t kListReadCost = 4;
// Closure entries up to this many, gathered from the lists, are sorted as
// they are, by insertion.
constexpr int32_t kShortEntryList = 24;

// The rows a rank needs to extend the prefix, as a candidate or as a
// closure entry: the support asked for, and in graph mode more than the
// prefix has items.
inline Support NeededRows(bool graph, const MiningContext& miner) {
  return graph ? std::max(miner.limits.nmin_sup, miner.prefix_len + 1)
               : miner.limits.nmin_sup;
}

// Whether a rank below the entry, found in `sum` of its rows, becomes a
// closure entry, given the bar `least`; as 0 or 1, to be added with no
// branch: on sparse data whether a listed rank is kept follows no pattern.
inline int32_t IsClosureEntry(Support least, const HeaderEntry& below,
                              Support sum) {
  return static_cast<int32_t>(sum >= least) &
         static_cast<int32_t>(below.active == 1);
}

// Hands `add(rank, count)` each rank of the closure lists of the nodes of
// `entry`, with the node's count: the rows of the entry holding each rank
// are the sums of these.
template <typename Add>
inline void VisitClosureLists(const HeaderEntry& entry, Add add) {
  const bool list_ahead = ReadsListAhead(entry);
  for (const FPNode* node = entry.nodes; node != nullptr;
       node = node->next_same) {
    if (list_ahead) {
      PrefetchListAhead(node, &FPNode::closure);
    }
    const Support count = node->count;
    for (const Rank r : ClosureRanks(node->closure)) {
      add(r, count);
    }
  }
}

// TakeClosureEntries by a sweep of the sums of every rank below the entry,
// which leaves them zero; the ranks come out ascending.
inline int32_t TakeSweptEntries(Support* sums, const HeaderEntry* header,
                                Rank rank, int32_t header_len, Support least,
                                Rank* ranks) {
  VisitClosureLists(header[rank],
                    [sums](Rank r, Support count) { sums[r] += count; });
  // As the prefix counts' sweep, eight sums at a time: only those that
  // reach the support are read on (T10I4D100K at 2: -1.0% instructions,
  // +0.3% mispredicts; marvel 1 1: -0.4%, +0.5%).
  int32_t taken = 0;
  Rank r = SweepReaching(sums, rank + 1, header_len, least, [&](Rank at) {
    ranks[taken] = at;
    taken += static_cast<int32_t>(header[at].active == 1);
  });
  for (; r < header_len; ++r) {
    const Support sum = sums[r];
    sums[r] = 0;
    ranks[taken] = r;
    taken += IsClosureEntry(least, header[r], sum);
  }
  return taken;
}

// TakeClosureEntries by the ranks listed alone: each is noted when its sum
// leaves zero, so that it is read once, after all are added; whether a
// list's rank was met before is a coin toss, so that takes no branch. The
// kept ones are packed in place, in the order met, and the sums left zero.
inline int32_t TakeListedEntries(Support* sums, const HeaderEntry* header,
                                 Rank rank, Support least, Rank* ranks) {
  int32_t num_met = 0;
  VisitClosureLists(header[rank],
                    [sums, ranks, &num_met](Rank r, Support count) {
                      const Support sum = sums[r];
                      sums[r] = sum + count;
                      ranks[num_met] = r;
                      num_met += static_cast<int32_t>(sum == 0);
                    });
  int32_t taken = 0;
  for (int32_t m = 0; m < num_met; ++m) {
    const Rank r = ranks[m];
    const Support sum = sums[r];
    sums[r] = 0;
    ranks[taken] = r;
    taken += IsClosureEntry(least, header[r], sum);
  }
  return taken;
}

// Sorts the `taken` ranks of closure entries below the entry of `rank`.
// Long lists (sparse files at low support) are sorted as offsets from the
// first rank below the entry, so that a counting sort spans those ranks
// only.
inline void SortEntryRanks(uint8_t* sort_flags, Rank rank, int32_t header_len,
                           Rank* ranks, int32_t taken) {
  if (taken <= kShortEntryList) {
    SortRanks(sort_flags, ranks, taken, header_len);
    return;
  }
  const Rank low = rank + 1;
  for (int32_t l = 0; l < taken; ++l) {
    ranks[l] -= low;
  }
  SortRanks(sort_flags, ranks, taken, header_len - low);
  for (int32_t l = 0; l < taken; ++l) {
    ranks[l] += low;
  }
}

// Closure entries of the conditional header: less frequent items in
// enough of the entry's rows that may still show a deeper pattern not to be
// closed. Their ranks are written to ClosureEntryRanks, ascending;
// returns how many. The rows holding each rank are summed from the closure
// lists of the entry's nodes, which hold `num_listed` ranks together, and
// the sums are left zero.
template <bool kGraph>
int32_t TakeClosureEntries(MiningContext& miner, const HeaderEntry* header,
                           Rank rank, int32_t header_len, int64_t num_listed) {
  Rank* ranks = ClosureEntryRanks(miner);
  // Read once: the stores below could alias the miner's fields (marvel
  // 1 1 -1.1% instructions).
  const Support least = NeededRows(kGraph, miner);
  // The sweep reads the sums of every rank below; even then, short lists
  // are read for less (on sparse data most are much shorter than the
  // ranks below their entry).
  const bool sweep =
      SweepsRanksBelow(rank, header_len) &&
      num_listed >= (header_len - rank + kListReadCost - 1) / kListReadCost;
  int32_t taken = 0;
  if (sweep) {
    taken = TakeSweptEntries(miner.closure_sums, header, rank, header_len,
                             least, ranks);
  } else {
    taken = TakeListedEntries(miner.closure_sums, header, rank, least, ranks);
    SortEntryRanks(miner.sort_flags, rank, header_len, ranks, taken);
  }
  AssertZeroed(miner.closure_sums, rank + 1, header_len);
  return taken;
}

// The entry of `rank`, with its absorbed items in the prefix and its
// `num_candidates` extension candidates in `candidates`: closure check,
// report, and extension by one candidate or by a conditional tree.
template <bool kGraph>
void MineBranch(MiningContext& miner, HeaderEntry* header, Rank rank,
                int32_t num_mined, int32_t num_closure,
                int32_t num_candidates) {
  HeaderEntry& entry = header[rank];
  const int32_t header_len = num_mined + num_closure;
  if (miner.prefix_len + num_candidates < miner.limits.nmin_size) {
    return;
  }
  if (kGraph && miner.prefix_len > entry.support) {
    return;
  }
  int64_t num_listed = 0;  // ranks in the lists of the entry's nodes
  if (num_closure <= 0 && rank == num_mined - 1) {
    entry.closure_done = 1;  // nothing lies below the entry
  } else if (CheckClosure(miner, header, rank, entry.support, num_mined,
                          &num_listed) ||
             miner.failed) {
    return;  // a less frequent item is in every row: nothing here is closed
  }
  if (miner.prefix_len >= miner.limits.nmin_size) {
    ReportHeaderTids(miner, entry);
  }
  if (kGraph && miner.prefix_len >= entry.support) {
    return;  // the item side has caught up with the tid side
  }

  if (num_candidates > 1) {
    PlaceCandidates(miner, entry.support, SweepsRanksAbove(rank),
                    num_candidates);
  }
  if (num_candidates == 1) {
    const Candidate pair = miner.candidates[0];
    const Rank* const* rows = TopLevelRows(miner, header);
    PushItem(miner, pair.item);
    if ((!kGraph || miner.prefix_len <= pair.support) &&
        !CheckPairClosure(miner, entry.nodes, rows, pair.support, pair.rank,
                          header_len)) {
      Support found = CollectPairTids(miner, pair.rank, pair.support,
                                      entry.nodes, rows, miner.tid_buffer);
      ReportPattern(miner, found, miner.tid_buffer);
    }
    --miner.prefix_len;
  } else if (num_candidates >= 2) {
    const int32_t num_entries =
        TakeClosureEntries<kGraph>(miner, header, rank, header_len, num_listed);
    MineConditionalTree<kGraph>(miner, header, rank, num_candidates,
                                num_entries);
  }
}

// The sweep of VisitPrefixCounts, over the counts of ranks [0, `rank`):
// most are too low to matter to a visitor (on T10I4D100K at 2, three in
// four), so each block of eight is compared with `min_count` at once and
// only the ranks that reach it are visited, in order (figures:
// doc/design/recursion.md).
template <typename Visit>
inline void SweepPrefixCounts(int32_t* prefix_counts, Rank rank,
                              Support min_count, Visit& visit) {
  // At a support of one, counts of one matter too: the blocks would pass
  // over only zeros, and their loops mispredict more than the visits they
  // save (marvel 1 1: +1.1% instructions, +5.4% mispredicts).
  Rank r = 0;
  if (min_count > 1) {
    r = SweepReaching(prefix_counts, 0, rank, min_count, [&](Rank at) {
      visit(at, prefix_counts[at], std::true_type{});
    });
  }
  for (; r < rank; ++r) {
    visit(r, prefix_counts[r], std::true_type{});
    prefix_counts[r] = 0;
  }
}

// Hands `visit(rank, count, in_order)` each rank above the entry with the
// rows of the entry that hold it, and leaves `prefix_counts` all 0; ranks
// in fewer than `min_count` rows may be passed over. Few
// ranks above the entry are swept, in ascending order; many are not: then
// only the ranks on the entry's paths are counted and visited, in the order
// CountedRanks lists them. `in_order` is a std::bool_constant
// that tells which, so that each loop is made for its own case. With
// `record`, the entry's paths are kept there for its build.
template <typename Visit>
inline void VisitPrefixCounts(MiningContext& miner, const HeaderEntry* header,
                              Rank rank, Support min_count, PathRecord* record,
                              Visit visit) {
  int32_t* prefix_counts = miner.prefix_counts;
  Rank* counted = CountedRanks(miner);
  int32_t num_counted = 0;
  const bool sweep = SweepsRanksAbove(rank);
  // The top level's paths are read from its rows. A conditional tree's
  // are recorded as the walk meets them, so that its build reads them in
  // a row, where its own walk up the parents would wait on each step; they
  // are walked one after another, not in lanes (figures:
  // doc/design/conditional-trees.md).
  if (record != nullptr) {
    record->in_lanes = miner.tree_depth == 0;
  }
  const Rank* const* rows = TopLevelRows(miner, header);
  if (rows != nullptr) {
    num_counted =
        CountPrefixRows(header[rank].nodes, rows, miner.branch_rows_far,
                        prefix_counts, sweep ? nullptr : counted, record);
  } else {
    num_counted = CountPrefixPaths(header, rank, prefix_counts,
                                   sweep ? nullptr : counted, record);
  }
  if (sweep) {
    SweepPrefixCounts(prefix_counts, rank, min_count, visit);
  } else {
    for (int32_t c = 0; c < num_counted; ++c) {
      const Rank r = counted[c];
      visit(r, prefix_counts[r], std::false_type{});
      prefix_counts[r] = 0;
    }
  }
  AssertZeroed(prefix_counts, 0, rank);
}

// Pushes the `absorbed` ranks gathered in the room after the prefix, in any
// order, as their items in ascending rank order, as a pattern lists them.
// In graph mode a candidate counts only with more rows than the prefix has
// items at its rank: the items absorbed above it are now known, so those
// taken before are filtered here. Returns how many candidates are left.
template <bool kGraph>
int32_t PushAbsorbedRanks(MiningContext& miner, const HeaderEntry* header,
                          Rank rank, int32_t absorbed, int32_t num_candidates) {
  Rank* ranks = miner.prefix + miner.prefix_len;
  // Ranks in every row are met first on the first node's path, which a
  // walk up the parents reads from the lowest rank up: there they come
  // in descending order, and are reversed for the price of the test
  // (marvel 1 1 -1.4% instructions, -0.7% mispredicts; paired runs level).
  if (std::is_sorted(ranks, ranks + absorbed, std::greater<Rank>())) {
    std::reverse(ranks, ranks + absorbed);
  } else {
    SortRanks(miner.sort_flags, ranks, absorbed, rank);
  }
  if (kGraph) {
    int32_t kept = 0;
    for (int32_t l = 0; l < num_candidates; ++l) {
      // With k more rows than the prefix had items, a candidate needs fewer
      // than k absorbed ranks above it: the k-th lies below it. It had
      // more rows than those items, or the visit would not have taken it.
      const Candidate candidate = miner.candidates[l];
      const int32_t k = candidate.support - miner.prefix_len;
      if (k > absorbed || ranks[k - 1] > candidate.rank) {
        miner.candidates[kept++] = candidate;
      }
    }
    num_candidates = kept;
  }
  for (int32_t a = 0; a < absorbed; ++a) {
    ranks[a] = header[ranks[a]].item;
  }
  miner.prefix_len += absorbed;
  return num_candidates;
}

// The entry's rows lie in several nodes.
template <bool kGraph>
void MineSeveralNodes(MiningContext& miner, HeaderEntry* header, Rank rank,
                      int32_t num_mined, int32_t num_closure) {
  HeaderEntry& entry = header[rank];
  // Items in every row of the entry are absorbed; frequent ones become
  // extension candidates. Unless the ranks are swept, they come in no set
  // order, and the absorbed ones are put in order after.
  int32_t absorbed = 0;
  int32_t num_unordered = 0;
  int32_t num_candidates = 0;
  Rank* unordered = miner.prefix + miner.prefix_len;
  // Read once: the visit's stores could alias them (T10I4D100K at 2 and
  // marvel 1 1 -0.4% instructions; with the bar of the closure entries
  // read once too, marvel ran 0.98 of the time).
  const Support support = entry.support;
  const Support nmin_sup = miner.limits.nmin_sup;
  const int32_t prefix_len = miner.prefix_len;
  Candidate* candidates = miner.candidates;
  auto take = [&](Rank r, Support count, auto in_rank_order) {
    if (count == support) {
      if constexpr (in_rank_order) {
        PushItem(miner, header[r].item);
      } else {
        unordered[num_unordered++] = r;
      }
      ++absorbed;
      if (header[r].support == support) {
        header[r].active = 0;
      }
    } else if (count >= nmin_sup) {
      // In rank order, the items absorbed so far are in the prefix.
      const int32_t items = prefix_len + (in_rank_order ? absorbed : 0);
      if (!kGraph || count > items) {
        candidates[num_candidates++] = Candidate{header[r].item, r, count};
      }
    }
  };
  // A candidate needs fewer rows than the entry, and at least those
  // NeededRows asks for: with no more rows than that, none is found, no
  // tree is built, and the paths are not kept for one (on marvel 1 1 half
  // the steps up the parents are such entries'; figures and the variants
  // rejected: doc/design/recursion.md).
  const Support needed = NeededRows(kGraph, miner);
  PathRecord* record = &miner.path_record;
  if (support <= needed) {
    record->first = nullptr;
    record = nullptr;
  }
  // In graph mode a candidate needs more rows than the prefix has items: a
  // bar above one lets the sweep pass over more (marvel 1 1 -0.5%
  // instructions).
  VisitPrefixCounts(miner, header, rank, std::min(needed, support), record,
                    take);
  if (num_unordered > 0) {
    num_candidates = PushAbsorbedRanks<kGraph>(miner, header, rank,
                                               num_unordered, num_candidates);
  }
  MineBranch<kGraph>(miner, header, rank, num_mined, num_closure,
                     num_candidates);
  miner.prefix_len -= absorbed;
}

// One entry of a header that is still active: the pattern extended by the
// entry's item, and every pattern of the entry's branch.
template <bool kGraph>
void MineEntry(MiningContext& miner, HeaderEntry* header, Rank rank,
               int32_t num_mined, int32_t num_closure) {
  HeaderEntry& entry = header[rank];
  PushItem(miner, entry.item);
  if (entry.nodes == nullptr) {
    if (miner.prefix_len >= miner.limits.nmin_size &&
        (!kGraph || miner.prefix_len <= entry.support)) {
      ReportHeaderTids(miner, entry);
    }
  } else if (kGraph && miner.prefix_len > entry.support) {
    // The item side would outgrow the tid side.
  } else if (entry.nodes->next_same == nullptr) {
    MineSingleNode<kGraph>(miner, header, rank, num_mined);
  } else {
    MineSeveralNodes<kGraph>(miner, header, rank, num_mined, num_closure);
  }
  --miner.prefix_len;
}

// What mining the entry of `rank` leaves in the header for the entries
// after it: the items it absorbs with exactly its rows turn inactive. A
// piece that starts at a later rank replays the ranks before it this way,
// under the conditions MineEntry applies, reporting nothing.
template <bool kGraph>
void ReplayEntry(MiningContext& miner, HeaderEntry* header, Rank rank) {
  const HeaderEntry& entry = header[rank];
  if (entry.nodes == nullptr ||
      (kGraph && miner.prefix_len + 1 > entry.support)) {
    return;
  }
  if (entry.nodes->next_same == nullptr) {
    const FPNode* node = entry.nodes;
    if (node->count < miner.limits.nmin_sup) {
      return;
    }
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      if (header[up->item].support == node->count) {
        header[up->item].active = 0;
      }
    }
    return;
  }
  // No tree is built here: the paths are not recorded.
  VisitPrefixCounts(
      miner, header, rank, entry.support, nullptr,
      [&](Rank r, Support count, auto) {
        if (count == entry.support && header[r].support == entry.support) {
          header[r].active = 0;
        }
      });
}

// The first conditional tree of a branch cut into pieces: the ranks this
// miner mines, the one returned down to `*last`.
inline Rank ChoosePieceRanks(const MiningContext& miner, int32_t num_mined,
                             Rank* last) {
  const BranchPieces& pieces = miner.pieces;
  if (pieces.first < 0) {
    return num_mined - 1;
  }
  *last = pieces.last;
  return pieces.first;
}

template <bool kGraph>
void Enumerate(MiningContext& miner, HeaderEntry* header, int32_t num_mined,
               int32_t num_closure, int32_t min_rank) {
  ++miner.counters.num_mine_calls;
  Rank first_mined = num_mined - 1;
  const bool in_pieces =
      miner.tree_depth == 1 &&
      (miner.pieces.first >= 0 || miner.pieces.split != nullptr);
  if (in_pieces) [[unlikely]] {
    first_mined = ChoosePieceRanks(miner, num_mined, &min_rank);
  }
  for (Rank rank = num_mined - 1; rank >= min_rank; --rank) {
    if (MiningStopped(miner)) {
      return;
    }
    HeaderEntry& entry = header[rank];
    if (rank > first_mined) [[unlikely]] {
      if (entry.active != 0) {
        ReplayEntry<kGraph>(miner, header, rank);
      }
    } else {
      if (in_pieces) [[unlikely]] {
        BranchPieces& pieces = miner.pieces;
        if (pieces.quiet) {
          // The piece's own ranks: from here on it reports and counts.
          pieces.quiet = false;
          miner.counters = pieces.start_counters;
        }
        if (pieces.split != nullptr && rank > min_rank) {
          min_rank = pieces.split(pieces.split_state, pieces.top_rank, rank - 1,
                                  min_rank);
        }
      }
      if (entry.active != 0) {
        MineEntry<kGraph>(miner, header, rank, num_mined, num_closure);
      }
    }
    // So that each node of the next rank holds the tids of all its rows.
    if (rank > 0 && entry.nodes != nullptr && miner.tids_collected) {
      PushTidsToParents(miner.tid_nodes, entry.nodes);
    }
  }
}

}  // namespace

void MineTopEntry(MiningContext& miner, HeaderEntry* top_view, Rank rank,
                  int32_t num_frequent) {
  if (top_view[rank].active == 0) {
    return;
  }
  if (miner.limits.graph) {
    miner.branch_rank = rank;
    MineEntry<true>(miner, top_view, rank, num_frequent, 0);
  } else {
    MineEntry<false>(miner, top_view, rank, num_frequent, 0);
  }
}
