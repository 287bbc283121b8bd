// The messages for storage that is not given back, which a sound run never
// prints, so they are provoked here by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "run/summary.h"
#include "support/binary_run.h"
#include "tree/closure_store.h"
#include "tree/node_pool.h"

namespace {

TEST(LedgerMessagesTest, UnreleasedMemoryIsPrintedInBytesWithItsSign) {
  ScratchDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);  // the summary file goes here
  for (double balance : {4096.0, -12.0}) {
    RunState run;
    run.data_filename = "d.txt";
    run.ledger.mem_current = balance;
    testing::internal::CaptureStdout();
    PrintSummary(run);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string expected = balance > 0
                               ? "Error with memory: 4096.00 are not released\n"
                               : "Error with memory: -12.00 are not released\n";
    EXPECT_EQ(printed, "#closed itemsets: 0\n#Bipartites: 0\n" + expected);
  }
  ASSERT_EQ(chdir(previous), 0);
  std::string summary = ReadFile(dir.File("dazizer.sum.txt"));
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2)
      << "the summary line is written all the same, once per run";
}

TEST(LedgerMessagesTest, PagesMissingFromTheChainAreReported) {
  RunState run;
  CreateNodePool(run);
  ++run.page_count;  // a page counted but not chained
  testing::internal::CaptureStdout();
  DestroyNodePool(run);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error with number of FPNode pages\n");
}

}  // namespace
