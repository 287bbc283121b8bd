// The progress line: shown on a terminal's standard error once a run has
// lasted a second, then cleared; never on a pipe, never with --quiet.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/random_data.h"

namespace {

// Runs dazizer with standard output and standard error on a pseudo-
// terminal, or with standard error on a pipe; returns what it wrote there.
std::string RunOnTerminal(const std::string& dir,
                          const std::vector<std::string>& args, bool terminal) {
  std::vector<std::string> argv_text;
  std::vector<char*> argv = ExecArgv(DAZIZER_BINARY, args, &argv_text);
  int fd = -1;
  int pipe_fds[2] = {-1, -1};
  pid_t child = -1;
  if (terminal) {
    child = forkpty(&fd, nullptr, nullptr, nullptr);
  } else if (pipe(pipe_fds) == 0) {
    child = fork();
    fd = pipe_fds[0];
  }
  if (child == 0) {
    if (!terminal) {
      dup2(pipe_fds[1], STDERR_FILENO);
      dup2(pipe_fds[1], STDOUT_FILENO);
    }
    if (chdir(dir.c_str()) == 0) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  if (!terminal) {
    close(pipe_fds[1]);
  }
  std::string text;
  char chunk[4096];
  ssize_t got;
  // A terminal's master reports EIO once the child has gone.
  while ((got = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

TEST(ProgressLineTest, ShownOnATerminalOnly) {
  // Dense random rows that take a few seconds to mine.
  SplitMix64 random(11);
  std::string data;
  for (int row = 0; row < 2000; ++row) {
    for (int item = 0; item < 40; ++item) {
      if (random.Chance(500)) {
        data += std::to_string(item) + " ";
      }
    }
    data += "\n";
  }
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), data);
  const std::vector<std::string> args = {"data.txt", "0", "60", "2"};
  // Still over a second: long enough for a line to have shown.
  const std::vector<std::string> shorter = {"data.txt", "0", "70", "2"};

  const std::string shown = RunOnTerminal(dir.path, args, true);
  EXPECT_NE(shown.find("\rdazizer: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("% of the top-level work, "), std::string::npos);
  // Cleared before the count lines.
  EXPECT_NE(shown.find("\r\x1b[K#closed itemsets: "), std::string::npos);

  const std::string piped = RunOnTerminal(dir.path, shorter, false);
  EXPECT_EQ(piped.find("dazizer: "), std::string::npos) << piped;
  EXPECT_EQ(piped.rfind("#closed itemsets: ", 0), 0u) << piped;

  std::vector<std::string> quiet = {"--quiet"};
  quiet.insert(quiet.end(), shorter.begin(), shorter.end());
  const std::string silent = RunOnTerminal(dir.path, quiet, true);
  EXPECT_EQ(silent.find("dazizer: "), std::string::npos) << silent;
  EXPECT_NE(silent.find("#closed itemsets: "), std::string::npos);
}

// A run ended by SIGINT (or another ending signal) clears its line on the
// way out, so the shell's prompt starts on a clean line.
TEST(ProgressLineTest, ClearedWhenASignalEndsTheRun) {
  SplitMix64 random(11);
  std::string data;
  for (int row = 0; row < 3000; ++row) {
    for (int item = 0; item < 44; ++item) {
      if (random.Chance(500)) {
        data += std::to_string(item) + " ";
      }
    }
    data += "\n";
  }
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), data);
  std::vector<std::string> argv_text;
  std::vector<char*> argv =
      ExecArgv(DAZIZER_BINARY, {"data.txt", "0", "40", "2"}, &argv_text);
  int fd = -1;
  const pid_t child = forkpty(&fd, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.path.c_str()) == 0) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  std::string text;
  char chunk[4096];
  bool signalled = false;
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(got));
    if (!signalled &&
        text.find("% of the top-level work") != std::string::npos) {
      kill(child, SIGINT);
      signalled = true;
    }
  }
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(signalled) << "no progress line was shown: " << text;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  const std::string clear = "\r\x1b[K";
  ASSERT_GE(text.size(), clear.size());
  EXPECT_EQ(text.substr(text.size() - clear.size()), clear) << text;
}

}  // namespace
