// The results of the processes: each one's as bytes to rank 0, which sums
// the counts and names the first failure; and the lead's verdict, handed
// to every process.
#include "mpi/mpi_results.h"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dazizer/dazizer.h"
#include "mine/mining_context.h"
#include "mpi/mpi_assembly.h"
#include "mpi/mpi_state.h"
#include "run/cluster.h"

namespace {

// A result as bytes: the figures, then the error and the notices, each
// ended by a zero byte.
constexpr int kIntegerFigures = 9;
constexpr int kRealFigures = 3;

std::string Pack(const dazizer::Result& result) {
  const dazizer::Statistics& s = result.stats;
  const MiningCounters& c = s.counters;
  const int64_t integers[kIntegerFigures] = {
      c.num_closed,       c.num_bipartites,     c.max_pattern_len,
      c.num_mine_calls,   c.num_closure_checks, c.num_closure_nodes,
      s.tree_bytes_final, s.closure_page_slots, s.closure_bytes};
  const double reals[kRealFigures] = {c.closure_seconds, s.mem_peak,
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
  if (state.part_unmade) {
    result->error = "Error: cannot make a part file in " + state.part_dir;
  } else if (state.part != nullptr &&
             (state.part_failed ||
              (!result->ok() && std::ferror(state.part) != 0))) {
    result->error = "Error: cannot write a part file in " + state.part_dir;
  }
}

}  // namespace

void MpiShareVerdict(void* raw, ClusterVerdict* verdict) {
  (void)raw;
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
