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
//
// The layer is built without exceptions, as the engine is: its storage is
// malloc'd with a null check (MpiAlloc), and memory running out during a
// run makes the process fail as any failure does, named at the end.
#ifndef DAZIZER_MPI_MPI_STATE_H_
#define DAZIZER_MPI_MPI_STATE_H_

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/memory_ledger.h"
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

// Tests: the MPI layer's allocation that brings this count to 0 fails, in
// the processes whose environment sets it.
inline constexpr char kMpiFailAllocationVariable[] =
    "DAZIZER_TEST_MPI_FAIL_ALLOCATION";

// What rank 0 found wrong with a process's share; named once the results
// are in, as building the message could itself fail while the run goes on.
enum class MpiFault : char {
  kNone,
  kOtherTree,      // it built another tree than rank 0
  kNotMined,       // a piece nobody mined (rank 0's, with unmined_piece)
  kFewerPieces,    // it reported fewer pieces than it mined
  kMorePieces,     // it reported more pieces than it mined
  kOwnPartUnread,  // rank 0 could not read its own part file
  kPartUnread,     // it could not read its part file
  kNoResult,       // its final message was not a result
};

// Rank 0's record of one process.
struct MpiPeer {
  // Its report: the ok flag, then the byte length of each piece it mined
  // (rank 0's own is state.report).
  int64_t* report = nullptr;
  int64_t length_count = 0;
  int64_t taken = 0;   // pieces of it assembled so far
  char report_ok = 0;  // 0: no report yet, 1: ok, 2: failed
  MpiFault fault = MpiFault::kNone;
};

struct MpiState {
  int rank = 0;
  int size = 1;
  PieceHandout handout;
  // The fault injection of kMpiFailAllocationVariable, through the
  // ledger's countdown; nothing is booked in it.
  MemoryLedger faults;
  bool out_of_memory = false;  // an allocation of the layer failed

  // This process's part file: its pieces, in order; unlinked. part_dir is
  // set once, before the run's job starts, and only names the failures.
  std::string part_dir;
  FILE* part = nullptr;
  bool part_unmade = false;  // the file could not be made
  bool part_failed = false;  // writing or reading it failed

  bool started = false;   // mining began
  bool reported = false;  // the report went to rank 0
  MiningCounters before;  // the counters when mining began
  int32_t count = -1;     // top-level pieces
  uint64_t fingerprint = 0;
  // The pieces this process got, in order: at most `count`, so the array
  // is made when mining starts and the handout never allocates.
  int32_t* mine = nullptr;
  int64_t mine_count = 0;
  // The report as sent: the ok flag, then the byte length of each piece
  // mined (length_count of them, none when it failed); room for `count`.
  int64_t* report = nullptr;
  int64_t length_count = 0;
  bool failed = false;  // this process failed while mining

  // A process's current batch.
  int64_t batch_next = 0;
  int64_t batch_end = 0;
  bool none_left = false;

  // Rank 0: the handout, shared by its server thread and its workers.
  std::mutex lock;
  int64_t next_index = 0;
  bool stop = false;                 // a process failed: hand out no more
  int32_t* owner = nullptr;          // per piece
  std::unique_ptr<MpiPeer[]> peers;  // per process
  int32_t unmined_piece = -1;
  pthread_t server{};
  bool serving = false;  // the server thread runs
};

// malloc through the tests' fault injection; none when memory has run
// out, which is then recorded as this process's failure.
inline void* MpiAlloc(MpiState& state, size_t bytes) {
  void* block = TryAlloc(state.faults, bytes);
  if (block == nullptr) {
    state.out_of_memory = true;
  }
  return block;
}

#endif  // DAZIZER_MPI_MPI_STATE_H_
