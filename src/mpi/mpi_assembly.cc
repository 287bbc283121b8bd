// The part file of each process, and the end of mining: the other
// processes report and send their bytes as rank 0 pulls them; rank 0
// assembles every process's pieces, in order, into the pattern file.
#include "mpi/mpi_assembly.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

// Rank 0 once its own mining is over: waits for every report, puts the
// pieces in place, and lets the others go.
bool MpiLeadConcludes(MpiState& state, FILE* into) {
  if (state.server.joinable()) {
    state.server.join();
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
// sends its bytes as rank 0 asks.
void MpiClientConcludes(MpiState& state, bool ok) {
  std::vector<int64_t> report;
  report.reserve(state.lengths.size() + 1);
  report.push_back(ok ? 1 : 0);
  report.insert(report.end(), state.lengths.begin(), state.lengths.end());
  MPI_Send(report.data(), static_cast<int>(report.size()), MPI_INT64_T, 0,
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
