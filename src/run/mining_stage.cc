#include "run/mining_stage.h"

#include <algorithm>
#include <cstdlib>

#include "mine/mining_input.h"
#include "mine/top_branch.h"
#include "parallel/absorbed_in_parallel.h"
#include "run/initial_rows.h"
#include "run/stage_clock.h"
#include "tree/held_rows.h"
#include "tree/node_pool.h"

namespace {

// Support descending, then item id descending: a total order.
bool HeaderEntryGoesFirst(const HeaderEntry& a, const HeaderEntry& b) {
  if (a.support != b.support) {
    return a.support > b.support;
  }
  // Ids are distinct, so no two entries tie and std::sort, which is not stable, still gives one
  // fixed order.
  return a.item > b.item;
}

// The frequent ids in ascending order, then sorted into ranks. The items
// are dense indexes still: they order as the ids behind them do.
int32_t FillTopHeader(HeaderEntry* header, const Classification& classes,
                      const CountFigures& figures, const Thresholds& limits) {
  int32_t num_frequent = 0;
  for (ItemId id = 0; id < figures.num_items; ++id) {
    // ClassifyIds left counts to the frequent ids alone.
    const Support support = classes.counts[id];
    if (support != 0) {
      header[num_frequent++] =
          HeaderEntry{id, support, nullptr, kNoTid, kNoTid, 0, 1};
    }
  }
  // Graph mode keeps vertex order when every support is the same.
  bool sort =
      !limits.graph || classes.largest_support > classes.smallest_support;
  if (sort) {
    std::sort(header, header + num_frequent, HeaderEntryGoesFirst);
  }
  return num_frequent;
}

// Tids are collected for a sink that takes them, and for graphs, whose
// square bicliques are told apart by their tids.
bool RowsCollected(const MiningContext& miner) {
  return SinkNeedsTids(miner.sink) || miner.limits.graph;
}

}  // namespace

void ReleaseSharedTree(MemoryLedger& ledger, SharedTree& shared, int32_t n,
                       const CountFigures& figures) {
  ReleaseBookedPages(shared.pool);
  ReleaseArray(ledger, shared.tid_nodes, figures.num_rows, kBytesPerTidNode);
  ReleaseArray(ledger, shared.item_rank, figures.num_items, kBytesPerInt);
  ReleaseArray(ledger, shared.header, n, kBytesPerHeaderEntry);
  std::free(shared.absorbed);
  FreeBranchLayout(&shared.layout);
  shared.absorbed = nullptr;
}

namespace {

// Reads the rows and lays them out; books the pages a tree of them would
// take. False when memory or the reader failed. Adds the reading's and the
// layout's times to `seconds`, and the booking's to its setup.
bool LayOutInitialRows(TransactionReader& reader, const CountedRows& counted,
                       MiningContext& miner, SharedTree& shared, int32_t n,
                       dazizer::StageSeconds& seconds) {
  MemoryLedger& ledger = *miner.ledger;
  const PathScratch scratch{miner.path_ranks, miner.sort_flags};
  HeldRows held;
  const StageTime read_from = StageNow();
  const bool read = ReadInitialRows(reader, counted, scratch, shared.header, n,
                                    shared.tid_nodes, &held) &&
                    reader.error == ReadError::kNone;
  const StageTime read_to = StageNow();
  seconds.rows += StageSecondsBetween(read_from, read_to);
  const bool laid_out =
      read && LayOutRows(held, n, shared.max_copied_ranks, ledger,
                         &shared.layout, shared.layout_workers);
  ReleaseHeldRows(held);
  const StageTime laid_to = StageNow();
  seconds.layout += StageSecondsBetween(read_to, laid_to);
  if (!laid_out) {
    return false;
  }
  // A layout made lists its nodes (the analyzer cannot see into it).
  // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
  BookNodePages(shared.pool, ledger, shared.layout.first_node[n]);
  seconds.setup += StageSecondsBetween(laid_to, StageNow());
  return true;
}

}  // namespace

