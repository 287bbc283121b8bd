// Both programs when the last step of a result file, its rename over the
// final name, fails: the run fails, says so, and leaves the earlier file
// and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result_file.h"
#include "support/binary_run.h"

namespace {

struct CommitCase {
  const char* name;
  const char* binary;
  std::vector<std::string> args;  // after the injection's variable
  std::string input;              // of in.txt
  std::string error_line;         // on standard output or standard error
};

TEST(CommitFailureTest, FailedRenameFailsTheRunAndKeepsTheEarlierFile) {
  const std::string inject = std::string(kFailCommitVariable) + "=1";
  const CommitCase cases[] = {
      {"dazizer",
       DAZIZER_BINARY,
       {"in.txt", "0", "1", "1", "out.txt"},
       "1 2\n1 2\n",
       "Error: cannot write file out.txt\n"},
      {"dazizer, graph",
       DAZIZER_BINARY,
       {"in.txt", "1", "1", "1", "out.txt"},
       "1\n0\n",
       "Error: cannot write file out.txt\n"},
      {"dazizer-adj",
       DAZIZER_ADJ_BINARY,
       {"in.txt", "out.txt"},
       "0 1\n",
       "Error: cannot write file out.txt\n"},
      {"dazizer-adj, its map first",
       DAZIZER_ADJ_BINARY,
       {"--map", "map.txt", "in.txt", "out.txt"},
       "0 1\n",
       "Error: cannot write file map.txt\n"},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("in.txt"), c.input);
    WriteFile(dir.File("out.txt"), "earlier\n");
    const std::vector<std::string> before = ListDir(dir.path);
    std::vector<std::string> args = {inject, c.binary};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunProgram("/usr/bin/env", dir.path, args);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_NE((run.stdout_text + run.stderr_text).find(c.error_line),
              std::string::npos)
        << run.stdout_text << run.stderr_text;
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    // No temporary file, no map and no summary line of a run that failed.
    EXPECT_EQ(ListDir(dir.path), before);
  }
  // Without the variable the same runs succeed, so the cases reach the
  // commit.
  ScratchDir dir;
  WriteFile(dir.File("in.txt"), "0 1\n");
  EXPECT_EQ(RunProgram(DAZIZER_ADJ_BINARY, dir.path, {"in.txt", "out.txt"})
                .exit_status,
            0);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "1\n0\n");
}

}  // namespace
