// Standard output carries the count lines a script reads to tell success,
// so failing to write them fails the run; and the summary line stays one
// line, whatever the data file is called.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/binary_run.h"

namespace {

// Runs a shell command in `dir`; its exit status, 0..255.
int Shell(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command;
  const int status = std::system(("bash -c \"" + line + "\"").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the binary with standard output on a pipe whose reading end is
// closed before it starts, so every write fails; standard error goes to
// err.txt. Its exit status, 0..255.
int RunIntoClosedPipe(const std::string& dir) {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  close(fds[0]);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0 || freopen("err.txt", "w", stderr) == nullptr) {
      _exit(127);
    }
    execl(DAZIZER_BINARY, DAZIZER_BINARY, "data.txt", "0", "1", "1", "out.txt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardOutputTest, CountLinesThatCannotBeWrittenFailTheRun) {
  for (const bool full_device : {true, false}) {
    SCOPED_TRACE(full_device ? "full device" : "closed pipe");
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), "1 2\n1 2\n1\n");
    WriteFile(dir.File("out.txt"), "earlier\n");
    const int status =
        full_device ? Shell(dir.path, std::string(DAZIZER_BINARY) +
                                          " data.txt 0 1 1 out.txt 2> err.txt "
                                          "> /dev/full")
                    : RunIntoClosedPipe(dir.path);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(ReadFile(dir.File("err.txt")),
              "Error: cannot write to standard output\n");
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    EXPECT_FALSE(FileExists(dir.File("dazizer.sum.txt")));
  }
}

// Started with standard output closed, the run must not take descriptor 1
// for the pattern file and write its count lines into it.
TEST(StandardOutputTest, ClosedStandardOutputKeepsThePatternFileClean) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), "1 2\n1 2\n1\n");
  const int status = Shell(
      dir.path, std::string(DAZIZER_BINARY) + " data.txt 0 1 1 out.txt >&-");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "1 1 \n3 0 1 2 \n2 1 2 \n2 0 1 \n");
}

TEST(StandardOutputTest, ControlCharactersOfTheDataFileNameAreEscaped) {
  ScratchDir dir;
  const std::string name = "two\nlines\tand\x01.dat";
  WriteFile(dir.File(name), "1\n1\n");
  const BinaryRun run = RunDazizer(dir.path, {name, "0", "1", "1"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string summary = ReadFile(dir.File("dazizer.sum.txt"));
  EXPECT_EQ(summary.rfind("Tovalk-fp two\\nlines\\tand\\x01.dat 1 1 ", 0), 0u)
      << summary;
  EXPECT_EQ(summary.find('\n'), summary.size() - 1) << "one line";
}

}  // namespace
