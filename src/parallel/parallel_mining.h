// Mining the top-level branches of one run with several workers. Each
// worker has a miner of its own (the first is the run's own); the
// top-level branches are handed out in the order one miner mines them, and
// once all have started, a branch still being mined hands the ranks of its
// first conditional tree that it has not reached to idle workers, as
// pieces. The pattern file receives every piece's patterns in the
// one-miner order, and the counters sum to those of one miner. Design:
// doc/design/parallel.md.
#ifndef DAZIZER_PARALLEL_PARALLEL_MINING_H_
#define DAZIZER_PARALLEL_PARALLEL_MINING_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "mine/mining_context.h"
#include "mine/mining_input.h"
#include "mine/mining_progress.h"
#include "output/pattern_writer.h"

// A run that is one process of several mining the same tree: the
// top-level pieces come from a handout shared by the processes, in the
// one-process order, and this process's pieces go, in that order, to a
// file of its own, from which they are put in place once all have ended.
struct PieceHandout {
  void* state = nullptr;
  // Mining starts with `count` top-level pieces, after `before` was
  // counted; `fingerprint` tells apart the trees of processes that read
  // other data.
  void (*start)(void* state, int32_t count, uint64_t fingerprint,
                const MiningCounters& before) = nullptr;
  // The next piece (an index in the one-process order, above the last
  // one) or -1 when none is left; `failed`: this process has failed, and
  // the others need mine no more. Called by one thread at a time.
  int32_t (*next)(void* state, bool failed) = nullptr;
  // Mining has ended, `failed` or not: piece i's bytes are those of
  // `file` from starts[i] to starts[i + 1] (none for the pieces of other
  // processes; -1 for `count`: the table is missing), and the pattern
  // file, where `into` has written so far, gets the pieces of every
  // process. False when writing `into` failed.
  bool (*finish)(void* state, const int64_t* starts, int32_t count, bool failed,
                 FILE* into) = nullptr;
  // Where this process's pieces go; none: where the run writes (the null
  // device, or nowhere when patterns are only counted).
  FILE* file = nullptr;
};

struct ParallelPlan {
  int32_t workers = 2;
  // The pattern file, every byte before the mining stage already handed to
  // its stream; none: patterns are only counted.
  PatternWriter* writer = nullptr;
  std::string spill_dir;   // where pieces waiting their turn may spill
  bool any_order = false;  // the file is the null device
  MiningProgress* progress = nullptr;  // where the run counts its branches
  int64_t held_bound = 0;              // bytes of waiting pieces kept in memory
  // Tests: ranks are handed on whenever some are left, not only to idle
  // workers, so that every run takes the paths of cut branches.
  bool split_eagerly = false;
  const PieceHandout* handout = nullptr;  // none: one process mines all
  // The workers write binary records (see record_sink.h) in place of the
  // pattern file's lines, with the tids or without them.
  bool records = false;
  bool record_tids = true;
  // Tests: at most this many threads can be made (0: no limit of its own).
  int32_t thread_limit = 0;
};

// What the further workers add to the run's figures.
struct ParallelFigures {
  double ledger_peak = 0;     // sum of the further workers' ledger peaks
  double ledger_current = 0;  // left booked by them: 0 when sound
  int64_t closure_bytes = 0;
  int32_t closure_page_slots = 0;
  int32_t node_pages = 0;  // node pages beyond the initial tree's
  bool pages_balanced = true;
  int spill_errno = 0;  // why a spill of a waiting piece failed, or 0
};

// Mines every top-level branch of `input`; `main` is the first worker, and
// gets every worker's counters and the first failure. Its sink is set
// aside while the workers write.
void MineInParallel(MiningContext& main, const MiningInput& input,
                    const ParallelPlan& plan, ParallelFigures* figures);

#endif  // DAZIZER_PARALLEL_PARALLEL_MINING_H_
