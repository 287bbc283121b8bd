// The results of the processes: each one's as bytes to rank 0, which sums
// the counts and names the first failure; and the lead's verdict, handed
// to every process.
#include "mpi/mpi_results.h"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/status.h"
#include "dazizer/dazizer.h"
#include "mine/mining_context.h"
#include "mpi/mpi_assembly.h"
#include "mpi/mpi_handout.h"
#include "mpi/mpi_state.h"
#include "run/cluster.h"

namespace {

// A result as bytes: the figures, then the error and the notices, each
// ended by a zero byte.
constexpr int kIntegerFigures = 9;
constexpr int kRealFigures = 3;
constexpr size_t kFixedBytes =
    kIntegerFigures * sizeof(int64_t) + kRealFigures * sizeof(double);

void PackFigures(const dazizer::Statistics& s, char* bytes) {
  const MiningCounters& c = s.counters;
  const int64_t integers[kIntegerFigures] = {
      c.num_closed,       c.num_bipartites,     c.max_pattern_len,
      c.num_mine_calls,   c.num_closure_checks, c.num_closure_nodes,
      s.tree_bytes_final, s.closure_page_slots, s.closure_bytes};
  const double reals[kRealFigures] = {c.closure_seconds, s.mem_peak,
                                      s.mem_current};
  std::memcpy(bytes, integers, sizeof integers);
  std::memcpy(bytes + sizeof integers, reals, sizeof reals);
}

// Appends `text` and its zero byte at `at`; the next place.
char* PackText(const std::string& text, char* at) {
  std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  return at + text.size() + 1;
}

// A process other than rank 0 sends its result. Without room for the
// bytes it sends the figures and memory as its failure, from the stack.
void SendResult(MpiState& state, const dazizer::Result& result) {
  size_t length = kFixedBytes + result.error.size() + 1;
  for (const std::string& notice : result.notices) {
    length += notice.size() + 1;
  }
  auto* bytes = static_cast<char*>(MpiAlloc(state, length));
  if (bytes == nullptr) {
    char fallback[kFixedBytes + sizeof kOutOfMemoryMessage];
    PackFigures(result.stats, fallback);
    std::memcpy(fallback + kFixedBytes, kOutOfMemoryMessage,
                sizeof kOutOfMemoryMessage);
    MPI_Send(fallback, static_cast<int>(sizeof fallback), MPI_BYTE, 0, kFinal,
             MPI_COMM_WORLD);
    return;
  }
  PackFigures(result.stats, bytes);
  char* at = PackText(result.error, bytes + kFixedBytes);
  for (const std::string& notice : result.notices) {
    at = PackText(notice, at);
  }
  MPI_Send(bytes, static_cast<int>(length), MPI_BYTE, 0, kFinal,
           MPI_COMM_WORLD);
  std::free(bytes);
}

// The figures of `length` bytes into `stats`, and where its error lies;
// none when the bytes are not a result.
const char* UnpackFigures(const char* bytes, size_t length,
                          dazizer::Statistics* stats) {
  if (length <= kFixedBytes || bytes[length - 1] != '\0') {
    return nullptr;
  }
  int64_t integers[kIntegerFigures];
  double reals[kRealFigures];
  std::memcpy(integers, bytes, sizeof integers);
  std::memcpy(reals, bytes + sizeof integers, sizeof reals);
  dazizer::Statistics& s = *stats;
  s.counters.num_closed = integers[0];
  s.counters.num_bipartites = integers[1];
  s.counters.max_pattern_len = static_cast<int32_t>(integers[2]);
  s.counters.num_mine_calls = integers[3];
  s.counters.num_closure_checks = integers[4];
  s.counters.num_closure_nodes = integers[5];
  s.tree_bytes_final = integers[6];
  s.closure_page_slots = static_cast<int32_t>(integers[7]);
  s.closure_bytes = integers[8];
  s.counters.closure_seconds = reals[0];
  s.mem_peak = reals[1];
  s.mem_current = reals[2];
  return bytes + kFixedBytes;
}

// What a process other than rank 0 adds: only what it mined, as every
// process counted the tree's build and what came before it.
void KeepOwnShare(const MpiState& state, dazizer::Statistics* s) {
  // Before mining began everything counted was the tree's: none is its own.
  const MiningCounters before = state.started ? state.before : s->counters;
  SubtractCounters(s->counters, before);
}

void AddShare(const dazizer::Statistics& from, dazizer::Statistics* into) {
  AddCounters(into->counters, from.counters);
  into->closure_page_slots += from.closure_page_slots;
  into->closure_bytes += from.closure_bytes;
  into->mem_peak += from.mem_peak;
  into->mem_current += from.mem_current;
}

// A failure of the process's part file, in its terms: the run's own
// message names the pattern file.
void NameOwnFailure(const MpiState& state, dazizer::Result* result) {
  // This case comes first because a part file that was not made leaves state.part null, which the
  // next test would pass over.
  if (state.part_unmade) {
    result->error = "Error: cannot make a part file in " + state.part_dir;
  } else if (state.part != nullptr &&
             (state.part_failed ||
              (!result->ok() && std::ferror(state.part) != 0))) {
    result->error = "Error: cannot write a part file in " + state.part_dir;
  }
}

void AppendProcessName(const MpiState& state, int rank, std::string* text) {
  char name[64];
  std::snprintf(name, sizeof name, "process %d of %d", rank, state.size);
  text->append(name);
}

// The message of what rank 0 found wrong with process `rank`'s share.
void NameFault(const MpiState& state, int rank, std::string* text) {
  const MpiFault fault = state.peers[rank].fault;
  if (fault == MpiFault::kNotMined) {
    char line[64];
    std::snprintf(line, sizeof line, "Error: piece %d was not mined",
                  state.unmined_piece);
    text->assign(line);
    return;
  }
  if (fault == MpiFault::kOwnPartUnread) {
    text->assign("Error: cannot read the part file in ");
    text->append(state.part_dir);
    return;
  }
  text->assign("Error: ");
  AppendProcessName(state, rank, text);
  switch (fault) {
    case MpiFault::kOtherTree:
      text->append(
          " built another tree than process 0: the processes read different "
          "data");
      break;
    case MpiFault::kFewerPieces:
      text->append(" reported fewer pieces than it mined");
      break;
    case MpiFault::kMorePieces:
      text->append(" reported more pieces than it mined");
      break;
    case MpiFault::kPartUnread:
      text->append(" cannot read its part file");
      break;
    case MpiFault::kNoResult:
      text->append(" sent no result");
      break;
    default:
      break;
  }
}

}  // namespace

