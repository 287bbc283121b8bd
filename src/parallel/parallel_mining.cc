// A piece is a top-level branch (its lead) or a run of ranks of a
// branch's first conditional tree. Top-level pieces are started in output
// order; a piece that hands ranks on inserts the chunks of the new pieces
// right after its own, so the chunk list is always the one-miner order.
#include "parallel/parallel_mining.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "mine/top_branch.h"
#include "output/record_sink.h"
#include "parallel/ordered_output.h"
#include "parallel/rank_shares.h"
#include "parallel/rows_fingerprint.h"
#include "threads/task_scheduler.h"
#include "tree/closure_store.h"
#include "tree/node_pool.h"

namespace {

struct ParallelRun;

struct Piece {
  ParallelRun* run;
  Rank top_rank;
  // Ranks of the branch's first conditional tree, `first` down to `last`;
  // -1: the lead of the branch.
  Rank first;
  Rank last;
  OutputChunk* chunk;
};

// The pieces one lead handed on, freed at the end of the run.
struct PieceBlock {
  PieceBlock* next;
  Piece* pieces;
  OutputChunk* chunks;
};

struct Worker {
  ParallelRun* run = nullptr;
  int32_t index = 0;
  MiningContext* miner = nullptr;  // the run's own for worker 0, else `own`
  MiningContext own;
  MemoryLedger ledger;
  PatternWriter* writer = nullptr;  // none when patterns are only counted
  OutputChunk* chunk = nullptr;     // of the piece being mined
  bool started = false;
  int64_t patterns_counted = 0;  // of the miner's, in the run's progress
};

struct ParallelRun {
  const MiningInput* input;
  const ParallelPlan* plan;
  Worker* workers;
  Piece* top_pieces;  // the branches to mine, in output order
  OutputChunk* top_chunks;
  // Pieces being mined or waiting for a worker, and top-level pieces
  // started: a worker is idle when the first is below the number of
  // workers once the second has reached `top_to_start`.
  std::atomic<int32_t> busy{0};
  std::atomic<TaskPool*> pool{nullptr};
  std::atomic<int32_t> top_started{0};
  int32_t num_top = 0;
  // The top-level pieces this process starts: all of them, or, when they
  // are handed out among processes, as many as it got once none is left.
  std::atomic<int32_t> top_to_start{0};
  // Handed-out pieces: the first top-level piece not yet taken or passed
  // over, the pieces taken, and whether a piece ended with its miner
  // failed.
  int32_t next_top = 0;
  int32_t top_taken = 0;
  std::atomic<bool> any_failed{false};
  OrderedOutput output;
  std::mutex blocks_lock;
  PieceBlock* blocks = nullptr;
};

bool TakeForChunk(void* state, const char* bytes, int64_t length) {
  auto& worker = *static_cast<Worker*>(state);
  return WriteChunkBytes(worker.run->output, worker.chunk, worker.index, bytes,
                         length);
}

// The worker's miner and writer, on its first piece; false when memory has
// run out.
bool StartWorker(Worker& worker) {
  if (worker.started) {
    return !worker.miner->failed;
  }
  worker.started = true;
  ParallelRun& run = *worker.run;
  if (run.plan->writer != nullptr) {
    worker.writer = OpenBufferWriter(BufferTarget{TakeForChunk, &worker},
                                     *run.plan->writer);
    if (worker.writer == nullptr) {
      FailOutOfMemory(*worker.miner);
      return false;
    }
  }
  PatternSink sink = CountingSink();
  if (worker.writer != nullptr) {
    sink = run.plan->records ? RecordSink(worker.writer, run.plan->record_tids)
                             : FileSink(worker.writer);
  }
  if (worker.miner == &worker.own) {
    if (!StartBranchMiner(worker.own, worker.ledger, *run.input, sink)) {
      FailOutOfMemory(worker.own);
      return false;
    }
    // A further worker's largest tree often ends early in its first slab,
    // which in huge pages it would hold whole (doc/design/memory.md).
    worker.own.nodes.plain_slabs = 1;
  }
  worker.miner->sink = sink;
  return true;
}

void RunPiece(Piece& piece, int32_t thread);
void FinishPiece(ParallelRun& run, Worker& worker, const Piece& piece);

// A handed piece was counted busy when it was handed on.
void RunHandedPiece(void* arg, int32_t thread) {
  RunPiece(*static_cast<Piece*>(arg), thread);
}

// Every piece replays the ranks before its own and mines the branch's top
// again, so ranks are handed on only to workers that have nothing else to
// do: once every top-level branch has started, a running piece shares the
// ranks it has left with the idle workers, keeping an equal share.
Rank SplitBranch(void* state, Rank top_rank, Rank first, Rank last) {
  auto& worker = *static_cast<Worker*>(state);
  ParallelRun& run = *worker.run;
  const bool eager = run.plan->split_eagerly;
  if (!eager && run.top_started.load(std::memory_order_relaxed) <
                    run.top_to_start.load(std::memory_order_relaxed)) {
    return last;
  }
  const int32_t idle =
      eager ? run.plan->workers
            : run.plan->workers - run.busy.load(std::memory_order_relaxed);
  const RankShares shares = ShareRanks(first, last, idle);
  const int32_t count = shares.count;
  if (count <= 0) {
    return last;
  }
  auto* block = static_cast<PieceBlock*>(std::malloc(sizeof(PieceBlock)));
  auto* pieces = static_cast<Piece*>(
      std::malloc(static_cast<size_t>(count) * sizeof(Piece)));
  auto* chunks = static_cast<OutputChunk*>(
      std::malloc(static_cast<size_t>(count) * sizeof(OutputChunk)));
  if (block == nullptr || pieces == nullptr || chunks == nullptr) {
    std::free(block);
    std::free(pieces);
    std::free(chunks);
    return last;  // the caller mines its ranks itself
  }
  for (int32_t c = 0; c < count; ++c) {
    chunks[c] = OutputChunk{};
    const RankRun handed = HandedRun(shares, last, c);
    pieces[c] = Piece{&run, top_rank, handed.from, handed.to, &chunks[c]};
  }
  *block = PieceBlock{nullptr, pieces, chunks};
  {
    const std::lock_guard<std::mutex> guard(run.blocks_lock);
    block->next = run.blocks;
    run.blocks = block;
  }
  if (run.plan->writer != nullptr) {
    InsertChunks(run.output, worker.chunk, chunks, count);
  }
  run.busy.fetch_add(count, std::memory_order_relaxed);
  for (int32_t c = 0; c < count; ++c) {
    if (!AddTask(run.pool.load(), RunHandedPiece, &pieces[c])) {
      // The scheduler's memory ran out: these pieces never run, and the
      // run fails; their chunks end empty, so none waits on them.
      for (int32_t left = c; left < count; ++left) {
        if (run.plan->writer != nullptr) {
          FinishChunk(run.output, &chunks[left], worker.index, "", 0);
        }
        run.busy.fetch_sub(1, std::memory_order_relaxed);
      }
      FailOutOfMemory(*worker.miner);
      break;
    }
  }
  return shares.kept_last;
}

void RunPiece(Piece& piece, int32_t thread) {
  ParallelRun& run = *piece.run;
  Worker& worker = run.workers[thread];
  worker.chunk = piece.chunk;
  MiningContext& miner = *worker.miner;
  if (StartWorker(worker)) {
    BranchPieces& pieces = miner.pieces;
    pieces = BranchPieces{};
    pieces.top_rank = piece.top_rank;
    pieces.first = piece.first;
    pieces.last = piece.last;
    pieces.split = SplitBranch;
    pieces.split_state = &worker;
    if (piece.first < 0) {
      MineTopBranch(miner, *run.input, piece.top_rank);
    } else {
      pieces.quiet = true;
      pieces.start_counters = miner.counters;
      // The branch's top is the lead's to keep: its lists go again.
      const PoolMark mark = SavePoolMark(miner.nodes, miner.closures);
      MineTopBranch(miner, *run.input, piece.top_rank);
      RewindToPoolMark(miner.nodes, miner.closures, mark);
      if (pieces.quiet) {
        miner.counters = pieces.start_counters;  // its ranks never came
      }
    }
    pieces = BranchPieces{};
  }
  FinishPiece(run, worker, piece);
  if (miner.failed) {
    run.any_failed.store(true, std::memory_order_relaxed);
  }
  // A worker's counters only grow from piece to piece: what it reported
  // since its last piece is this one's.
  const int64_t patterns = miner.counters.num_bipartites;
  if (piece.first < 0) {
    CountBranchDone(*run.input, patterns - worker.patterns_counted);
  } else if (run.input->progress != nullptr) {
    run.input->progress->patterns.fetch_add(patterns - worker.patterns_counted,
                                            std::memory_order_relaxed);
  }
  worker.patterns_counted = patterns;
  run.busy.fetch_sub(1, std::memory_order_relaxed);
}

void FinishPiece(ParallelRun& run, Worker& worker, const Piece& piece) {
  MiningContext& miner = *worker.miner;
  if (run.plan->writer == nullptr) {
    return;
  }
  // A worker that could not start still ends its chunk, so the ones after
  // it are written out (the run fails all the same).
  const char* bytes = worker.writer != nullptr ? worker.writer->buffer : "";
  const int64_t length = worker.writer != nullptr ? worker.writer->used : 0;
  if (!FinishChunk(run.output, piece.chunk, worker.index, bytes, length)) {
    FailMiner(miner, MinerFailure::kSink);
  }
  if (worker.writer != nullptr) {
    worker.writer->used = 0;
  }
}

void RunTopPiece(void* state, int32_t index, int32_t thread, TaskPool* pool) {
  auto& run = *static_cast<ParallelRun*>(state);
  run.pool.store(pool);  // the same pool for every piece
  run.busy.fetch_add(1, std::memory_order_relaxed);
  run.top_started.fetch_add(1, std::memory_order_relaxed);
  RunPiece(run.top_pieces[index], thread);
}

// The next top-level piece this process mines, from the handout. The
// chunks of the pieces passed over, which other processes mine, end empty
// here; once none is left, so do all the rest.
int32_t NextHandedOut(void* state) {
  auto& run = *static_cast<ParallelRun*>(state);
  const PieceHandout& handout = *run.plan->handout;
  int32_t index = handout.next(handout.state,
                               run.any_failed.load(std::memory_order_relaxed));
  if (index < run.next_top || index >= run.num_top) {
    index = -1;
  }
  const int32_t passed_to = index < 0 ? run.num_top : index;
  if (run.plan->writer != nullptr) {
    for (int32_t i = run.next_top; i < passed_to; ++i) {
      FinishChunk(run.output, &run.top_chunks[i], 0, "", 0);
    }
  }
  run.next_top = index < 0 ? run.num_top : index + 1;
  if (index < 0) {
    run.top_to_start.store(run.top_taken, std::memory_order_relaxed);
  } else {
    ++run.top_taken;
  }
  return index;
}

// What tells the trees of two processes apart: the thresholds, the
// top-level header, the pieces and the rows.
uint64_t TreeFingerprint(const MiningInput& input, int32_t count) {
  uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](int64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= static_cast<uint64_t>(value >> (8 * byte)) & 0xff;
      hash *= 1099511628211ULL;
    }
  };
  mix(count);
  mix(input.num_frequent);
  mix(input.min_rank);
  mix(input.limits.nmin_sup);
  mix(input.limits.nmin_size);
  for (Rank r = 0; r < input.num_frequent; ++r) {
    mix(input.top_header[r].item);
    mix(input.top_header[r].support);
  }
  mix(static_cast<int64_t>(RowsFingerprint(input)));
  return hash;
}

