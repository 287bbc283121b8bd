// The mining stage runs when two or more ids are frequent: it builds the
// top-level header and lays out the rows for its branches (shared and
// read-only from then on), lets the miner mine every branch, and gives
// back every piece of storage it reserved.
#ifndef DAZIZER_RUN_MINING_STAGE_H_
#define DAZIZER_RUN_MINING_STAGE_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "dazizer/dazizer.h"
#include "input/count_passes.h"
#include "input/far_ids.h"
#include "input/transaction_reader.h"
#include "mine/mining_context.h"
#include "mine/mining_input.h"
#include "mine/top_branch.h"
#include "parallel/parallel_mining.h"
#include "tree/node_pool.h"

// What the driver's classification hands to the mining stage.
struct Classification {
  int32_t* counts = nullptr;  // support per id; 0 for base and dropped ids
  int64_t counts_len = 0;     // entries of `counts`
  // The ids behind the dense indexes of `counts`, the rows' values and the
  // item ranks; none when each index is its id.
  const FarIds* far_ids = nullptr;
  Support largest_support = 0;  // of the frequent ids
  Support smallest_support = 0;
  int32_t num_frequent = 0;
};

// The stage's figures for the run summary.
struct StageFigures {
  int64_t tree_bytes_built = 0;  // node pages of the initial tree
  int64_t tree_bytes_final = 0;  // node pages after mining
  int32_t closure_page_slots = 0;
  int64_t closure_bytes = 0;
  bool pages_balanced = true;  // every node page allocated was freed
  // Booked by the further workers of a parallel run, beside the run's own
  // ledger: the sum of their peaks, and what they left booked.
  double worker_ledger_peak = 0;
  double worker_ledger_current = 0;
  int32_t extra_node_pages = 0;  // theirs, beyond the initial tree's
  int spill_errno = 0;           // why a spill of a waiting piece failed, or 0
  // The stage's part of the run's stage times: rows, layout, its share of
  // the setup, and mining.
  dazizer::StageSeconds seconds;
};

// Splits the ids into base items (in every row, appended to the miner's
// `prefix` as ids, which sets its `base_len`), dropped ids (below
// `nmin_sup`, their counts set to 0) and frequent ids; returns the dense
// index of the last frequent id.
ItemId ClassifyIds(const CountFigures& figures, Support nmin_sup,
                   Classification& classes, MiningContext& miner);

// The shared storage of the stage: reserved, built, then only read.
struct SharedTree {
  HeaderEntry* header = nullptr;
  Rank* item_rank = nullptr;
  TidNode* tid_nodes = nullptr;
  uint8_t* absorbed = nullptr;
  BranchLayout layout;
  NodePool pool;  // the pages booked for a tree of the laid-out rows
  // The most ranks a miner copies of one branch (see BranchLayout).
  int64_t max_copied_ranks = kMaxCopiedRanks;
  LayoutWorkers layout_workers;  // the run's, for the layout
};

// Builds the top-level header and lays out the rows with the help of
// `miner` (the first miner, which has its pattern and report buffers and
// gets the rest of its storage here), releasing `counts`, and describes
// them in `input`. False when the build or a reservation failed: the
// reader's error tells which. Adds the times of its stages to `seconds`,
// if given.
bool BuildSharedTree(TransactionReader& reader, const CountFigures& figures,
                     Classification& classes, MiningContext& miner,
                     SharedTree& shared, MiningInput& input,
                     dazizer::StageSeconds* seconds = nullptr);
void ReleaseSharedTree(MemoryLedger& ledger, SharedTree& shared,
                       int32_t num_frequent, const CountFigures& figures);

// Releases `counts`. The miner has its pattern and report buffers; the
// stage reserves the rest of its storage and gives it back. A failure of
// the build or of the miner is left in the reader's error or the miner's
// `failed`.
// With `plan.workers` above 1 or a handout (and a miner whose sink is the
// pattern file of `plan.writer`, or counts only), the branches are mined
// by that many workers.
void RunMiningStage(TransactionReader& reader, const CountFigures& figures,
                    Classification& classes, MiningContext& miner,
                    const ParallelPlan& plan, StageFigures* stage);

#endif  // DAZIZER_RUN_MINING_STAGE_H_
