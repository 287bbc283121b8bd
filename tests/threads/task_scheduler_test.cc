#include "threads/task_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

namespace {

// What the pieces of one run saw: how often each ran, on which threads,
// and the pieces they added.
struct Seen {
  int32_t threads = 0;
  std::vector<std::atomic<int32_t>> runs;
  std::vector<int32_t> order;  // start order, with one thread only
  std::atomic<int32_t> bad_thread{0};
  std::atomic<int32_t> added_runs{0};
  int32_t add_every = 0;  // 0: no piece adds any
};

void RunAdded(void* arg, int32_t thread) {
  auto& seen = *static_cast<Seen*>(arg);
  if (thread < 0 || thread >= seen.threads) {
    seen.bad_thread.fetch_add(1);
  }
  seen.added_runs.fetch_add(1);
}

void RunListed(void* state, int32_t index, int32_t thread, TaskPool* pool) {
  auto& seen = *static_cast<Seen*>(state);
  if (thread < 0 || thread >= seen.threads) {
    seen.bad_thread.fetch_add(1);
  }
  seen.runs[static_cast<size_t>(index)].fetch_add(1);
  if (seen.threads == 1) {
    seen.order.push_back(index);
  }
  if (seen.add_every > 0 && index % seen.add_every == 0) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(AddTask(pool, RunAdded, &seen));
    }
  }
}

struct ListCase {
  int32_t threads;
  int32_t count;
  int32_t add_every;
};

const ListCase kListCases[] = {
    {1, 50, 0}, {1, 50, 7}, {4, 2000, 0}, {4, 2000, 100},
    {8, 3, 1},  {3, 0, 0},  {16, 500, 1},
};

// Every piece of the case's list runs once on a thread of the run, pieces
// it adds all run before the run returns, and one thread runs the list in
// its order.
void ExpectListRunsWhole(const ListCase& c) {
  SCOPED_TRACE(std::to_string(c.threads) + " threads, " +
               std::to_string(c.count) + " pieces");
  Seen seen;
  seen.threads = StartableThreads(c.threads, 0);
  seen.runs = std::vector<std::atomic<int32_t>>(static_cast<size_t>(c.count));
  seen.add_every = c.add_every;
  const OrderedTasks tasks{RunListed, &seen, c.count};
  ASSERT_TRUE(RunOrderedTasks(c.threads, tasks));
  for (int32_t i = 0; i < c.count; ++i) {
    ASSERT_EQ(seen.runs[static_cast<size_t>(i)].load(), 1) << "piece " << i;
  }
  EXPECT_EQ(seen.bad_thread.load(), 0);
  const int32_t adders =
      c.add_every > 0 ? (c.count + c.add_every - 1) / c.add_every : 0;
  EXPECT_EQ(seen.added_runs.load(), 3 * adders);
  if (seen.threads == 1) {
    ASSERT_EQ(seen.order.size(), static_cast<size_t>(c.count));
    for (int32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(seen.order[static_cast<size_t>(i)], i);
    }
  }
}

// A list without `next`: more threads than pieces, and no piece at all,
// too.
TEST(TaskSchedulerTest, EveryListedPieceRunsOnceAndAddedOnesBeforeTheEnd) {
  for (const ListCase& c : kListCases) {
    ExpectListRunsWhole(c);
  }
}

void CountIndex(void* state, int32_t index) {
  static_cast<std::vector<std::atomic<int32_t>>*>(state)
      ->at(static_cast<size_t>(index))
      .fetch_add(1);
}

void RunTwoRounds(void* state, TaskTeam* team) {
  auto& runs = *static_cast<std::vector<std::atomic<int32_t>>*>(state);
  for (int round = 0; round < 2; ++round) {
    if (!RunTeamRound(team, static_cast<int32_t>(runs.size()), CountIndex,
                      &runs)) {
      runs[0].fetch_add(100);  // seen as a failure below
    }
  }
}

// Under a hold the threads of one round stay for the next: lists of every
// size, in both orders (a run of fewer threads after one of more), a team's
// rounds between them, and a hold inside a hold, still run every piece as
// without it.
TEST(TaskSchedulerTest, RoundsUnderAHoldRunAsWithout) {
  ThreadHold* const hold = HoldThreads();
  ASSERT_NE(hold, nullptr);
  for (const ListCase& c : kListCases) {
    ExpectListRunsWhole(c);
  }
  std::vector<std::atomic<int32_t>> runs(300);
  ASSERT_TRUE(RunWithTeam(6, 0, RunTwoRounds, &runs));
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].load(), 2) << "index " << i;
  }
  ThreadHold* const inner = HoldThreads();
  ASSERT_NE(inner, nullptr);
  for (int k = static_cast<int>(std::size(kListCases)) - 1; k >= 0; --k) {
    ExpectListRunsWhole(kListCases[k]);
  }
  EndThreadHold(inner);
  ExpectListRunsWhole(kListCases[6]);
  EndThreadHold(hold);
  EndThreadHold(nullptr);  // a hold the library could not give
}

// A count taken under a hold stands for as many threads or fewer, under the
// same limit; asked for more, or under another limit, the threads are
// counted again. Each answer is the one a fresh count gives.
TEST(TaskSchedulerTest, CountsUnderAHoldAreThoseOfAFreshCount) {
  struct Ask {
    int32_t wanted;
    int32_t limit;
  };
  const Ask asks[] = {{8, 0}, {4, 0}, {8, 0},  {8, 3},  {2, 3},
                      {1, 0}, {0, 0}, {16, 0}, {12, 0}, {16, 5}};
  std::vector<int32_t> fresh;
  for (const Ask& ask : asks) {
    fresh.push_back(StartableThreads(ask.wanted, ask.limit));
  }
  ThreadHold* const hold = HoldThreads();
  ASSERT_NE(hold, nullptr);
  for (size_t k = 0; k < std::size(asks); ++k) {
    EXPECT_EQ(StartableThreads(asks[k].wanted, asks[k].limit), fresh[k])
        << asks[k].wanted << " threads, limit " << asks[k].limit;
  }
  EndThreadHold(hold);
}

}  // namespace
