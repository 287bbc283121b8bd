// The state of one process of the MPI cluster, shared by the parts of the
// layer (internal to src/mpi): the message tags and the process's record.
//
// The messages, all between rank 0 and one other process:
//   request  (failed, fingerprint)  ->  batch (first, end; -1: none left)
//   report   (ok, then the byte length of each piece the process mined)
//   pull     (bytes)                ->  data blocks, or data-failed
//   end                                 (no more pulls)
//   final    (the process's result, its counts since the tree was built)
// A process that fails stops asking and says so; rank 0 then hands out no
// more, so the others end soon, and nothing is assembled.
#ifndef DAZIZER_MPI_MPI_STATE_H_
#define DAZIZER_MPI_MPI_STATE_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mine/mining_context.h"
#include "parallel/parallel_mining.h"

enum MpiTag : int {
  kRequest = 1,
  kBatch,
  kReport,
  kPull,
  kData,
  kDataFailed,
  kEnd,
  kFinal,
};

struct MpiState {
  int rank = 0;
  int size = 1;
  PieceHandout handout;

  // This process's part file: its pieces, in order; unlinked.
  std::string part_dir;
  FILE* part = nullptr;
  bool part_unmade = false;  // the file could not be made
  bool part_failed = false;  // writing or reading it failed

  bool started = false;   // mining began
  bool reported = false;  // the report went to rank 0
  MiningCounters before;  // the counters when mining began
  int32_t count = -1;     // top-level pieces
  uint64_t fingerprint = 0;
  std::vector<int32_t> mine;  // the pieces this process got, in order
  std::vector<int64_t> lengths;
  bool failed = false;  // this process failed while mining

  // A process's current batch.
  int64_t batch_next = 0;
  int64_t batch_end = 0;
  bool none_left = false;

  // Rank 0: the handout, shared by its server thread and its workers.
  std::mutex lock;
  int64_t next_index = 0;
  bool stop = false;           // a process failed: hand out no more
  std::vector<int32_t> owner;  // per piece
  std::vector<std::vector<int64_t>> piece_lengths;  // per process
  std::vector<char> report_ok;                      // per process
  std::vector<std::string> seen;  // failures rank 0 saw in a process
  std::thread server;
};

inline std::string ProcessName(const MpiState& state, int rank) {
  return "process " + std::to_string(rank) + " of " +
         std::to_string(state.size);
}

#endif  // DAZIZER_MPI_MPI_STATE_H_
