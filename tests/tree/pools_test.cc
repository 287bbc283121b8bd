/*
 * Exercises the stores for tree nodes, header entries and closure lists against a memory ledger. A
 * test creates its stores on a ledger, takes room until a page or block boundary is crossed, and
 * compares the booked bytes with exact figures along the way. Setting `fail_countdown` to 1 makes
 * the next reservation fail, which drives the out-of-memory paths. Tests end by destroying their
 * stores, and a ledger back at 0 shows that the bookings were returned.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/memory_ledger.h"
#include "tree/closure_store.h"
#include "tree/header_pool.h"
#include "tree/node_pool.h"

namespace {

TEST(NodePoolTest, SecondPageIsAllocatedOnceAndReusedAfterRewind) {
  MemoryLedger ledger;
  NodePool nodes;
  ClosureStore closures;
  ASSERT_TRUE(CreateClosureStore(closures, ledger));
  ASSERT_TRUE(CreateNodePool(nodes, ledger));
  // Taken after both creations, so the first node page and the closure store's storage are already
  // in it and only growth shows.
  double base = ledger.mem_current;
  for (int i = 0; i < kNodesPerPage; ++i) {
    AllocNode(nodes);
  }
  EXPECT_EQ(nodes.page_count, 1);
  PoolMark mark = SavePoolMark(nodes, closures);
  AllocNode(nodes);
  EXPECT_EQ(nodes.page_count, 2);
  EXPECT_EQ(ledger.mem_current, base + 40964);

  RewindToPoolMark(nodes, closures, mark);
  // The mark lies at the end of the first page. These nodes fill the second page again and put one
  // on a third; had the second not been reused, the count would be 4.
  for (int i = 0; i < kNodesPerPage + 1; ++i) {
    AllocNode(nodes);
  }
  EXPECT_EQ(nodes.page_count, 3);
  EXPECT_EQ(NodePageBytes(NodePoolPages(nodes)), 3 * 40964 + 16);
  RewindToPoolMark(nodes, closures, mark);
  for (int i = 0; i < 2 * kNodesPerPage; ++i) {
    AllocNode(nodes);
  }
  EXPECT_EQ(nodes.page_count, 3) << "pages past the mark are walked into again";

  EXPECT_TRUE(DestroyNodePool(nodes));
  DestroyClosureStore(closures);
  EXPECT_EQ(ledger.mem_current, 0);
}

TEST(NodePoolTest, PoolAfterAnotherCountsOnFromItsLastPage) {
  MemoryLedger ledger;
  NodePool initial;
  ASSERT_TRUE(CreateNodePool(initial, ledger));
  for (int i = 0; i < kNodesPerPage + 5; ++i) {
    AllocNode(initial);
  }
  const double booked = ledger.mem_current;
  NodePool after;
  ASSERT_TRUE(CreateNodePoolAfter(after, ledger, initial));
  EXPECT_EQ(ledger.mem_current, booked) << "its first page is booked there";
  EXPECT_EQ(NodePoolPages(after), 2);
  // The initial pool's last page had room for kNodesPerPage - 5 more.
  for (int i = 0; i < kNodesPerPage - 5; ++i) {
    AllocNode(after);
  }
  EXPECT_EQ(NodePoolPages(after), 2);
  AllocNode(after);
  EXPECT_EQ(NodePoolPages(after), 3);
  EXPECT_EQ(ledger.mem_current, booked + 40964);

  // The later pool goes first; it gives back the one page it added, and the page it shares stays
  // booked for the initial pool.
  EXPECT_TRUE(DestroyNodePool(after));
  EXPECT_EQ(ledger.mem_current, booked);
  EXPECT_TRUE(DestroyNodePool(initial));
  EXPECT_EQ(ledger.mem_current, 0);
}

TEST(NodePoolTest, PageThatCannotBeAllocatedFailsThePool) {
  MemoryLedger ledger;
  NodePool nodes;
  ledger.fail_countdown = 1;
  EXPECT_FALSE(CreateNodePool(nodes, ledger));
  EXPECT_EQ(ledger.mem_current, 0);

  // The countdown has run out with the failed creation, so the same pool object can be created
  // anew without resetting it.
  ASSERT_TRUE(CreateNodePool(nodes, ledger));
  for (int i = 0; i < kNodesPerPage; ++i) {
    AllocNode(nodes);
  }
  ledger.fail_countdown = 1;
  // The failed page is neither counted nor booked, and the first page is still there to be given
  // back.
  EXPECT_EQ(AllocNode(nodes), nullptr);
  EXPECT_TRUE(nodes.failed);
  EXPECT_EQ(nodes.page_count, 1);
  EXPECT_EQ(ledger.mem_current, 40964);
  EXPECT_TRUE(DestroyNodePool(nodes));
  EXPECT_EQ(ledger.mem_current, 0);
}

// A large pool takes its later pages from slabs: every node stays its
// own, the booking stays one page at a time, and a slab that cannot be had
// fails the pool like a page.
TEST(NodePoolTest, LargePoolTakesPagesFromSlabs) {
  constexpr int kPages = 300;  // past the plain pages, over several slabs
  MemoryLedger ledger;
  NodePool nodes;
  ASSERT_TRUE(CreateNodePool(nodes, ledger));
  std::vector<FPNode*> taken;
  for (int i = 0; i < kPages * kNodesPerPage; ++i) {
    FPNode* node = AllocNode(nodes);
    ASSERT_NE(node, nullptr);
    // Each node gets its own number; if two nodes shared memory, the later write would show up in
    // the loop below.
    node->item = i;
    taken.push_back(node);
  }
  EXPECT_EQ(nodes.page_count, kPages);
  EXPECT_NE(nodes.last_slab, nullptr);
  EXPECT_EQ(ledger.mem_current, kPages * 40964.0);
  for (int i = 0; i < kPages * kNodesPerPage; ++i) {
    ASSERT_EQ(taken[i]->item, i) << "no node overlaps another";
  }
  ledger.fail_countdown = 1;
  while (!nodes.failed) {
    AllocNode(nodes);  // fills the slab, then fails on the next
  }
  EXPECT_TRUE(DestroyNodePool(nodes));
  EXPECT_EQ(ledger.mem_current, 0);
}

TEST(HeaderPoolTest, RequestBeyondTheBlockGetsASeparateBlock) {
  MemoryLedger ledger;
  HeaderPool headers;
  ASSERT_TRUE(CreateHeaderPool(headers, ledger, 4));  // 12 entries
  EXPECT_EQ(ledger.mem_current, 12 * 24);
  HeaderEntry* first = TakeHeader(headers, 5);
  HeaderEntry* second = TakeHeader(headers, 7);  // exactly fills the block
  EXPECT_EQ(second, first + 5);
  EXPECT_EQ(headers.used, 12);
  HeaderEntry* third = TakeHeader(headers, 1);
  EXPECT_TRUE(third < headers.entries || third >= headers.entries + 12);
  EXPECT_EQ(ledger.mem_current, 13 * 24);
  // A separate block gives back its 24 bytes at once and leaves `used` alone.
  ReleaseHeader(headers, third, 1);
  EXPECT_EQ(headers.used, 12);
  EXPECT_EQ(ledger.mem_current, 12 * 24);
  // A separate block that cannot be had is none, and nothing is booked.
  ledger.fail_countdown = 1;
  EXPECT_EQ(TakeHeader(headers, 1), nullptr);
  EXPECT_EQ(ledger.mem_current, 12 * 24);
  ReleaseHeader(headers, second, 7);
  ReleaseHeader(headers, first, 5);
  EXPECT_EQ(headers.used, 0);
  DestroyHeaderPool(headers);
  EXPECT_EQ(ledger.mem_current, 0);
}

TEST(ClosureStoreTest, ListsPackIntoPagesAndLongListsGetPagesOfTheirOwn) {
  MemoryLedger ledger;
  NodePool nodes;
  ClosureStore store;
  ASSERT_TRUE(CreateNodePool(nodes, ledger));
  ASSERT_TRUE(CreateClosureStore(store, ledger));
  // The store books 4096 bytes for its page table and 4096 for its first page.
  EXPECT_EQ(ledger.mem_current, 40964 + 8192);

  int32_t* full = AllocClosureList(store, 1023);  // fills page 0 exactly
  EXPECT_EQ(full, store.pages[0].ints);
  EXPECT_EQ(store.page_used, 1024);
  int32_t* next = AllocClosureList(store, 1);
  EXPECT_EQ(next, store.pages[1].ints);

  // 1020 ints used: a list of 5 ranks starts the next page.
  store.page_used = 1020;
  // A list needs one int more than its ranks: 1020 + 6 = 1026 passes the 1024 of a page.
  int32_t* moved = AllocClosureList(store, 5);
  EXPECT_EQ(moved, store.pages[2].ints);
  EXPECT_EQ(ledger.mem_current, 40964 + 4096 + 3 * 4096);

  PoolMark mark = SavePoolMark(nodes, store);
  int32_t* long_list = AllocClosureList(store, 2000);
  EXPECT_EQ(long_list, store.pages[3].ints);
  EXPECT_EQ(store.pages[3].capacity, 2001);
  long_list[2000] = 7;  // its whole room is usable
  EXPECT_EQ(ledger.mem_current, 40964 + 4096 + 3 * 4096 + 2001 * 4);
  RewindToPoolMark(nodes, store, mark);
  // Page 3 is replaced, not added to: 3001 * 4 = 12004 bytes are booked in place of 8004.
  int32_t* longer = AllocClosureList(store, 3000);  // the old page is too short
  EXPECT_EQ(store.pages[3].capacity, 3001);
  longer[3000] = 7;
  EXPECT_EQ(ledger.mem_current, 40964 + 4096 + 3 * 4096 + 3001 * 4);

  EXPECT_EQ(DestroyClosureStore(store), 3 * 4096 + 3001 * 4 + 4096);
  EXPECT_TRUE(DestroyNodePool(nodes));
  EXPECT_EQ(ledger.mem_current, 0);
}

TEST(ClosureStoreTest, PageTableDoublesWhenThePageIndexReachesItsEnd) {
  MemoryLedger ledger;
  ClosureStore store;
  ASSERT_TRUE(CreateClosureStore(store, ledger));
  // Each list of 1023 ranks takes a whole page, so after the loop the last of the table's 1024
  // slots is in use.
  for (int page = 0; page < 1024; ++page) {
    AllocClosureList(store, 1023);
  }
  EXPECT_EQ(store.page_index, 1023);
  double before = ledger.mem_current;
  AllocClosureList(store, 1);
  EXPECT_EQ(store.page_slots, 2048);
  // The new table costs 8192 bytes and the old one gives back 4096; the last 4096 are the new
  // page, a net growth of 8192.
  EXPECT_EQ(ledger.mem_current, before + 8192 - 4096 + 4096);
  EXPECT_EQ(DestroyClosureStore(store), 1025 * 4096 + 2048 * 4);
  EXPECT_EQ(ledger.mem_current, 0);
}

// A list that is only booked takes the room a written one takes: the same
// pages, positions and figures; a page gets memory with its first written
// list only.
TEST(ClosureStoreTest, BookedListsTakeTheRoomOfWrittenOnes) {
  // The lengths force page changes: the 5 takes 6 ints, too many for 1024 more to fit, the 1023
  // fills a page, and the 2000 needs more than one holds.
  const int32_t lengths[] = {5, 1023, 7, 2000, 3, 1020, 9};
  MemoryLedger written_ledger;
  MemoryLedger booked_ledger;
  ClosureStore written;
  ClosureStore booked;
  ASSERT_TRUE(CreateClosureStore(written, written_ledger));
  ASSERT_TRUE(CreateClosureStore(booked, booked_ledger));
  for (const int32_t length : lengths) {
    ASSERT_NE(AllocClosureList(written, length), nullptr);
    ASSERT_TRUE(BookClosureList(booked, length));
    EXPECT_EQ(booked.page_index, written.page_index);
    EXPECT_EQ(booked.page_used, written.page_used);
  }
  EXPECT_EQ(booked_ledger.mem_peak, written_ledger.mem_peak);
  EXPECT_EQ(booked.pages[booked.page_index].ints, nullptr);
  int32_t* list = AllocClosureList(booked, 2);
  ASSERT_NE(list, nullptr);
  list[0] = 2;  // the page has its memory now
  EXPECT_NE(booked.pages[booked.page_index].ints, nullptr);
  // Both stores must have taken the same lists for the totals below to match.
  ASSERT_NE(AllocClosureList(written, 2), nullptr);
  EXPECT_EQ(DestroyClosureStore(booked), DestroyClosureStore(written));
  EXPECT_EQ(booked_ledger.mem_current, 0);
}

TEST(ClosureStoreTest, StorageThatCannotBeHadFailsTheStore) {
  struct Case {
    const char* name;
    int32_t lists_before;  // lists of 1023 ranks, a page each
    int64_t countdown;     // which reservation fails, from the creation on
  };
  // Creation reserves the table first and the first page second. One list of 1023 fills page 0, so
  // the next needs a page; 1024 of them use up the table, so the next must double it first.
  const Case cases[] = {
      {"the page table", 0, 1},
      {"the first page", 0, 2},
      {"a new page", 1, 1},
      {"the doubled page table", 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLedger ledger;
    ClosureStore store;
    const bool creates = c.lists_before > 0;
    if (!creates) {
      ledger.fail_countdown = c.countdown;
      EXPECT_FALSE(CreateClosureStore(store, ledger));
    } else {
      ASSERT_TRUE(CreateClosureStore(store, ledger));
      for (int32_t l = 0; l < c.lists_before; ++l) {
        ASSERT_NE(AllocClosureList(store, 1023), nullptr);
      }
      const double booked = ledger.mem_current;
      ledger.fail_countdown = c.countdown;
      EXPECT_EQ(AllocClosureList(store, 1), nullptr);
      EXPECT_TRUE(store.failed);
      EXPECT_EQ(ledger.mem_current, booked);
    }
    // Runs after a failed creation too; with the first page refused, the table reserved before it
    // must not stay booked.
    DestroyClosureStore(store);
    EXPECT_EQ(ledger.mem_current, 0);
  }
}

}  // namespace