// Mines the pieces the handout gives this process, and puts every
// process's in place.
void MineHandedOut(ParallelRun& run, MiningContext& main, int32_t count) {
  const PieceHandout& handout = *run.plan->handout;
  run.top_to_start.store(INT32_MAX, std::memory_order_relaxed);
  handout.start(handout.state, count, TreeFingerprint(*run.input, count),
                main.counters);
  OrderedTasks tasks{RunTopPiece, &run, count};
  tasks.next = NextHandedOut;
  tasks.thread_limit = run.plan->thread_limit;
  if (!RunOrderedTasks(run.plan->workers, tasks)) {
    FailOutOfMemory(main);
  }
}

// Gives back the further workers' storage and adds their figures.
void FinishWorkers(ParallelRun& run, MiningContext& main,
                   ParallelFigures* figures) {
  const int32_t initial_pages = NodePoolPages(*run.input->initial_pool);
  for (int32_t w = 0; w < run.plan->workers; ++w) {
    Worker& worker = run.workers[w];
    if (worker.writer != nullptr) {
      worker.writer->used = 0;  // every piece handed its bytes on
      CloseWriter(worker.writer);
      worker.writer = nullptr;
    }
    if (worker.miner == &main || !worker.started) {
      continue;
    }
    AddCounters(main.counters, worker.own.counters);
    if (worker.own.failed) {
      FailMiner(main, worker.own.failure);
    }
    int64_t closure_bytes = 0;
    int32_t node_pages = 0;
    figures->closure_page_slots += worker.own.closures.page_slots;
    if (!ReleaseMiner(worker.own, &closure_bytes, &node_pages)) {
      figures->pages_balanced = false;
    }
    figures->closure_bytes += closure_bytes;
    figures->node_pages += std::max(0, node_pages - initial_pages);
    figures->ledger_peak += worker.ledger.mem_peak;
    figures->ledger_current += worker.ledger.mem_current;
  }
}

