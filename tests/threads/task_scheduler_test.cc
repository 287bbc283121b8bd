#include "threads/task_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A list without `next`: every piece runs once on a thread of the run,
// pieces it adds all run before the run returns, and one thread runs the
// list in its order; more threads than pieces, and no piece at all, too.
TEST(TaskSchedulerTest, EveryListedPieceRunsOnceAndAddedOnesBeforeTheEnd) {
  struct Case {
    int32_t threads;
    int32_t count;
    int32_t add_every;
  };
  const Case cases[] = {
      {1, 50, 0}, {1, 50, 7}, {4, 2000, 0}, {4, 2000, 100},
      {8, 3, 1},  {3, 0, 0},  {16, 500, 1},
  };
  for (const Case& c : cases) {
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
}

}  // namespace
