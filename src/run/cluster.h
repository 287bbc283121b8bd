// A command-line run that is one process of several mining one job (an MPI
// job): what the program asks of the layer that joins the processes. Every
// process reads the data and builds the same tree; the top-level pieces
// are handed out among them. The first process (rank 0) leads: it checks
// and stages the pattern file, prints, appends the summary line and
// decides the exit status; the others print nothing.
#ifndef DAZIZER_RUN_CLUSTER_H_
#define DAZIZER_RUN_CLUSTER_H_

#include <cstdint>
#include <string>

#include "dazizer/dazizer.h"
#include "parallel/parallel_mining.h"

// What the lead found before the run, for every process.
struct ClusterVerdict {
  bool go = false;        // the run takes place
  bool assemble = false;  // the pattern file gets the pieces of all
  bool in_place = false;  // it is written in place (a device or a pipe)
};

struct Cluster {
  int32_t rank = 0;
  int32_t size = 1;
  void* state = nullptr;
  // Hands the lead's verdict to every process.
  void (*share_verdict)(void* state, ClusterVerdict* verdict) = nullptr;
  // The handout of this process's run; with `part_dir` non-empty its
  // pieces go to a file of its own there. A process that cannot make the
  // file still takes part, as one that failed.
  const PieceHandout* (*begin)(void* state,
                               const std::string& part_dir) = nullptr;
  // Every process's result into the lead's `result`: summed counts, and
  // the first failure, naming its process. The others send theirs.
  void (*combine)(void* state, dazizer::Result* result) = nullptr;
};

#endif  // DAZIZER_RUN_CLUSTER_H_
