// Storage that is not given back, which a sound run never leaves, so it is
// provoked here by hand; and runs whose reservations fail one by one, each
// of which has to give everything back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/memory_ledger.h"
#include "dazizer/dazizer.h"
#include "run/run_job.h"
#include "support/random_data.h"
#include "tree/node_pool.h"

namespace {

TEST(LedgerMessagesTest, PagesMissingFromTheChainAreReported) {
  MemoryLedger ledger;
  NodePool nodes;
  ASSERT_TRUE(CreateNodePool(nodes, ledger));
  ++nodes.page_count;  // a page counted but not chained
  EXPECT_FALSE(DestroyNodePool(nodes));
}

// Every pattern a run reports, items then tids, in the order reported.
using Reported = std::vector<std::vector<int32_t>>;

bool Collect(void* state, const int32_t* items, int32_t item_count,
             const int32_t* tids, int32_t tid_count) {
  auto& reported = *static_cast<Reported*>(state);
  reported.emplace_back(items, items + item_count);
  reported.emplace_back(tids, tids + tid_count);
  return true;
}

dazizer::Result RunFailing(const std::string& bytes,
                           const dazizer::Options& options,
                           int64_t fail_reservation, Reported* reported) {
  std::string text = bytes;
  const dazizer::PatternSink sink{Collect, reported};
  RunRequest request;
  request.options = options;
  request.data_stream = fmemopen(text.data(), text.size(), "r");
  request.sink = &sink;
  request.fail_reservation = fail_reservation;
  return RunJob(request);
}

std::string Render(const Rows& rows) {
  std::string text;
  for (const std::vector<int>& row : rows) {
    for (int value : row) {
      text += std::to_string(value) + " ";
    }
    text += "\n";
  }
  return text;
}

TEST(LedgerMessagesTest, EveryFailingReservationGivesEverythingBack) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t data_type;
    int32_t nmin_sup;
    int32_t nmin_size;
  };
  const Case cases[] = {
      {"single frequent item", "5 1\n5\n7\n5 3\n", 0, 2, 1},
      {"base pattern only", "4 9\n9 4\n4 9\n", 0, 1, 2},
      {"transactions",
       Render(
           GenerateTransactions({"dense", 40, 40, 12, 450, false, false}, 11)),
       0, 2, 2},
      {"graph", Render(GenerateGraph({"planted", 14, 14, 350, false, true}, 7)),
       1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dazizer::Options options;
    options.data_filename = "rows";
    options.data_type = c.data_type;
    options.nmin_sup = c.nmin_sup;
    options.nmin_size = c.nmin_size;
    Reported full;
    const dazizer::Result whole = RunFailing(c.bytes, options, 0, &full);
    ASSERT_TRUE(whole.ok()) << whole.error;
    ASSERT_GT(whole.stats.counters.num_closed, 0);
    // Reservation k fails; past the last one the run succeeds.
    int64_t k = 1;
    for (; k < 100000; ++k) {
      SCOPED_TRACE("reservation " + std::to_string(k));
      Reported reported;
      const dazizer::Result result = RunFailing(c.bytes, options, k, &reported);
      EXPECT_EQ(result.stats.mem_current, 0);
      EXPECT_TRUE(result.notices.empty());
      if (result.ok()) {
        EXPECT_EQ(reported, full);
        EXPECT_EQ(result.stats.counters.num_closed,
                  whole.stats.counters.num_closed);
        break;
      }
      EXPECT_EQ(result.error, "Error: out of memory");
      // What was reported before memory ran out is as the run reports it.
      ASSERT_LE(reported.size(), full.size());
      EXPECT_EQ(reported,
                Reported(full.begin(),
                         full.begin() + static_cast<int64_t>(reported.size())));
    }
    EXPECT_GT(k, 3) << "reservations were made";
  }
}

}  // namespace
