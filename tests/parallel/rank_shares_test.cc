#include "parallel/rank_shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>

namespace {

// The runs handed on, as "from-to" from the first, after the last rank
// the piece keeps: "6 | 5-0" keeps down to 6 and hands on 5 down to 0.
std::string Shares(Rank first, Rank last, int32_t idle) {
  const RankShares shares = ShareRanks(first, last, idle);
  std::ostringstream text;
  text << shares.kept_last << " |";
  for (int32_t c = 0; c < shares.count; ++c) {
    const RankRun run = HandedRun(shares, last, c);
    text << " " << run.from << "-" << run.to;
  }
  return text.str();
}

// A rank r weighs (r + 1)^2: the upper ranks, the costly ones, go in
// shorter runs.
TEST(RankSharesTest, SharesWeighAlikeAndThePieceKeepsTheFirst) {
  struct Case {
    Rank first;
    Rank last;
    int32_t idle;
    const char* shares;
  };
  // clang-format off
  const Case cases[] = {
      {9, 0, 0, "0 |"},            // nobody idle: the piece keeps all
      {9, 0, -2, "0 |"},           // more busy than workers
      {9, 0, 1, "9 | 8-0"},        // 11 ranks, 506: 10 and 9 weigh 221
      {9, 0, 3, "10 | 9-9 8-7 6-0"},  // 121 | 100 145 140
      {9, 0, 10, "10 | 9-9 8-8 7-7 6-6 5-5 4-4 3-3 2-2 1-1 0-0"},
      {9, 0, 40, "10 | 9-9 8-8 7-7 6-6 5-5 4-4 3-3 2-2 1-1 0-0"},
      {5, 5, 4, "6 | 5-5"},        // one rank left: handed on whole
      {12, 3, 2, "13 | 12-11 10-3"},  // 196 | 313 492
      {100, 1, 7, "98 | 97-94 93-88 87-82 81-74 73-65 64-51 50-1"},
      {0, 0, 1, "1 | 0-0"},        // the current rank and one more
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.last) + " " +
                 std::to_string(c.idle));
    EXPECT_EQ(Shares(c.first, c.last, c.idle), c.shares);
  }
}

// The weight of ranks `from` down to `to`, counted one by one.
double Weight(Rank from, Rank to) {
  double sum = 0;
  for (Rank r = to; r <= from; ++r) {
    sum += (static_cast<double>(r) + 1) * (static_cast<double>(r) + 1);
  }
  return sum;
}

// Over many shapes: the runs cover the handed ranks once, in order, none
// empty, one for each idle worker as far as the ranks go; no share of
// more than one rank weighs more than its part, and the piece keeps its
// current rank.
TEST(RankSharesTest, RunsCoverTheHandedRanksOnce) {
  // Small branches, and the top ranks of the largest, where the weights
  // run to 10^27.
  constexpr Rank kTop = INT32_MAX - 2;
  const Rank lasts[] = {0, 1, 2, kTop - 69, kTop - 40};
  for (const Rank last : lasts) {
    for (Rank first = last; first - last < 70 && first <= kTop; ++first) {
      for (int32_t idle = 1; idle < 20; ++idle) {
        SCOPED_TRACE(Shares(first, last, idle));
        const RankShares shares = ShareRanks(first, last, idle);
        ASSERT_EQ(shares.count, std::min(idle, first - last + 1));
        ASSERT_LE(shares.kept_last, first + 1);
        ASSERT_GT(shares.kept_last, last);
        const double part =
            Weight(first + 1, last) / (shares.count + 1) * (1 + 1e-9);
        if (shares.kept_last < first + 1) {
          EXPECT_LE(Weight(first + 1, shares.kept_last), part);
        }
        const double each =
            Weight(shares.kept_last - 1, last) / shares.count * (1 + 1e-9);
        Rank next = shares.kept_last - 1;
        for (int32_t c = 0; c < shares.count; ++c) {
          const RankRun run = HandedRun(shares, last, c);
          ASSERT_EQ(run.from, next);
          ASSERT_LE(run.to, run.from);
          // Every run but the last ends within the part of the runs so far.
          if (run.to < run.from && c + 1 < shares.count) {
            EXPECT_LE(Weight(shares.kept_last - 1, run.to), each * (c + 1));
          }
          next = run.to - 1;
        }
        EXPECT_EQ(next, last - 1);
      }
    }
  }
}

}  // namespace
