// Invariant: every piece holds whole runs of equal support, so no two
// pieces write the same mark, and each reads its ranks in the descending
// order of one thread. The header goes by support, descending; one that
// does not is read on one thread.
#include "parallel/absorbed_in_parallel.h"

#include <algorithm>

#include "threads/task_scheduler.h"

namespace {

// Ranks a piece starts from: enough that a piece outweighs its hand-out,
// few enough that the pieces of the upper ranks, whose nodes are many,
// spread over the threads.
constexpr int32_t kRanksEachPiece = 256;

struct AbsorbPass {
  const HeaderEntry* header;
  int32_t num_frequent;
  const BranchLayout* layout;
  AbsorbRules rules;
  uint8_t* absorbed;
  int32_t pieces;
};

// The first rank at or after `rank` that starts a run of equal support.
Rank RunStartFrom(const HeaderEntry* header, int32_t num_frequent, Rank rank) {
  if (rank <= 0 || rank >= num_frequent ||
      header[rank - 1].support != header[rank].support) {
    return std::min(rank, num_frequent);
  }
  const Support support = header[rank].support;
  return static_cast<Rank>(
      std::partition_point(header + rank, header + num_frequent,
                           [support](const HeaderEntry& entry) {
                             return entry.support == support;
                           }) -
      header);
}

// Piece `index` takes the runs that start in its own kRanksEachPiece ranks.
void MarkPiece(void* state, int32_t index) {
  const auto& pass = *static_cast<const AbsorbPass*>(state);
  const int64_t from = static_cast<int64_t>(index) * kRanksEachPiece;
  const auto to = static_cast<Rank>(
      std::min<int64_t>(from + kRanksEachPiece, pass.num_frequent));
  const Rank low =
      RunStartFrom(pass.header, pass.num_frequent, static_cast<Rank>(from));
  const Rank high = RunStartFrom(pass.header, pass.num_frequent, to);
  if (low < high) {
    FindAbsorbedRanksIn(pass.header, *pass.layout, pass.rules, low, high,
                        pass.absorbed);
  }
}

void MarkWithTeam(void* state, TaskTeam* team) {
  auto& pass = *static_cast<AbsorbPass*>(state);
  if (!RunTeamRound(team, pass.pieces, MarkPiece, &pass)) {
    pass.pieces = -1;  // some pieces may not have run
  }
}

bool SupportsDescend(const HeaderEntry* header, int32_t num_frequent) {
  for (Rank r = 1; r < num_frequent; ++r) {
    if (header[r].support > header[r - 1].support) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FindAbsorbedRanksWithWorkers(const HeaderEntry* top_header,
                                  int32_t num_frequent,
                                  const BranchLayout& layout,
                                  const AbsorbRules& rules,
                                  const LayoutWorkers& workers,
                                  uint8_t* absorbed) {
  const int32_t pieces = static_cast<int32_t>(
      (static_cast<int64_t>(num_frequent) + kRanksEachPiece - 1) /
      kRanksEachPiece);
  if (workers.workers <= 1 || pieces <= 1 ||
      !SupportsDescend(top_header, num_frequent)) {
    FindAbsorbedRanks(top_header, num_frequent, layout, rules, absorbed);
    return true;
  }
  std::fill(absorbed, absorbed + num_frequent, 0);
  AbsorbPass pass{top_header, num_frequent, &layout, rules, absorbed, pieces};
  const bool ran = RunWithTeam(std::min(workers.workers, pieces),
                               workers.thread_limit, MarkWithTeam, &pass) &&
                   pass.pieces > 0;
  if (!ran) {
    FindAbsorbedRanks(top_header, num_frequent, layout, rules, absorbed);
    return false;
  }
  return true;
}
