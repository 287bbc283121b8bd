#include <gtest/gtest.h>

#include "run/memory_ledger.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/node_pool.h"

namespace {

TEST(NodePoolTest, SecondPageIsAllocatedOnceAndReusedAfterRewind) {
  RunState run;
  CreateClosureStore(run);
  CreateNodePool(run);
  double base = run.ledger.mem_current;
  for (int i = 0; i < kNodesPerPage; ++i) {
    AllocNode(run);
  }
  EXPECT_EQ(run.page_count, 1);
  PoolMark mark = SavePoolMark(run);
  AllocNode(run);
  EXPECT_EQ(run.page_count, 2);
  EXPECT_EQ(run.ledger.mem_current, base + 40964);

  RewindToPoolMark(run, mark);
  for (int i = 0; i < kNodesPerPage + 1; ++i) {
    AllocNode(run);
  }
  EXPECT_EQ(run.page_count, 3);
  EXPECT_EQ(NodePoolBytes(run), 3 * 40964 + 16);
  RewindToPoolMark(run, mark);
  for (int i = 0; i < 2 * kNodesPerPage; ++i) {
    AllocNode(run);
  }
  EXPECT_EQ(run.page_count, 3) << "pages past the mark are walked into again";

  testing::internal::CaptureStdout();
  DestroyNodePool(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  DestroyClosureStore(run);
  EXPECT_EQ(run.ledger.mem_current, 0);
}

TEST(HeaderPoolTest, RequestBeyondTheBlockGetsASeparateBlock) {
  RunState run;
  CreateHeaderPool(run, 4);  // 12 entries
  EXPECT_EQ(run.ledger.mem_current, 12 * 24);
  HeaderEntry* first = TakeHeader(run, 5);
  HeaderEntry* second = TakeHeader(run, 7);  // exactly fills the block
  EXPECT_EQ(second, first + 5);
  EXPECT_EQ(run.header_pool_used, 12);
  HeaderEntry* third = TakeHeader(run, 1);
  EXPECT_TRUE(third < run.header_pool || third >= run.header_pool + 12);
  EXPECT_EQ(run.ledger.mem_current, 13 * 24);
  ReleaseHeader(run, third, 1);
  EXPECT_EQ(run.header_pool_used, 12);
  EXPECT_EQ(run.ledger.mem_current, 12 * 24);
  ReleaseHeader(run, second, 7);
  ReleaseHeader(run, first, 5);
  EXPECT_EQ(run.header_pool_used, 0);
  DestroyHeaderPool(run);
  EXPECT_EQ(run.ledger.mem_current, 0);
}

TEST(ClosureStoreTest, ListsPackIntoPagesAndLongListsGetPagesOfTheirOwn) {
  RunState run;
  CreateClosureStore(run);
  EXPECT_EQ(run.ledger.mem_current, 8192);

  int32_t* full = AllocClosureList(run, 1023);  // fills page 0 exactly
  EXPECT_EQ(full, run.closure_pages[0].ints);
  EXPECT_EQ(run.closure_page_used, 1024);
  int32_t* next = AllocClosureList(run, 1);
  EXPECT_EQ(next, run.closure_pages[1].ints);

  // 1020 ints used: a list of 5 ranks starts the next page.
  run.closure_page_used = 1020;
  int32_t* moved = AllocClosureList(run, 5);
  EXPECT_EQ(moved, run.closure_pages[2].ints);
  EXPECT_EQ(run.ledger.mem_current, 4096 + 3 * 4096);

  PoolMark mark = SavePoolMark(run);
  int32_t* long_list = AllocClosureList(run, 2000);
  EXPECT_EQ(long_list, run.closure_pages[3].ints);
  EXPECT_EQ(run.closure_pages[3].capacity, 2001);
  long_list[2000] = 7;  // its whole room is usable
  EXPECT_EQ(run.ledger.mem_current, 4096 + 3 * 4096 + 2001 * 4);
  RewindToPoolMark(run, mark);
  int32_t* longer = AllocClosureList(run, 3000);  // the old page is too short
  EXPECT_EQ(run.closure_pages[3].capacity, 3001);
  longer[3000] = 7;
  EXPECT_EQ(run.ledger.mem_current, 4096 + 3 * 4096 + 3001 * 4);

  EXPECT_EQ(DestroyClosureStore(run), 3 * 4096 + 3001 * 4 + 4096);
  EXPECT_EQ(run.ledger.mem_current, 0);
}

TEST(ClosureStoreTest, PageTableDoublesWhenThePageIndexReachesItsEnd) {
  RunState run;
  CreateClosureStore(run);
  for (int page = 0; page < 1024; ++page) {
    AllocClosureList(run, 1023);
  }
  EXPECT_EQ(run.closure_page_index, 1023);
  double before = run.ledger.mem_current;
  AllocClosureList(run, 1);
  EXPECT_EQ(run.closure_page_slots, 2048);
  EXPECT_EQ(run.ledger.mem_current, before + 8192 - 4096 + 4096);
  EXPECT_EQ(DestroyClosureStore(run), 1025 * 4096 + 2048 * 4);
  EXPECT_EQ(run.ledger.mem_current, 0);
}

}  // namespace
