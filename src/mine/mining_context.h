// A miner: everything one worker changes while it mines branches of
// shared, read-only rows. The current pattern, the work arrays, the
// three pools, the tid links and the counters are the miner's own, so
// several miners can work on the same rows at once.
#ifndef DAZIZER_MINE_MINING_CONTEXT_H_
#define DAZIZER_MINE_MINING_CONTEXT_H_

#include <atomic>
#include <cstdint>

#include "base/memory_ledger.h"
#include "base/types.h"
#include "mine/branch_layout.h"
#include "mine/mining_counters.h"
#include "output/pattern_sink.h"
#include "tree/closure_store.h"
#include "tree/grouped_build.h"
#include "tree/header_pool.h"
#include "tree/node_pool.h"
#include "tree/tree_build.h"
#include "tree/tree_records.h"

// The thresholds as the miner applies them. For graphs `nmin_sup` is the
// larger of the two given, so the tid side of a biclique is never the
// smaller.
struct Thresholds {
  int32_t nmin_sup = 0;   // rows (tids) a pattern needs
  int32_t nmin_size = 0;  // items a pattern needs
  bool graph = false;     // bicliques rather than closed itemsets
};

// Why a miner stopped.
enum class MinerFailure : uint8_t {
  kNone,
  kOutOfMemory,
  kSink,  // the sink refused a pattern
  // The tree holds other rows than the counts say: the data file changed
  // between the passes.
  kInconsistentSupport,  // "Error: inconsistent support"
  kLengthAndSupport,     // "Error with length and support", then the above
  kStopped,              // the caller's stop flag was raised
};

// How a miner takes part in a top-level branch cut into pieces. A piece is
// a run of ranks of the branch's first conditional tree: the branch's lead
// mines the top of the branch and that tree from its first rank on. Before
// each rank of that tree, a piece with ranks left may hand the rest to
// other miners through `split`. Every piece builds the same first tree,
// replays the ranks before its own (their effect on the header alone), and
// reports and counts only from its own ranks on.
struct BranchPieces {
  // The ranks a piece mines, `first` down to `last`; -1: the lead, or all.
  Rank first = -1;
  Rank last = -1;
  // Offers the ranks `first` down to `last` of the branch of `top_rank` to
  // other miners; returns the last rank the caller still mines (`last`
  // when nothing was handed on). None: the piece is mined whole.
  Rank (*split)(void* state, Rank top_rank, Rank first, Rank last) = nullptr;
  void* split_state = nullptr;
  Rank top_rank = 0;
  // A piece before its ranks: nothing is reported, and the counters go back
  // to `start_counters` when they are reached.
  bool quiet = false;
  MiningCounters start_counters;
};

// Ranks above or below an entry are swept one by one while they number at
// most this; beyond it the entry reads only the ranks on its paths or in
// its closure lists. Sweeping every rank for every entry makes a wide top
// level quadratic (youtube at 1 1 has 120,000 ranks), while on narrow
// headers the sweep is the cheaper (chess, 75 ranks, runs 3% fewer
// instructions with it). Rejected for the ranks above an entry: a limit of
// 64 (marvel 1 1 +9.6% instructions, T10I4D100K at 2 +0.1%) or 128
// (marvel +5.9%, T10I4D100K -0.4%); timed, 32, 64 and 128 read 0.99,
// 1.01 and 1.06 of the time on marvel (11 pairs each, within the noise).
inline constexpr int32_t kSweepLimit = 256;

// The ranks above an entry are swept.
inline bool SweepsRanksAbove(Rank rank) { return rank <= kSweepLimit; }

// The ranks below an entry, up to the header's end, are swept.
inline bool SweepsRanksBelow(Rank rank, int32_t header_len) {
  return header_len - rank <= kSweepLimit;
}

// A node of the top-level branch being set up, as read from the layout:
// where its tids were put, and its row in the miner's block.
struct BranchNodeRead {
  int32_t tids_at;
  const Rank* row;
  LaidOutNode node;
};

struct MiningContext {
  Thresholds limits;
  PatternSink sink;
  const Rank* item_rank = nullptr;  // shared: item id -> top-level rank

  // The current pattern.
  ItemId* prefix = nullptr;  // item ids in the order added; a row's length
  int32_t prefix_len = 0;
  int32_t prefix_capacity = 0;
  int32_t base_len = 0;         // items of every row, first in `prefix`
  Rank branch_rank = 0;         // graphs: top-level rank of the branch mined
  Tid* tid_buffer = nullptr;    // tids of the pattern being reported
  int32_t tid_buffer_size = 0;  // entries: the largest frequent support

  // Work arrays, one entry per top-level rank unless noted; each has one
  // use, and the invariant it keeps between uses.
  Rank* path_ranks = nullptr;  // the path being built; a row's length
  // One node's closing ranks, or the ranks of its chain; a row's length.
  Rank* closing_ranks = nullptr;
  uint8_t* sort_flags = nullptr;     // counting-sort flags; all 0
  int32_t* prefix_counts = nullptr;  // rows of an entry holding each rank
                                     // above it; all 0 between entries
  int32_t* rank_map = nullptr;       // rank -> conditional rank; all -1
  FPNode** top_slots = nullptr;      // see PathScratch; all none
  // A row of ranks with two uses in turn, by the names below: the ranks
  // with a prefix count, when many (CountedRanks); then the ranks of the
  // closure entries, from their gathering until the conditional tree is
  // built (ClosureEntryRanks), before the deeper levels count again.
  Rank* rank_list = nullptr;
  Candidate* candidates = nullptr;  // candidates of a conditional header
  // Rows of an entry holding each rank listed below it, summed from the
  // closure lists; all 0 between entries.
  Support* closure_sums = nullptr;
  // One Support per rank, all 0 between uses, lent to three uses by the
  // names below, none outliving the call it serves: the counts below one
  // node of a closure check (SubtreeSums), the marks of the ranks the lists
  // of a check's nodes share (ShareMarks), and the bucket starts of a
  // counting sort of candidates (BucketStarts). Each leaves it zero.
  Support* zeroed_sums = nullptr;
  PathRecord path_record;  // the paths of the entry being mined
  // Keys of the candidates when many are sorted, and room for the sort's
  // scratch after them: grown as needed, beside the booked storage.
  uint64_t* candidate_keys = nullptr;
  int64_t candidate_key_capacity = 0;
  GroupScratch group_scratch;  // for the grouped builds of large lists
  int32_t num_ranks = 0;       // entries of the per-rank arrays

