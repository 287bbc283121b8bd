// The messages, all between rank 0 and one other process:
//   request  (failed, fingerprint)  ->  batch (first, end; -1: none left)
//   report   (ok, then the byte length of each piece the process mined)
//   pull     (bytes)                ->  data blocks, or data-failed
//   end                                 (no more pulls)
//   final    (the process's result, its counts since the tree was built)
// A process that fails stops asking and says so; rank 0 then hands out no
// more, so the others end soon, and nothing is assembled.
#include "mpi/mpi_cluster.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mine/mining_context.h"

namespace {

enum Tag : int {
  kRequest = 1,
  kBatch,
  kReport,
  kPull,
  kData,
  kDataFailed,
  kEnd,
  kFinal,
};

// Bytes of one data message.
constexpr int64_t kBlockBytes = int64_t{4} << 20;
// A batch is a share of the pieces left, at most this many.
constexpr int64_t kMaxBatch = 1024;
constexpr int64_t kBatchShares = 4;  // per process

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

std::string ProcessName(const MpiState& state, int rank) {
  return "process " + std::to_string(rank) + " of " +
         std::to_string(state.size);
}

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
  std::fill(state.owner.begin() + *first, state.owner.begin() + *end, rank);
  return true;
}

// Rank 0: answers requests and takes reports until every other process has
// reported. Polls, so that its core is its workers' while nobody asks.
void Serve(MpiState& state) {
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
          if (state.seen[from].empty() && !state.failed) {
            state.seen[from] = "Error: " + ProcessName(state, from) +
                               " built another tree than process 0: the "
                               "processes read different data";
          }
          state.stop = true;
        } else {
          TakeBatch(state, from, &batch[0], &batch[1]);
        }
      }
      MPI_Send(batch, 2, MPI_INT64_T, from, kBatch, MPI_COMM_WORLD);
    } else if (status.MPI_TAG == kReport) {
      int items = 0;
      MPI_Get_count(&status, MPI_INT64_T, &items);
      std::vector<int64_t> report(static_cast<size_t>(std::max(items, 1)), 0);
      MPI_Recv(report.data(), items, MPI_INT64_T, from, kReport, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      const std::lock_guard<std::mutex> guard(state.lock);
      state.report_ok[from] = report[0] == 1 ? 1 : 2;
      if (items > 1) {
        state.piece_lengths[from].assign(report.begin() + 1, report.end());
      }
      if (report[0] != 1) {
        state.stop = true;
      }
      ++reports;
    } else {
      // Nothing else is sent to rank 0 before the reports are in.
      int bytes = 0;
      MPI_Get_count(&status, MPI_BYTE, &bytes);
      std::vector<char> dropped(static_cast<size_t>(std::max(bytes, 1)));
      MPI_Recv(dropped.data(), bytes, MPI_BYTE, from, status.MPI_TAG,
               MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }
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

int32_t NextPiece(void* raw, bool failed) {
  auto& state = *static_cast<MpiState*>(raw);
  if (state.part_unmade) {
    failed = true;
  }
  if (failed && state.rank != 0) {
    state.failed = true;
  }
  const int32_t index =
      state.rank == 0 ? LeadNext(state, failed) : ClientNext(state, failed);
  if (index >= 0) {
    state.mine.push_back(index);
  }
  return index;
}

void StartMining(void* raw, int32_t count, uint64_t fingerprint,
                 const MiningCounters& before) {
  auto& state = *static_cast<MpiState*>(raw);
  state.started = true;
  state.count = count;
  state.fingerprint = fingerprint;
  state.before = before;
  if (state.rank == 0) {
    {
      const std::lock_guard<std::mutex> guard(state.lock);
      state.owner.assign(static_cast<size_t>(count), -1);
    }
    if (state.size > 1) {
      state.server = std::thread(Serve, std::ref(state));
    }
  }
}

bool ReadAt(int fd, char* bytes, int64_t length, int64_t offset) {
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, static_cast<size_t>(length), offset);
    if (got <= 0) {
      return false;
    }
    bytes += got;
    length -= got;
    offset += got;
  }
  return true;
}