bool BuildSharedTree(TransactionReader& reader, const CountFigures& figures,
                     Classification& classes, MiningContext& miner,
                     SharedTree& shared, MiningInput& input,
                     dazizer::StageSeconds* seconds) {
  dazizer::StageSeconds unused;
  dazizer::StageSeconds& times = seconds != nullptr ? *seconds : unused;
  StageTime setup_from = StageNow();
  MemoryLedger& ledger = *miner.ledger;
  const int32_t n = classes.num_frequent;
  if (!ReserveClosureArrays(miner, n)) {
    return false;
  }
  shared.header = ReserveArray<HeaderEntry>(ledger, n, kBytesPerHeaderEntry);
  if (shared.header == nullptr) {
    return false;
  }
  FillTopHeader(shared.header, classes, figures, miner.limits);
  ReleaseArray(ledger, classes.counts, classes.counts_len, kBytesPerInt);

  shared.item_rank =
      ReserveArray<Rank>(ledger, figures.num_items, kBytesPerInt);
  if (shared.item_rank == nullptr || !ReserveRecursionArrays(miner)) {
    return false;
  }
  std::fill(shared.item_rank, shared.item_rank + figures.num_items, -1);
  // Ranks are found by the rows' values, dense indexes; the patterns name
  // the ids behind them.
  for (Rank r = 0; r < n; ++r) {
    shared.item_rank[shared.header[r].item] = r;
    if (classes.far_ids != nullptr) {
      shared.header[r].item =
          OriginalId(*classes.far_ids, shared.header[r].item);
    }
  }
  shared.tid_nodes =
      ReserveArray<TidNode>(ledger, figures.num_rows, kBytesPerTidNode);
  // Beside the booked storage: the branches' view of the tree.
  shared.absorbed = static_cast<uint8_t*>(TryAlloc(ledger, n));
  if (shared.tid_nodes == nullptr || shared.absorbed == nullptr) {
    return false;
  }

  const CountedRows counted{figures.num_rows,
                            figures.num_items,
                            figures.max_row_len,
                            miner.limits.nmin_size,
                            miner.limits.nmin_size - miner.prefix_len,
                            shared.item_rank};
  times.setup += StageSecondsBetween(setup_from, StageNow());
  if (!LayOutInitialRows(reader, counted, miner, shared, n, times)) {
    return false;
  }
  setup_from = StageNow();
  // Lower ranks cannot reach `nmin_size` items.
  const Rank min_rank =
      std::max(0, miner.limits.nmin_size - miner.base_len - 1);
  const AbsorbRules rules{miner.base_len, miner.limits.nmin_sup, min_rank,
                          miner.limits.graph};
  // On the library's failure the marks are found on this thread all the
  // same.
  FindAbsorbedRanksWithWorkers(shared.header, n, shared.layout, rules,
                               shared.layout_workers, shared.absorbed);
  miner.item_rank = shared.item_rank;
  miner.layout = &shared.layout;
  input.limits = miner.limits;
  input.base_items = miner.prefix;
  input.base_len = miner.base_len;
  input.max_row_len = figures.max_row_len;
  input.largest_support = classes.largest_support;
  input.item_rank = shared.item_rank;
  input.initial_pool = &shared.pool;
  input.num_frequent = n;
  input.min_rank = min_rank;
  input.top_header = shared.header;
  input.tid_nodes = shared.tid_nodes;
  input.layout = &shared.layout;
  input.collects_tids = RowsCollected(miner);
  miner.tids_collected = input.collects_tids;
  input.absorbed = shared.absorbed;
  const bool reserved =
      ReserveBranchStorage(miner, shared.pool, shared.header, shared.absorbed);
  times.setup += StageSecondsBetween(setup_from, StageNow());
  return reserved;
}

