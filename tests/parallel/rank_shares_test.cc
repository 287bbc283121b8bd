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

TEST(RankSharesTest, SharesAreEvenAndThePieceKeepsTheFirst) {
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
      {9, 0, 1, "6 | 5-0"},        // 11 ranks with the current one: 5 + 6
      {9, 0, 3, "9 | 8-6 5-3 2-0"},
      {9, 0, 10, "10 | 9-9 8-8 7-7 6-6 5-5 4-4 3-3 2-2 1-1 0-0"},
      {9, 0, 40, "10 | 9-9 8-8 7-7 6-6 5-5 4-4 3-3 2-2 1-1 0-0"},
      {5, 5, 4, "6 | 5-5"},        // one rank left: handed on whole
      {12, 3, 2, "11 | 10-7 6-3"},  // 11 ranks: 3, 4 and 4
      {100, 1, 7, "90 | 89-78 77-65 64-52 51-40 39-27 26-14 13-1"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.last) + " " +
                 std::to_string(c.idle));
    EXPECT_EQ(Shares(c.first, c.last, c.idle), c.shares);
  }
}

// Over many shapes: the runs cover the handed ranks once, in order, none
// empty, no more of them than idle workers, each within a rank of the
// others, and the piece keeps no more than the largest of them plus its
// current rank.
TEST(RankSharesTest, RunsCoverTheHandedRanksOnce) {
  for (Rank last = 0; last < 3; ++last) {
    for (Rank first = last; first < last + 70; ++first) {
      for (int32_t idle = 1; idle < 20; ++idle) {
        SCOPED_TRACE(Shares(first, last, idle));
        const RankShares shares = ShareRanks(first, last, idle);
        ASSERT_GE(shares.count, 1);
        ASSERT_LE(shares.count, idle);
        ASSERT_LE(shares.kept_last, first + 1);
        Rank next = shares.kept_last - 1;
        int32_t smallest = INT32_MAX;
        int32_t largest = 0;
        for (int32_t c = 0; c < shares.count; ++c) {
          const RankRun run = HandedRun(shares, last, c);
          ASSERT_EQ(run.from, next);
          ASSERT_LE(run.to, run.from);
          smallest = std::min(smallest, run.from - run.to + 1);
          largest = std::max(largest, run.from - run.to + 1);
          next = run.to - 1;
        }
        EXPECT_EQ(next, last - 1);
        EXPECT_LE(largest - smallest, 1);
        EXPECT_LE(first - shares.kept_last + 2, largest + 1);
      }
    }
  }
}

}  // namespace