// A process other than rank 0 sends the bytes of its part file, in order,
// as rank 0 asks for them, until rank 0 says it is done.
void ServePulls(MpiState& state) {
  std::vector<char> block;
  int64_t offset = 0;
  for (;;) {
    int64_t wanted = 0;
    MPI_Status status;
    MPI_Recv(&wanted, 1, MPI_INT64_T, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG != kPull) {
      return;
    }
    block.resize(static_cast<size_t>(std::min(wanted, kBlockBytes)));
    while (wanted > 0) {
      const int64_t length = std::min(wanted, kBlockBytes);
      if (state.part == nullptr ||
          !ReadAt(fileno(state.part), block.data(), length, offset)) {
        MPI_Send(nullptr, 0, MPI_BYTE, 0, kDataFailed, MPI_COMM_WORLD);
        break;
      }
      MPI_Send(block.data(), static_cast<int>(length), MPI_BYTE, 0, kData,
               MPI_COMM_WORLD);
      offset += length;
      wanted -= length;
    }
  }
}

// Rank 0: the pieces of every process, in order, into `into`. False when
// writing `into` failed; a process that could not send its bytes is
// recorded as failed.
bool Assemble(MpiState& state, FILE* into) {
  std::vector<size_t> taken(static_cast<size_t>(state.size), 0);
  std::vector<char> block(static_cast<size_t>(kBlockBytes));
  int64_t own_offset = 0;
  int32_t i = 0;
  while (i < state.count) {
    const int owner = state.owner[static_cast<size_t>(i)];
    if (owner < 0) {
      state.seen[0] = "Error: piece " + std::to_string(i) + " was not mined";
      return true;
    }
    const std::vector<int64_t>& lengths = state.piece_lengths[owner];
    int64_t bytes = 0;
    for (; i < state.count && state.owner[static_cast<size_t>(i)] == owner;
         ++i) {
      if (taken[owner] == lengths.size()) {
        state.seen[owner] = "Error: " + ProcessName(state, owner) +
                            " reported fewer pieces than it mined";
        return true;
      }
      bytes += lengths[taken[owner]++];
    }
    if (owner == 0) {
      while (bytes > 0) {
        const int64_t length = std::min(bytes, kBlockBytes);
        if (!ReadAt(fileno(state.part), block.data(), length, own_offset)) {
          state.seen[0] =
              "Error: cannot read the part file in " + state.part_dir;
          return true;
        }
        if (std::fwrite(block.data(), 1, static_cast<size_t>(length), into) !=
            static_cast<size_t>(length)) {
          return false;
        }
        own_offset += length;
        bytes -= length;
      }
      continue;
    }
    if (bytes == 0) {
      continue;
    }
    MPI_Send(&bytes, 1, MPI_INT64_T, owner, kPull, MPI_COMM_WORLD);
    while (bytes > 0) {
      MPI_Status status;
      MPI_Recv(block.data(), static_cast<int>(kBlockBytes), MPI_BYTE, owner,
               MPI_ANY_TAG, MPI_COMM_WORLD, &status);
      if (status.MPI_TAG != kData) {
        state.seen[owner] = "Error: " + ProcessName(state, owner) +
                            " cannot read its part file";
        return true;
      }
      int got = 0;
      MPI_Get_count(&status, MPI_BYTE, &got);
      if (std::fwrite(block.data(), 1, static_cast<size_t>(got), into) !=
          static_cast<size_t>(got)) {
        // The owner still sends what was asked; take it before ending.
        bytes -= got;
        while (bytes > 0) {
          MPI_Recv(block.data(), static_cast<int>(kBlockBytes), MPI_BYTE, owner,
                   MPI_ANY_TAG, MPI_COMM_WORLD, &status);
          MPI_Get_count(&status, MPI_BYTE, &got);
          bytes = status.MPI_TAG == kData ? bytes - got : 0;
        }
        return false;
      }
      bytes -= got;
    }
  }
  for (int r = 0; r < state.size; ++r) {
    if (taken[r] != state.piece_lengths[r].size()) {
      state.seen[r] = "Error: " + ProcessName(state, r) +
                      " reported more pieces than it mined";
    }
  }
  return true;
}