ItemId ClassifyIds(const CountFigures& figures, Support nmin_sup,
                   Classification& classes, MiningContext& miner) {
  ItemId last_frequent = 0;
  classes.largest_support = 0;
  // Frequent supports lie below the row count, so the first one found replaces this start value.
  classes.smallest_support = figures.num_rows;
  classes.num_frequent = 0;
  miner.prefix_len = 0;
  for (ItemId id = 0; id < figures.num_items; ++id) {
    Support support = classes.counts[id];
    // Tested before the threshold, so an id found in every row is a base item even when there are
    // fewer rows than nmin_sup.
    if (support == figures.num_rows) {
      miner.prefix[miner.prefix_len++] =
          classes.far_ids == nullptr ? id : OriginalId(*classes.far_ids, id);
      classes.counts[id] = 0;
    } else if (support < nmin_sup) {
      classes.counts[id] = 0;
    } else {
      ++classes.num_frequent;
      last_frequent = id;
      classes.largest_support = std::max(classes.largest_support, support);
      classes.smallest_support = std::min(classes.smallest_support, support);
    }
  }
  miner.base_len = miner.prefix_len;
  // This is 0 both when id 0 is the last frequent one and when there is none; num_frequent tells
  // the two apart.
  return last_frequent;
}

namespace {

// The ledger's peak is the whole run's: the run's own miner beside the sum
// of the further workers' peaks.
void MineWithWorkers(MiningContext& miner, const MiningInput& input,
                     const ParallelPlan& plan, StageFigures* stage) {
  MemoryLedger& ledger = *miner.ledger;
  const double peak_before = ledger.mem_peak;
  const double current_before = ledger.mem_current;
  ledger.mem_peak = current_before;
  ParallelFigures added;
  MineInParallel(miner, input, plan, &added);
  ledger.mem_peak = std::max(peak_before, ledger.mem_peak + added.ledger_peak);
  stage->worker_ledger_peak = added.ledger_peak;
  stage->worker_ledger_current = added.ledger_current;
  stage->closure_bytes += added.closure_bytes;
  stage->closure_page_slots += added.closure_page_slots;
  stage->extra_node_pages = added.node_pages;
  stage->pages_balanced = stage->pages_balanced && added.pages_balanced;
  stage->spill_errno = added.spill_errno;
}

}  // namespace

void RunMiningStage(TransactionReader& reader, const CountFigures& figures,
                    Classification& classes, MiningContext& miner,
                    const ParallelPlan& plan, StageFigures* stage) {
  SharedTree shared;
  shared.layout_workers.workers = plan.workers;
  shared.layout_workers.thread_limit = plan.thread_limit;
  MiningInput input;
  if (BuildSharedTree(reader, figures, classes, miner, shared, input,
                      &stage->seconds)) {
    input.progress = plan.progress;
    input.stop = miner.stop;
    const StageTime mine_from = StageNow();
    if (plan.workers > 1 || plan.handout != nullptr) {
      MineWithWorkers(miner, input, plan, stage);
    } else {
      MineTopLevel(miner, input);
    }
    stage->seconds.mine += StageSecondsBetween(mine_from, StageNow());
  } else if (reader.error == ReadError::kNone) {
    FailOutOfMemory(miner);
  }
  if (shared.pool.ledger != nullptr) {
    stage->tree_bytes_built = NodePageBytes(shared.pool.page_count);
  }
  stage->closure_page_slots += miner.closures.page_slots;
  int64_t closure_bytes = 0;
  int32_t node_pages = 0;
  if (!ReleaseMiner(miner, &closure_bytes, &node_pages)) {
    stage->pages_balanced = false;
  }
  stage->closure_bytes += closure_bytes;
  stage->tree_bytes_final =
      NodePageBytes((node_pages > 0 ? node_pages : shared.pool.page_count) +
                    stage->extra_node_pages);
  ReleaseSharedTree(*miner.ledger, shared, classes.num_frequent, figures);
  // Counts the header could not take over are still the stage's to free.
  ReleaseArray(*miner.ledger, classes.counts, classes.counts_len, kBytesPerInt);
}