  // Pools, rewound level by level.
  NodePool nodes;
  HeaderPool headers;
  ClosureStore closures;

  // The tid links of the branch mined: its rows, relinked into segments as
  // the conditional trees are built. `tid_capacity` is the largest support.
  TidNode* tid_nodes = nullptr;
  int32_t tid_capacity = 0;
  // Off when no pattern's tids are ever collected: every segment then
  // stays empty, and none is pushed to its parents.
  bool tids_collected = true;

  // Top-level branches: this miner's view of the top-level header (the
  // shared one with this miner's flags) and a copy of each node of the
  // branch's rank, in node-link order, over the shared rows `layout`.
  const BranchLayout* layout = nullptr;
  HeaderEntry* top_view = nullptr;
  FPNode* branch_nodes = nullptr;
  int32_t branch_node_capacity = 0;
  // Per copy, its node as read from the layout (its first row's place,
  // and its depth), and the ranks of that row, from the top of the tree:
  // its path, the copy's own rank, and what lies below. The rows are
  // copied into `branch_row_ranks` while it has room, so that the branch's
  // walks read one block rather than rows all over the layout, and are
  // else read where they lie.
  LaidOutNode* branch_laid_out = nullptr;
  const Rank** branch_rows = nullptr;
  Rank* branch_row_ranks = nullptr;
  int64_t branch_row_capacity = 0;
  // The branch's rows outgrow a core's cache: its walks read them ahead.
  bool branch_rows_far = false;
  // The nodes of the branch as read from the layout, in its order, and
  // their tids; `branch_order` sorts them into node-link order (and has
  // room for the sort's scratch).
  BranchNodeRead* branch_listed = nullptr;
  uint64_t* branch_order = nullptr;
  Tid* branch_tids = nullptr;  // `tid_capacity` entries

  // Conditional trees above the one being mined; 0 at the top level.
  int32_t tree_depth = 0;
  BranchPieces pieces;

  MemoryLedger* ledger = nullptr;  // where this miner's storage is booked
  // The caller's stop flag, read at every entry; none: the run goes on.
  const std::atomic<bool>* stop = nullptr;
  MiningCounters counters;
  // Sticky: a reservation, the sink or the tree failed. Mining stops at the
  // next entry, and nothing more is reported.
  bool failed = false;
  MinerFailure failure = MinerFailure::kNone;  // the first reason
};

// The uses of the shared scratch arrays (see the fields).
inline Support* SubtreeSums(MiningContext& miner) { return miner.zeroed_sums; }
inline Support* ShareMarks(MiningContext& miner) { return miner.zeroed_sums; }
inline int32_t* BucketStarts(MiningContext& miner) { return miner.zeroed_sums; }
inline Rank* CountedRanks(MiningContext& miner) { return miner.rank_list; }
inline Rank* ClosureEntryRanks(MiningContext& miner) { return miner.rank_list; }

// Mining has to stop: a reservation or the sink failed.
// Records the first reason the miner stops for.
inline void FailMiner(MiningContext& miner, MinerFailure failure) {
  if (!miner.failed) {
    miner.failed = true;
    miner.failure = failure;
  }
}

inline void FailOutOfMemory(MiningContext& miner) {
  FailMiner(miner, MinerFailure::kOutOfMemory);
}

inline bool MiningStopped(MiningContext& miner) {
  if (!miner.failed && (miner.nodes.failed || miner.closures.failed)) {
    FailOutOfMemory(miner);
  }
  if (miner.stop != nullptr && !miner.failed &&
      miner.stop->load(std::memory_order_relaxed)) [[unlikely]] {
    FailMiner(miner, MinerFailure::kStopped);
  }
  return miner.failed;
}

// The pattern part of a miner: `prefix` for rows of `max_row_len` - 1
// values. False when memory has run out.
bool StartMiner(MiningContext& miner, MemoryLedger& ledger,
                const Thresholds& limits, const PatternSink& sink,
                int32_t max_row_len);
// The buffers to report patterns of up to `largest_support` tids.
bool ReservePatternBuffers(MiningContext& miner, int32_t largest_support);
// The closure-check arrays and store for `num_ranks` top-level ranks.
bool ReserveClosureArrays(MiningContext& miner, int32_t num_ranks);
// The rest of the work arrays and the header pool.
bool ReserveRecursionArrays(MiningContext& miner);
// The node pool, continuing `initial` (the pages booked for the initial
// tree), and the view of the top-level header.
bool ReserveBranchStorage(MiningContext& miner, const NodePool& initial,
                          const HeaderEntry* top_header,
                          const uint8_t* absorbed);
// Gives back everything; returns false when the node pool's pages did not
// balance. `closure_bytes` and `node_pages` receive the pools' figures.
bool ReleaseMiner(MiningContext& miner, int64_t* closure_bytes,
                  int32_t* node_pages);

#endif  // DAZIZER_MINE_MINING_CONTEXT_H_