// Tells the handout where this process's pieces lie in its file; every
// process calls it once it has started, whatever happened since.
void FinishHandedOut(ParallelRun& run, MiningContext& main, int32_t count,
                     int64_t written) {
  const PieceHandout& handout = *run.plan->handout;
  auto* starts = static_cast<int64_t*>(
      std::malloc((static_cast<size_t>(count) + 1) * sizeof(int64_t)));
  if (starts == nullptr) {
    FailOutOfMemory(main);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      starts[i] = run.plan->writer != nullptr ? run.top_chunks[i].start : 0;
    }
    starts[count] = run.plan->writer != nullptr ? written : 0;
  }
  FILE* into = run.plan->writer != nullptr ? run.plan->writer->file : nullptr;
  // Without the table the process still takes part, as one that failed.
  if (!handout.finish(handout.state, starts, starts == nullptr ? -1 : count,
                      main.failed, into)) {
    FailMiner(main, MinerFailure::kSink);
  }
  std::free(starts);
}

// The run's arrays: the workers, and the top-level pieces and their
// chunks for at most `most` branches, with the ordered output over them
// when patterns are written; false when memory has run out.
bool StartRun(ParallelRun& run, const MiningInput& input,
              const ParallelPlan& plan, int32_t most) {
  run.input = &input;
  run.plan = &plan;
  run.workers = new (std::nothrow) Worker[static_cast<size_t>(plan.workers)];
  run.top_pieces = static_cast<Piece*>(
      std::malloc(static_cast<size_t>(most) * sizeof(Piece)));
  run.top_chunks = static_cast<OutputChunk*>(
      std::malloc(static_cast<size_t>(most) * sizeof(OutputChunk)));
  // Handed-out pieces go to a file of the process's own, in order.
  FILE* const pieces_file =
      plan.handout != nullptr && plan.handout->file != nullptr
          ? plan.handout->file
          : (plan.writer != nullptr ? plan.writer->file : nullptr);
  const bool ready =
      run.workers != nullptr && run.top_pieces != nullptr &&
      run.top_chunks != nullptr &&
      (plan.writer == nullptr ||
       StartOrderedOutput(run.output, pieces_file,
                          most > 0 ? &run.top_chunks[0] : nullptr, plan.workers,
                          plan.spill_dir, plan.held_bound));
  run.output.any_order = plan.any_order && (plan.handout == nullptr ||
                                            plan.handout->file == nullptr);
  return ready;
}