bool AllReportedOk(const MpiState& state) {
  if (state.failed || state.part_failed) {
    return false;
  }
  for (int r = 0; r < state.size; ++r) {
    if (!state.seen[r].empty() || (r > 0 && state.report_ok[r] != 1)) {
      return false;
    }
  }
  return true;
}

// Rank 0 once its own mining is over: waits for every report, puts the
// pieces in place, and lets the others go.
bool LeadConcludes(MpiState& state, FILE* into) {
  if (state.server.joinable()) {
    state.server.join();
  } else if (state.size > 1) {
    Serve(state);
  }
  bool written = true;
  if (AllReportedOk(state) && state.part != nullptr && into != nullptr) {
    written = Assemble(state, into);
  }
  int64_t done = 0;
  for (int r = 1; r < state.size; ++r) {
    MPI_Send(&done, 1, MPI_INT64_T, r, kEnd, MPI_COMM_WORLD);
  }
  return written;
}

// A process other than rank 0 once its mining is over: reports, then
// sends its bytes as rank 0 asks.
void ClientConcludes(MpiState& state, bool ok) {
  std::vector<int64_t> report;
  report.reserve(state.lengths.size() + 1);
  report.push_back(ok ? 1 : 0);
  report.insert(report.end(), state.lengths.begin(), state.lengths.end());
  MPI_Send(report.data(), static_cast<int>(report.size()), MPI_INT64_T, 0,
           kReport, MPI_COMM_WORLD);
  ServePulls(state);
}

bool FinishMining(void* raw, const int64_t* starts, int32_t count, bool failed,
                  FILE* into) {
  auto& state = *static_cast<MpiState*>(raw);
  state.reported = true;
  if (state.part != nullptr && std::fflush(state.part) != 0) {
    state.part_failed = true;
  }
  if (failed || count < 0 || state.part_unmade) {
    state.failed = true;
  } else {
    state.lengths.reserve(state.mine.size());
    for (const int32_t piece : state.mine) {
      state.lengths.push_back(starts[piece + 1] - starts[piece]);
    }
  }
  if (state.rank == 0) {
    state.piece_lengths[0] = state.lengths;
    return LeadConcludes(state, into);
  }
  ClientConcludes(state, !state.failed && !state.part_failed);
  return true;
}

// The part file, unlinked as soon as it is made, with the ending signals
// held in between, so that no end of the run leaves it behind.
void MakePartFile(MpiState& state) {
  std::string path = state.part_dir + "/.dazizer-part-XXXXXX";
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&held, signal_number);
  }
  sigprocmask(SIG_BLOCK, &held, &before);
  const int fd = mkstemp(path.data());
  if (fd >= 0) {
    unlink(path.c_str());
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  state.part = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (state.part == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    state.part_unmade = true;
  }
}

const PieceHandout* Begin(void* raw, const std::string& part_dir) {
  auto& state = *static_cast<MpiState*>(raw);
  state.part_dir = part_dir;
  if (!part_dir.empty()) {
    MakePartFile(state);
  }
  state.handout.state = &state;
  state.handout.start = StartMining;
  state.handout.next = NextPiece;
  state.handout.finish = FinishMining;
  state.handout.file = state.part;
  return &state.handout;
}

void ShareVerdict(void* raw, ClusterVerdict* verdict) {
  (void)raw;
  int flags[3] = {verdict->go ? 1 : 0, verdict->assemble ? 1 : 0,
                  verdict->in_place ? 1 : 0};
  MPI_Bcast(flags, 3, MPI_INT, 0, MPI_COMM_WORLD);
  verdict->go = flags[0] != 0;
  verdict->assemble = flags[1] != 0;
  verdict->in_place = flags[2] != 0;
}

