// How a running piece shares the ranks it has not reached with idle
// workers: pure arithmetic, apart from the pieces it makes.
// Design and figures: doc/design/parallel.md.
#ifndef DAZIZER_PARALLEL_RANK_SHARES_H_
#define DAZIZER_PARALLEL_RANK_SHARES_H_

#include <algorithm>
#include <cstdint>

#include "base/types.h"

// Ranks of a branch's first conditional tree do not cost alike: a rank
// has the ranks below it in its own conditional trees, and on chess at 800
// the upper half of a branch's ranks took nearly all of its time. A rank
// r weighs (r + 1)^2, and the shares are cut to equal weights.
//
// The weight of ranks `from` down to `to`: the sum of k^2 for k = to + 1
// .. from + 1, as three terms of one sign (a difference of two sums of
// ranks near 2^31 would lose the parts it compares).
inline double RankWeight(Rank from, Rank to) {
  const auto n = static_cast<double>(int64_t{from} - to + 1);
  const auto a = static_cast<double>(int64_t{to} + 1);
  return n * a * a + a * n * (n - 1) + (n - 1) * n * (2 * n - 1) / 6;
}

// The lowest rank of `from` down to `to` such that ranks `from` down to it
// weigh at most `weight`, `from` itself at least.
inline Rank LowestWithin(Rank from, Rank to, double weight) {
  Rank lo = to;  // candidates: lo .. from
  Rank hi = from;
  while (lo < hi) {
    const Rank mid = lo + (hi - lo) / 2;
    if (RankWeight(from, mid) <= weight) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// A piece at a rank of its branch's first conditional tree, with the ranks
// `first` down to `last` after it, and `idle` workers to share them with:
// its current rank and these are cut into one share per worker (the idle
// ones and itself), at least a rank each, of weights as equal as whole
// ranks allow. The piece keeps the first share, its current rank included;
// the rest are handed on as `count` runs of ranks, from kept_last - 1 down
// to `last`.
struct RankShares {
  Rank kept_last = 0;  // the last rank the piece still mines: `last` when
                       // nothing is handed on
  int32_t count = 0;   // runs handed on
};

inline RankShares ShareRanks(Rank first, Rank last, int32_t idle) {
  if (idle <= 0 || first < last) {
    return RankShares{last, 0};
  }
  const Rank current = first + 1;
  const int64_t ranks = int64_t{first} - last + 1;
  const auto shares =
      static_cast<int32_t>(std::min<int64_t>(ranks + 1, idle + 1));
  const double share = RankWeight(current, last) / shares;
  // The piece keeps its current rank and, within its share, the ranks
  // after it; at least one rank is handed on for each of the other shares.
  const Rank kept_last =
      std::max(LowestWithin(current, last, share), last + shares - 1);
  const int64_t handed = int64_t{kept_last} - last;
  const auto count =
      static_cast<int32_t>(std::min<int64_t>(handed, shares - 1));
  if (count <= 0) {
    return RankShares{last, 0};
  }
  return RankShares{kept_last, count};
}

// Run c of the `shares.count` handed on: ranks `from` down to `to`. The
// runs weigh alike, as whole ranks allow, at least a rank each.
struct RankRun {
  Rank from = 0;
  Rank to = 0;
};

inline RankRun HandedRun(const RankShares& shares, Rank last, int32_t c) {
  const Rank handed_first = shares.kept_last - 1;
  const double each = RankWeight(handed_first, last) / shares.count;
  // Each run ends where the runs so far weigh their part, leaving a rank
  // for each run after it.
  Rank from = handed_first;
  for (int32_t run = 0;; ++run) {
    const int32_t after = shares.count - 1 - run;
    Rank to = last;
    if (after > 0) {
      const double up_to =
          each * (run + 1) - RankWeight(handed_first, from + 1);
      to = std::max(std::min(LowestWithin(from, last, up_to), from),
                    last + after);
    }
    if (run == c) {
      return RankRun{from, to};
    }
    from = to - 1;
  }
}

#endif  // DAZIZER_PARALLEL_RANK_SHARES_H_