// A piece for each top-level branch to mine, in output order, its chunk
// linked after the one before; returns how many.
int32_t ListTopPieces(ParallelRun& run) {
  const MiningInput& input = *run.input;
  int32_t count = 0;
  for (Rank rank = input.num_frequent - 1; rank >= input.min_rank; --rank) {
    // Absorbed branches are never mined, so they need no piece.
    if (input.absorbed[rank] == 0) {
      run.top_chunks[count] = OutputChunk{};
      run.top_pieces[count] = Piece{&run, rank, -1, -1, &run.top_chunks[count]};
      if (count > 0) {
        run.top_chunks[count - 1].next = &run.top_chunks[count];
      }
      ++count;
    }
  }
  if (count == 0) {
    run.output.head = nullptr;
  }
  return count;
}

// Worker 0 mines with `main`, the others with miners of their own.
void WireWorkers(ParallelRun& run, MiningContext& main) {
  for (int32_t w = 0; w < run.plan->workers; ++w) {
    run.workers[w].run = &run;
    run.workers[w].index = w;
    run.workers[w].miner = w == 0 ? &main : &run.workers[w].own;
    // Tests: every worker's reservations fail as the run's would.
    run.workers[w].ledger.fail_countdown = main.ledger->fail_countdown;
  }
  run.workers[0].patterns_counted = main.counters.num_bipartites;
}

