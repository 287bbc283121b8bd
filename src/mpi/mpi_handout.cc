// Rank 0's handout of the top-level pieces: batches taken under its lock,
// the server thread that answers the other processes, and each process's
// way to its next piece.
#include "mpi/mpi_handout.h"

#include <mpi.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "mine/mining_context.h"
#include "mpi/mpi_state.h"

namespace {

// A batch is a share of the pieces left, at most this many.
constexpr int64_t kMaxBatch = 1024;
constexpr int64_t kBatchShares = 4;  // per process

// Rank 0, with the lock held: the next batch for `rank`; none when all are
// handed out or the run stops.
bool TakeBatch(MpiState& state, int rank, int64_t* first, int64_t* end) {
  const int64_t left = state.count - state.next_index;
  if (state.stop || left <= 0) {
    return false;
  }
  const int64_t share =
      std::clamp(left / (kBatchShares * state.size), int64_t{1}, kMaxBatch);
  *first = state.next_index;
  *end = state.next_index + share;
  state.next_index = *end;
  std::fill(state.owner + *first, state.owner + *end, rank);
  return true;
}

// Rank 0's own workers take from the same handout, without messages.
int32_t LeadNext(MpiState& state, bool failed) {
  const std::lock_guard<std::mutex> guard(state.lock);
  if (failed) {
    state.failed = true;  // read by the server thread
    state.stop = true;
  }
  if (!state.stop && state.batch_next == state.batch_end &&
      !TakeBatch(state, 0, &state.batch_next, &state.batch_end)) {
    return -1;
  }
  if (state.stop) {
    return -1;
  }
  return static_cast<int32_t>(state.batch_next++);
}

int32_t ClientNext(MpiState& state, bool failed) {
  if (state.none_left) {
    return -1;
  }
  if (!failed && state.batch_next < state.batch_end) {
    return static_cast<int32_t>(state.batch_next++);
  }
  int64_t request[2] = {failed ? 1 : 0,
                        static_cast<int64_t>(state.fingerprint)};
  int64_t batch[2];
  MPI_Send(request, 2, MPI_INT64_T, 0, kRequest, MPI_COMM_WORLD);
  MPI_Recv(batch, 2, MPI_INT64_T, 0, kBatch, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  if (failed || batch[0] < 0) {
    state.none_left = true;
    return -1;
  }
  state.batch_next = batch[0] + 1;
  state.batch_end = batch[1];
  return static_cast<int32_t>(batch[0]);
}

}  // namespace

// A receive into a buffer too short takes the message all the same,
// truncated, and says so with MPI_ERR_TRUNCATE, which here is expected
// rather than fatal. The sender may be waiting for it to be taken.
void MpiDropMessage(const MPI_Status& status, MPI_Datatype type) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int64_t none = 0;
  MPI_Recv(&none, 0, type, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

namespace {

// Rank 0: a process's report into its record. Without room for it rank 0
// has failed, and the process's report counts as a failed one.
void TakeReport(MpiState& state, const MPI_Status& status) {
  const int from = status.MPI_SOURCE;
  int items = 0;
  MPI_Get_count(&status, MPI_INT64_T, &items);
  int64_t flag = 0;
  int64_t* report = &flag;
  if (items > 1) {
    report = static_cast<int64_t*>(
        MpiAlloc(state, static_cast<size_t>(items) * sizeof(int64_t)));
  }
  if (report == nullptr) {
    MpiDropMessage(status, MPI_INT64_T);
  } else {
    MPI_Recv(report, items, MPI_INT64_T, from, kReport, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
  const std::lock_guard<std::mutex> guard(state.lock);
  MpiPeer& peer = state.peers[from];
  if (report == nullptr) {
    // out_of_memory names rank 0's failure; state.failed is the workers'.
    state.stop = true;
    peer.report_ok = 2;
    return;
  }
  peer.report_ok = report[0] == 1 ? 1 : 2;
  if (items > 1) {
    peer.report = report;
    peer.length_count = items - 1;
  }
  if (report[0] != 1) {
    state.stop = true;
  }
}

void* Serve(void* raw) {
  MpiServe(*static_cast<MpiState*>(raw));
  return nullptr;
}

}  // namespace

// Rank 0: answers requests and takes reports until every other process has
// reported. Polls, so that its core is its workers' while nobody asks.
void MpiServe(MpiState& state) {
  int reports = 0;
  int pause_us = 1;
  while (reports < state.size - 1) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (arrived == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      pause_us = std::min(pause_us * 2, 200);
      continue;
    }
    pause_us = 1;
    const int from = status.MPI_SOURCE;
    if (status.MPI_TAG == kRequest) {
      int64_t request[2];
      MPI_Recv(request, 2, MPI_INT64_T, from, kRequest, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      int64_t batch[2] = {-1, -1};
      {
        const std::lock_guard<std::mutex> guard(state.lock);
        if (request[0] != 0) {
          state.stop = true;  // its final message tells why
        } else if (state.count < 0 ||
                   static_cast<uint64_t>(request[1]) != state.fingerprint) {
          // Without a tree of its own, rank 0 failed, or read other data.
          if (state.peers[from].fault == MpiFault::kNone && !state.failed) {
            state.peers[from].fault = MpiFault::kOtherTree;
          }
          state.stop = true;
        } else {
          TakeBatch(state, from, &batch[0], &batch[1]);
        }
      }
      MPI_Send(batch, 2, MPI_INT64_T, from, kBatch, MPI_COMM_WORLD);
    } else if (status.MPI_TAG == kReport) {
      TakeReport(state, status);
      ++reports;
    } else {
      // Nothing else is sent to rank 0 before the reports are in.
      MpiDropMessage(status, MPI_BYTE);
    }
  }
}

int32_t MpiNextPiece(void* raw, bool failed) {
  auto& state = *static_cast<MpiState*>(raw);
  // state.failed is written only here and before mining, both on this
  // thread's side of the handout's one-call-at-a-time rule.
  if (state.part_unmade || state.failed) {
    failed = true;
  }
  if (failed && state.rank != 0) {
    state.failed = true;
  }
  const int32_t index =
      state.rank == 0 ? LeadNext(state, failed) : ClientNext(state, failed);
  if (index >= 0) {
    state.mine[state.mine_count++] = index;
  }
  return index;
}

void MpiStartMining(void* raw, int32_t count, uint64_t fingerprint,
                    const MiningCounters& before) {
  auto& state = *static_cast<MpiState*>(raw);
  state.started = true;
  state.count = count;
  state.fingerprint = fingerprint;
  state.before = before;
  // Every piece this process can get has its room now, so that the
  // handout allocates nothing; memory running out here fails the process
  // before it takes a piece.
  const auto pieces = static_cast<size_t>(std::max(count, 0));
  state.mine = static_cast<int32_t*>(MpiAlloc(state, pieces * sizeof(int32_t)));
  state.report =
      static_cast<int64_t*>(MpiAlloc(state, (pieces + 1) * sizeof(int64_t)));
  if (state.rank == 0) {
    {
      const std::lock_guard<std::mutex> guard(state.lock);
      state.owner =
          static_cast<int32_t*>(MpiAlloc(state, pieces * sizeof(int32_t)));
      if (state.owner != nullptr) {
        std::fill(state.owner, state.owner + pieces, -1);
      }
      if (state.out_of_memory) {
        state.failed = true;
        state.stop = true;
      }
    }
    // Without a thread of its own (none can be made), rank 0 answers once
    // its own mining is over: the others wait, and the outputs are the same.
    state.serving = state.size > 1 &&
                    pthread_create(&state.server, nullptr, Serve, &state) == 0;
  } else if (state.out_of_memory) {
    state.failed = true;
  }
}