// A result as bytes: the figures, then the error and the notices, each
// ended by a zero byte.
constexpr int kIntegerFigures = 9;
constexpr int kRealFigures = 3;

std::string Pack(const dazizer::Result& result) {
  const dazizer::Statistics& s = result.stats;
  const int64_t integers[kIntegerFigures] = {
      s.num_closed,       s.num_bipartites,     s.max_pattern_len,
      s.num_mine_calls,   s.num_closure_checks, s.num_closure_nodes,
      s.tree_bytes_final, s.closure_page_slots, s.closure_bytes};
  const double reals[kRealFigures] = {s.closure_seconds, s.mem_peak,
                                      s.mem_current};
  std::string bytes(reinterpret_cast<const char*>(integers), sizeof integers);
  bytes.append(reinterpret_cast<const char*>(reals), sizeof reals);
  bytes.append(result.error);
  bytes.push_back('\0');
  for (const std::string& notice : result.notices) {
    bytes.append(notice);
    bytes.push_back('\0');
  }
  return bytes;
}

bool Unpack(const std::string& bytes, dazizer::Result* result) {
  int64_t integers[kIntegerFigures];
  double reals[kRealFigures];
  const size_t fixed = sizeof integers + sizeof reals;
  if (bytes.size() <= fixed) {
    return false;
  }
  std::memcpy(integers, bytes.data(), sizeof integers);
  std::memcpy(reals, bytes.data() + sizeof integers, sizeof reals);
  dazizer::Statistics& s = result->stats;
  s.num_closed = integers[0];
  s.num_bipartites = integers[1];
  s.max_pattern_len = static_cast<int32_t>(integers[2]);
  s.num_mine_calls = integers[3];
  s.num_closure_checks = integers[4];
  s.num_closure_nodes = integers[5];
  s.tree_bytes_final = integers[6];
  s.closure_page_slots = static_cast<int32_t>(integers[7]);
  s.closure_bytes = integers[8];
  s.closure_seconds = reals[0];
  s.mem_peak = reals[1];
  s.mem_current = reals[2];
  size_t at = fixed;
  size_t end = bytes.find('\0', at);
  result->error = bytes.substr(at, end - at);
  for (at = end + 1; at < bytes.size(); at = end + 1) {
    end = bytes.find('\0', at);
    result->notices.push_back(bytes.substr(at, end - at));
  }
  return true;
}

// What a process other than rank 0 adds: only what it mined, as every
// process counted the tree's build and what came before it.
void KeepOwnShare(const MpiState& state, dazizer::Statistics* s) {
  const MiningCounters& before = state.before;
  if (!state.started) {
    s->num_closed = 0;
    s->num_bipartites = 0;
    s->num_mine_calls = 0;
    s->num_closure_checks = 0;
    s->num_closure_nodes = 0;
    s->closure_seconds = 0;
    return;
  }
  s->num_closed -= before.num_closed;
  s->num_bipartites -= before.num_bipartites;
  s->num_mine_calls -= before.num_mine_calls;
  s->num_closure_checks -= before.num_closure_checks;
  s->num_closure_nodes -= before.num_closure_nodes;
  s->closure_seconds -= before.closure_seconds;
}

void AddShare(const dazizer::Statistics& from, dazizer::Statistics* into) {
  into->num_closed += from.num_closed;
  into->num_bipartites += from.num_bipartites;
  into->max_pattern_len = std::max(into->max_pattern_len, from.max_pattern_len);
  into->num_mine_calls += from.num_mine_calls;
  into->num_closure_checks += from.num_closure_checks;
  into->num_closure_nodes += from.num_closure_nodes;
  into->closure_seconds += from.closure_seconds;
  into->closure_page_slots += from.closure_page_slots;
  into->closure_bytes += from.closure_bytes;
  into->mem_peak += from.mem_peak;
  into->mem_current += from.mem_current;
}

