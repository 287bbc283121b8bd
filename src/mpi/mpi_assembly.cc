// The part file of each process, and the end of mining: the other
// processes report and send their bytes as rank 0 pulls them; rank 0
// assembles every process's pieces, in order, into the pattern file.
#include "mpi/mpi_assembly.h"

#include <mpi.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mpi/mpi_handout.h"
#include "mpi/mpi_state.h"

namespace {

// Bytes of one data message.
constexpr int64_t kBlockBytes = int64_t{4} << 20;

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
// as rank 0 asks for them, until rank 0 says it is done. Without room for
// a block it sends data-failed, and its own result names memory.
void ServePulls(MpiState& state) {
  char* block = nullptr;
  int64_t offset = 0;
  for (;;) {
    int64_t wanted = 0;
    MPI_Status status;
    MPI_Recv(&wanted, 1, MPI_INT64_T, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG != kPull) {
      break;
    }
    if (block == nullptr && !state.out_of_memory) {
      block =
          static_cast<char*>(MpiAlloc(state, static_cast<size_t>(kBlockBytes)));
    }
    while (wanted > 0) {
      const int64_t length = std::min(wanted, kBlockBytes);
      if (block == nullptr || state.part == nullptr ||
          !ReadAt(fileno(state.part), block, length, offset)) {
        MPI_Send(nullptr, 0, MPI_BYTE, 0, kDataFailed, MPI_COMM_WORLD);
        break;
      }
      MPI_Send(block, static_cast<int>(length), MPI_BYTE, 0, kData,
               MPI_COMM_WORLD);
      offset += length;
      wanted -= length;
    }
  }
  std::free(block);
}

// Rank 0: the pieces of every process, in order, into `into`, through
// `block` of kBlockBytes. False when writing `into` failed; a process that
// could not send its bytes is recorded as failed.
bool AssembleThrough(MpiState& state, char* block, FILE* into) {
  int64_t own_offset = 0;
  int32_t i = 0;
  while (i < state.count) {
    const int owner = state.owner[i];
    if (owner < 0) {
      state.peers[0].fault = MpiFault::kNotMined;
      state.unmined_piece = i;
      return true;
    }
    MpiPeer& peer = state.peers[owner];
    int64_t bytes = 0;
    for (; i < state.count && state.owner[i] == owner; ++i) {
      if (peer.taken == peer.length_count) {
        peer.fault = MpiFault::kFewerPieces;
        return true;
      }
      bytes += peer.report[1 + peer.taken++];
    }
    if (owner == 0) {
      while (bytes > 0) {
        const int64_t length = std::min(bytes, kBlockBytes);
        if (!ReadAt(fileno(state.part), block, length, own_offset)) {
          peer.fault = MpiFault::kOwnPartUnread;
          return true;
        }
        if (std::fwrite(block, 1, static_cast<size_t>(length), into) !=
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
      MPI_Recv(block, static_cast<int>(kBlockBytes), MPI_BYTE, owner,
               MPI_ANY_TAG, MPI_COMM_WORLD, &status);
      if (status.MPI_TAG != kData) {
        peer.fault = MpiFault::kPartUnread;
        return true;
      }
      int got = 0;
      MPI_Get_count(&status, MPI_BYTE, &got);
      if (std::fwrite(block, 1, static_cast<size_t>(got), into) !=
          static_cast<size_t>(got)) {
        // The owner still sends what was asked; take it before ending.
        bytes -= got;
        while (bytes > 0) {
          MPI_Recv(block, static_cast<int>(kBlockBytes), MPI_BYTE, owner,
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
    if (state.peers[r].taken != state.peers[r].length_count) {
      state.peers[r].fault = MpiFault::kMorePieces;
    }
  }
  return true;
}

// Without room for the block nothing is assembled: rank 0 has failed.
bool Assemble(MpiState& state, FILE* into) {
  auto* block =
      static_cast<char*>(MpiAlloc(state, static_cast<size_t>(kBlockBytes)));
  if (block == nullptr) {
    return true;
  }
  const bool written = AssembleThrough(state, block, into);
  std::free(block);
  return written;
}

bool AllReportedOk(const MpiState& state) {
  if (state.failed || state.part_failed || state.out_of_memory) {
    return false;
  }
  for (int r = 0; r < state.size; ++r) {
    const MpiPeer& peer = state.peers[r];
    if (peer.fault != MpiFault::kNone || (r > 0 && peer.report_ok != 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Rank 0 once its own mining is over: waits for every report, puts the
// pieces in place, and lets the others go.
bool MpiLeadConcludes(MpiState& state, FILE* into) {
  if (state.serving) {
    pthread_join(state.server, nullptr);
    state.serving = false;
  } else if (state.size > 1) {
    MpiServe(state);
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
// sends its bytes as rank 0 asks. The report is sent from where the
// lengths were put; without them (a process that failed) it is the flag.
void MpiClientConcludes(MpiState& state, bool ok) {
  int64_t flag = 0;
  int64_t* report = state.report != nullptr ? state.report : &flag;
  report[0] = ok ? 1 : 0;
  MPI_Send(report, static_cast<int>(1 + state.length_count), MPI_INT64_T, 0,
           kReport, MPI_COMM_WORLD);
  ServePulls(state);
}

bool MpiFinishMining(void* raw, const int64_t* starts, int32_t count,
                     bool failed, FILE* into) {
  auto& state = *static_cast<MpiState*>(raw);
  state.reported = true;
  if (state.part != nullptr && std::fflush(state.part) != 0) {
    state.part_failed = true;
  }
  if (failed || count < 0 || state.part_unmade || state.report == nullptr) {
    state.failed = true;
  } else {
    for (; state.length_count < state.mine_count; ++state.length_count) {
      const int32_t piece = state.mine[state.length_count];
      state.report[1 + state.length_count] = starts[piece + 1] - starts[piece];
    }
  }
  if (state.rank == 0) {
    state.peers[0].report = state.report;
    state.peers[0].length_count = state.length_count;
    return MpiLeadConcludes(state, into);
  }
  MpiClientConcludes(state, !state.failed && !state.part_failed);
  return true;
}

// The part file, unlinked as soon as it is made, with the ending signals
// held in between, so that no end of the run leaves it behind.
void MpiMakePartFile(MpiState& state) {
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
