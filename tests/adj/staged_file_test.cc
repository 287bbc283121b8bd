// Output files written whole or not at all: a committed file replaces the
// earlier one, an abandoned one leaves it as it was, and no temporary file
// stays behind either way.
#include "adj/staged_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

TEST(AdjStagedFileTest, CommitReplacesAndAbandonKeeps) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  WriteFile(path, "earlier\n");

  StagedFile abandoned;
  ASSERT_TRUE(OpenStagedFile(path, &abandoned));
  std::fputs("half", abandoned.file);
  AbandonStagedFile(&abandoned);
  EXPECT_EQ(ReadFile(path), "earlier\n");
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});

  StagedFile committed;
  ASSERT_TRUE(OpenStagedFile(path, &committed));
  std::fputs("new\n", committed.file);
  EXPECT_EQ(ReadFile(path), "earlier\n");  // not yet under the final name
  ASSERT_TRUE(CloseStagedFile(&committed));
  ASSERT_TRUE(CommitStagedFile(&committed));
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});
}

TEST(AdjStagedFileTest, RefusesADirectoryThatIsNotThere) {
  ScratchDir dir;
  StagedFile staged;
  EXPECT_FALSE(OpenStagedFile(dir.File("missing/out.txt"), &staged));
}

TEST(AdjStagedFileTest, TellsNamesOfOneFile) {
  ScratchDir dir;
  WriteFile(dir.File("a"), "");
  EXPECT_TRUE(NameSameFile(dir.File("a"), dir.path + "/./a"));
  EXPECT_FALSE(NameSameFile(dir.File("a"), dir.File("b")));
  EXPECT_TRUE(NameSameFile(dir.File("new"), dir.path + "/./new"));
  EXPECT_FALSE(NameSameFile(dir.File("new"), dir.File("other")));
}

}  // namespace