// A failure of the process's part file, in its terms: the run's own
// message names the pattern file.
void NameOwnFailure(const MpiState& state, dazizer::Result* result) {
  if (state.part_unmade) {
    result->error = "Error: cannot make a part file in " + state.part_dir;
  } else if (state.part != nullptr &&
             (state.part_failed ||
              (!result->ok() && std::ferror(state.part) != 0))) {
    result->error = "Error: cannot write a part file in " + state.part_dir;
  }
}

void Combine(void* raw, dazizer::Result* result) {
  auto& state = *static_cast<MpiState*>(raw);
  NameOwnFailure(state, result);
  // A process that never reached the mining stage still takes part.
  if (!state.reported) {
    state.failed = state.failed || !result->ok();
    if (state.rank == 0) {
      LeadConcludes(state, nullptr);
    } else {
      ClientConcludes(state, result->ok());
    }
  }
  if (state.rank != 0) {
    KeepOwnShare(state, &result->stats);
    const std::string bytes = Pack(*result);
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, kFinal,
             MPI_COMM_WORLD);
    return;
  }
  std::vector<std::string> errors(static_cast<size_t>(state.size));
  errors[0] = !result->ok() ? result->error : state.seen[0];
  for (int r = 1; r < state.size; ++r) {
    MPI_Status status;
    MPI_Probe(r, kFinal, MPI_COMM_WORLD, &status);
    int length = 0;
    MPI_Get_count(&status, MPI_BYTE, &length);
    std::string bytes(static_cast<size_t>(length), '\0');
    MPI_Recv(bytes.data(), length, MPI_BYTE, r, kFinal, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    dazizer::Result other;
    if (!Unpack(bytes, &other)) {
      other.error = "Error: " + ProcessName(state, r) + " sent no result";
    }
    AddShare(other.stats, &result->stats);
    result->notices.insert(result->notices.end(), other.notices.begin(),
                           other.notices.end());
    errors[r] = !other.ok() ? other.error : state.seen[r];
  }
  int failures = 0;
  int first = -1;
  for (int r = 0; r < state.size; ++r) {
    if (!errors[r].empty()) {
      ++failures;
      first = first < 0 ? r : first;
    }
  }
  if (first >= 0) {
    result->error = errors[first] + "\nError: the run failed in " +
                    ProcessName(state, first);
    if (failures > 1) {
      result->error += " and in " + std::to_string(failures - 1) + " more";
    }
  }
}

}  // namespace

struct MpiCluster {
  MpiState state;
};

MpiCluster* StartMpiCluster(int* argc, char*** argv, Cluster* cluster) {
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) !=
      MPI_SUCCESS) {
    std::fprintf(stderr, "Error: MPI cannot be started\n");
    return nullptr;
  }
  if (provided < MPI_THREAD_SERIALIZED) {
    std::fprintf(stderr,
                 "Error: this MPI cannot take calls from several threads\n");
    MPI_Finalize();
    return nullptr;
  }
  auto* mpi = new MpiCluster;
  MpiState& state = mpi->state;
  MPI_Comm_rank(MPI_COMM_WORLD, &state.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &state.size);
  const auto processes = static_cast<size_t>(state.size);
  state.piece_lengths.resize(processes);
  state.report_ok.assign(processes, 0);
  state.seen.resize(processes);
  cluster->rank = state.rank;
  cluster->size = state.size;
  cluster->state = &state;
  cluster->share_verdict = ShareVerdict;
  cluster->begin = Begin;
  cluster->combine = Combine;
  return mpi;
}

void EndMpiCluster(MpiCluster* mpi) {
  if (mpi->state.part != nullptr) {
    std::fclose(mpi->state.part);
  }
  delete mpi;
  MPI_Finalize();
}
