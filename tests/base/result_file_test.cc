// The staged result file: written through the descriptor that made it, so
// that a name swapped for a symbolic link in between never leads the
// writes, or the commit, elsewhere; and with no name at all until the
// commit where the file system allows.
#include "base/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

bool WriteThrough(const ResultFile& result, const std::string& bytes) {
  const int fd = TakeWriteFd(result);
  const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                                      static_cast<ssize_t>(bytes.size());
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

// Another user of the directory swaps the temporary name for a link to a
// file of the victim's between the making of the file and its writing.
TEST(ResultFileTest, ASwappedTemporaryNameLeadsNothingElsewhere) {
  ScratchDir dir;
  WriteFile(dir.File("victim.txt"), "precious\n");
  WriteFile(dir.File("out.txt"), "earlier\n");
  ResultFile result;
  ASSERT_TRUE(StartResultFile(dir.File("out.txt"), &result, Staging::kNamed));
  ASSERT_FALSE(result.write_path.empty());
  ASSERT_EQ(unlink(result.write_path.c_str()), 0);
  ASSERT_EQ(symlink(dir.File("victim.txt").c_str(), result.write_path.c_str()),
            0);
  EXPECT_TRUE(WriteThrough(result, "new\n"));
  EXPECT_FALSE(CommitResultFile(&result)) << "the name leads elsewhere now";
  EXPECT_EQ(ReadFile(dir.File("victim.txt")), "precious\n");
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
  struct stat info;
  EXPECT_EQ(lstat(dir.File("out.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was not put in place";
  EXPECT_EQ(ListDir(dir.path),
            (std::vector<std::string>{"out.txt", "victim.txt"}));
}

TEST(ResultFileTest, StagedFilesReplaceTheResultWholeAndKeepItsMode) {
  for (const Staging staging :
       {Staging::kUnnamedWherePossible, Staging::kNamed}) {
    SCOPED_TRACE(staging == Staging::kNamed ? "named" : "unnamed");
    ScratchDir dir;
    WriteFile(dir.File("out.txt"), "earlier\n");
    ASSERT_EQ(chmod(dir.File("out.txt").c_str(), 0640), 0);
    ResultFile result;
    ASSERT_TRUE(StartResultFile(dir.File("out.txt"), &result, staging));
    // Unnamed (tmpfs and the usual disk file systems allow it), nothing
    // shows in the directory while the run writes.
    const size_t shown = staging == Staging::kNamed ? 2u : 1u;
    EXPECT_EQ(ListDir(dir.path).size(), shown);
    EXPECT_TRUE(WriteThrough(result, "new\n"));
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    ASSERT_TRUE(CommitResultFile(&result));
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "new\n");
    struct stat info;
    ASSERT_EQ(stat(dir.File("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});
    // Abandoned, it leaves nothing and the result as it was.
    ASSERT_TRUE(StartResultFile(dir.File("out.txt"), &result, staging));
    EXPECT_TRUE(WriteThrough(result, "lost\n"));
    AbandonResultFile(&result);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "new\n");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});
  }
}

// Where the temporary file has a name, the signals that end a run remove
// it on their way.
TEST(ResultFileTest, EndingSignalsRemoveANamedTemporaryFile) {
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    WriteFile(dir.File("out.txt"), "earlier\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ResultFile result;
      if (!StartResultFile(dir.File("out.txt"), &result, Staging::kNamed) ||
          !WriteThrough(result, "half")) {
        _exit(127);
      }
      raise(signal_number);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});
  }
}

}  // namespace