void MpiShareVerdict(void* raw, ClusterVerdict* verdict) {
  auto& state = *static_cast<MpiState*>(raw);
  if (state.rank == 0 && state.peers == nullptr && verdict->go) {
    // Rank 0 has no room for its records of the processes: the run fails
    // in it before it starts.
    std::printf("%s\nError: the run failed in process 0 of %d\n",
                kOutOfMemoryMessage, state.size);
    verdict->go = false;
  }
  int flags[3] = {verdict->go ? 1 : 0, verdict->assemble ? 1 : 0,
                  verdict->in_place ? 1 : 0};
  MPI_Bcast(flags, 3, MPI_INT, 0, MPI_COMM_WORLD);
  verdict->go = flags[0] != 0;
  verdict->assemble = flags[1] != 0;
  verdict->in_place = flags[2] != 0;
}

void MpiCombine(void* raw, dazizer::Result* result) {
  auto& state = *static_cast<MpiState*>(raw);
  NameOwnFailure(state, result);
  // A process that never reached the mining stage still takes part.
  if (!state.reported) {
    state.failed = state.failed || !result->ok();
    if (state.rank == 0) {
      MpiLeadConcludes(state, nullptr);
    } else {
      MpiClientConcludes(state, result->ok());
    }
  }
  if (state.rank != 0) {
    if (state.out_of_memory && result->ok()) {
      result->error = kOutOfMemoryMessage;
    }
    KeepOwnShare(state, &result->stats);
    SendResult(state, *result);
    return;
  }
  // The first process other than rank 0 that failed, and its final bytes,
  // kept for its error.
  int failures = 0;
  int first = -1;
  char* first_bytes = nullptr;
  const char* first_error = nullptr;
  for (int r = 1; r < state.size; ++r) {
    MPI_Status status;
    MPI_Probe(r, kFinal, MPI_COMM_WORLD, &status);
    int length = 0;
    MPI_Get_count(&status, MPI_BYTE, &length);
    auto* bytes = static_cast<char*>(
        MpiAlloc(state, static_cast<size_t>(std::max(length, 1))));
    if (bytes == nullptr) {
      // Rank 0 has failed; what this process sent is not known.
      MpiDropMessage(status, MPI_BYTE);
      continue;
    }
    MPI_Recv(bytes, length, MPI_BYTE, r, kFinal, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    dazizer::Statistics other;
    const char* error =
        UnpackFigures(bytes, static_cast<size_t>(length), &other);
    if (error == nullptr) {
      state.peers[r].fault = MpiFault::kNoResult;
    } else {
      AddShare(other, &result->stats);
      for (const char* at = error + std::strlen(error) + 1; at < bytes + length;
           at += std::strlen(at) + 1) {
        result->notices.emplace_back(at);
      }
    }
    const bool failed = (error != nullptr && *error != '\0') ||
                        state.peers[r].fault != MpiFault::kNone;
    if (failed && first < 0) {
      first = r;
      first_bytes = bytes;
      first_error = error != nullptr && *error != '\0' ? error : nullptr;
    } else {
      std::free(bytes);
    }
    failures += failed ? 1 : 0;
  }
  if (state.out_of_memory && result->ok()) {
    result->error = kOutOfMemoryMessage;
  }
  if (!result->ok() || state.peers[0].fault != MpiFault::kNone) {
    if (result->ok()) {
      NameFault(state, 0, &result->error);
    }
    first = 0;
    ++failures;
  } else if (first > 0) {
    if (first_error != nullptr) {
      result->error.assign(first_error);
    } else {
      NameFault(state, first, &result->error);
    }
  }
  std::free(first_bytes);
  if (first >= 0) {
    result->error.append("\nError: the run failed in ");
    AppendProcessName(state, first, &result->error);
    if (failures > 1) {
      char more[48];
      std::snprintf(more, sizeof more, " and in %d more", failures - 1);
      result->error.append(more);
    }
  }
}