// Gives back the pieces handed on and the run's arrays.
void FreeRun(ParallelRun& run) {
  for (PieceBlock* block = run.blocks; block != nullptr;) {
    PieceBlock* next = block->next;
    std::free(block->pieces);
    std::free(block->chunks);
    std::free(block);
    block = next;
  }
  std::free(run.top_pieces);
  std::free(run.top_chunks);
  delete[] run.workers;
}

}  // namespace

void MineInParallel(MiningContext& main, const MiningInput& input,
                    const ParallelPlan& plan, ParallelFigures* figures) {
  *figures = ParallelFigures{};
  ParallelRun run;
  int32_t count = 0;
  const bool ready = StartRun(run, input, plan,
                              std::max(0, input.num_frequent - input.min_rank));
  if (!ready) {
    FailOutOfMemory(main);
  } else {
    count = ListTopPieces(run);
    WireWorkers(run, main);
    const PatternSink main_sink = main.sink;
    run.num_top = count;
    run.top_to_start.store(count, std::memory_order_relaxed);
    if (input.progress != nullptr) {
      input.progress->branches_total.store(count);
    }
    ++main.counters.num_mine_calls;  // the top level
    if (plan.handout != nullptr) {
      MineHandedOut(run, main, count);
    } else {
      OrderedTasks tasks{RunTopPiece, &run, count};
      tasks.thread_limit = plan.thread_limit;
      if (!RunOrderedTasks(plan.workers, tasks)) {
        FailOutOfMemory(main);
      }
    }
    main.sink = main_sink;
    FinishWorkers(run, main, figures);
  }
  const int64_t written = run.output.written;
  figures->spill_errno = run.output.spill_errno;
  if (plan.writer != nullptr && !FinishOrderedOutput(run.output)) {
    FailMiner(main, MinerFailure::kSink);
  }
  if (ready && plan.handout != nullptr) {
    FinishHandedOut(run, main, count, written);
  }
  FreeRun(run);
}
