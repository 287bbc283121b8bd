// A node whose rows share more than a closure page's worth of less frequent
// items gets a closure list that does not fit a page.
#include <gtest/gtest.h>

#include <string>

#include "support/binary_run.h"

namespace {

TEST(LongClosureListTest, ListLongerThanAPageKeepsTheResultExact) {
  // Rows 0 and 1 share items 0..1099; rows 0 and 2 share 5000, rows 1 and
  // 2 share 5001. Every item has support 2, so the nodes of item 1099 hold
  // the 1099 ranks of items 1098..0 in their closure lists.
  std::string shared;
  for (int item = 0; item < 1100; ++item) {
    shared += std::to_string(item) + " ";
  }
  ScratchDir dir;
  WriteFile(dir.File("data.txt"),
            shared + "5000\n" + shared + "5001\n5000 5001\n");
  BinaryRun run =
      RunDazizer(dir.path, {"data.txt", "0", "1", "1", "patterns.txt"});
  // {0..1099}, {0..1099, 5000}, {0..1099, 5001}, {5000}, {5001} and
  // {5000, 5001}.
  EXPECT_EQ(run.stdout_text, "#closed itemsets: 6\n#Bipartites: 6\n");
  EXPECT_EQ(run.exit_status, 6);
  std::string patterns = ReadFile(dir.File("patterns.txt"));
  size_t lines = 0;
  for (char c : patterns) {
    lines += c == '\n';
  }
  EXPECT_EQ(lines, 12u);
  bool shared_rows = patterns.find("\n2 0 1 \n") != std::string::npos ||
                     patterns.find("\n2 1 0 \n") != std::string::npos;
  EXPECT_TRUE(shared_rows) << "the 1100 shared items have rows 0 and 1";
  EXPECT_NE(patterns.find("1100 "), std::string::npos);
}

}  // namespace
