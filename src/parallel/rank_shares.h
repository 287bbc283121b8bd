// How a running piece shares the ranks it has not reached with idle
// workers: pure arithmetic, apart from the pieces it makes.
#ifndef DAZIZER_PARALLEL_RANK_SHARES_H_
#define DAZIZER_PARALLEL_RANK_SHARES_H_

#include <algorithm>
#include <cstdint>

#include "base/types.h"

// A piece at a rank of its branch's first conditional tree, with the ranks
// `first` down to `last` after it, and `idle` workers to share them with:
// its current rank and these are cut into one share per worker (the idle
// ones and itself), at least a rank each, as evenly as whole ranks allow.
// The piece keeps the first share, its current rank included; the rest
// are handed on as `count` runs of ranks, from kept_last - 1 down to
// `last`.
struct RankShares {
  Rank kept_last = 0;  // the last rank the piece still mines: `last` when
                       // nothing is handed on
  int32_t count = 0;   // runs handed on
};

inline RankShares ShareRanks(Rank first, Rank last, int32_t idle) {
  if (idle <= 0) {
    return RankShares{last, 0};
  }
  const int32_t ranks = first - last + 1;
  const int32_t shares = std::min(ranks + 1, idle + 1);
  const int32_t kept = (ranks + 1) / shares - 1;
  const Rank handed_first = first - kept;
  const int32_t handed = handed_first - last + 1;
  const int32_t count = std::min(handed, shares - 1);
  if (count <= 0) {
    return RankShares{last, 0};
  }
  return RankShares{handed_first + 1, count};
}

// Run c of the `shares.count` handed on: ranks `from` down to `to`. Run c
// starts c / count of the way through the handed ranks, so that the runs
// differ by a rank at most.
struct RankRun {
  Rank from = 0;
  Rank to = 0;
};

inline RankRun HandedRun(const RankShares& shares, Rank last, int32_t c) {
  const Rank handed_first = shares.kept_last - 1;
  const int64_t handed = handed_first - last + 1;
  return RankRun{
      handed_first - static_cast<Rank>(int64_t{c} * handed / shares.count),
      handed_first - static_cast<Rank>(int64_t{c + 1} * handed / shares.count) +
          1};
}

#endif  // DAZIZER_PARALLEL_RANK_SHARES_H_
