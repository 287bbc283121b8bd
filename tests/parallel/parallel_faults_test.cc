// Faults of a parallel run with a pattern file: a reservation that fails
// anywhere, threads that cannot be made, memory exhausted under an
// address-space limit. Each ends with the program's error, or with the
// run's own output where it could go on, never with a hang; storage is
// given back and nothing is left beside the pattern file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "run/run_job.h"
#include "support/binary_run.h"
#include "support/random_data.h"

namespace {

struct Outcome {
  std::string patterns;
  dazizer::Result result;
};

Outcome MineWith(const ScratchDir& dir, int threads, int64_t fail_reservation,
                 int32_t thread_limit) {
  RunRequest request;
  request.options.data_filename = dir.File("data.txt");
  request.options.nmin_sup = 2;
  request.options.nmin_size = 2;
  request.options.output_filename = dir.File("patterns.txt");
  request.options.threads = threads;
  // Cut branches and waiting pieces that spill: every path of the workers.
  request.split_eagerly = true;
  request.held_bound = 0;
  request.fail_reservation = fail_reservation;
  request.thread_limit = thread_limit;
  Outcome outcome;
  outcome.result = RunJob(request);
  outcome.patterns = ReadFile(dir.File("patterns.txt"));
  return outcome;
}

const std::vector<std::string> kLeft = {"data.txt", "patterns.txt"};

TEST(ParallelFaultsTest, EveryFailingReservationEndsAsOutOfMemory) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"),
            RenderDataFile(GenerateTransactions(
                               {"dense", 30, 40, 12, 500, false, false}, 5),
                           5));
  const Outcome whole = MineWith(dir, 1, 0, 0);
  ASSERT_TRUE(whole.result.ok()) << whole.result.error;
  // Every worker's ledger fails at the same count: the n-th reservation of
  // the run before the workers, or of each worker after.
  int failed = 0;
  for (int64_t n = 1; n < 400; ++n) {
    SCOPED_TRACE("reservation " + std::to_string(n));
    const Outcome run = MineWith(dir, 4, n, 0);
    EXPECT_EQ(run.result.stats.mem_current, 0);
    EXPECT_EQ(ListDir(dir.path), kLeft);
    if (run.result.ok()) {
      EXPECT_EQ(run.patterns, whole.patterns);
      break;
    }
    ++failed;
    EXPECT_EQ(run.result.error, kOutOfMemoryMessage);
  }
  EXPECT_GT(failed, 10);
}

// As if the system refused more threads (a process limit): the run goes on
// with those it could make, and writes the one-worker file.
TEST(ParallelFaultsTest, ARunGoesOnWithTheThreadsItCanMake) {
  ScratchDir dir;
  WriteFile(
      dir.File("data.txt"),
      RenderDataFile(
          GenerateTransactions({"wide", 20, 80, 18, 300, true, true}, 2), 2));
  const Outcome whole = MineWith(dir, 1, 0, 0);
  ASSERT_TRUE(whole.result.ok()) << whole.result.error;
  for (const int32_t limit : {1, 2, 3}) {
    SCOPED_TRACE("threads that can be made: " + std::to_string(limit));
    const Outcome run = MineWith(dir, 8, 0, limit);
    ASSERT_TRUE(run.result.ok()) << run.result.error;
    EXPECT_EQ(run.patterns, whole.patterns);
    EXPECT_EQ(run.result.stats.counters.num_bipartites,
              whole.result.stats.counters.num_bipartites);
  }
}

// Pieces waiting their turn spill in TMPDIR when the pattern file is a
// pipe; a spill that fails names that directory and the reason, not the
// pipe.
TEST(ParallelFaultsTest, AFailedSpillNamesItsDirectory) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"),
            RenderDataFile(GenerateTransactions(
                               {"dense", 30, 40, 12, 500, false, false}, 5),
                           5));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread drain([read_end = ends[0]] {
    char block[4096];
    while (read(read_end, block, sizeof block) > 0) {
    }
    close(read_end);
  });
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", dir.File("missing").c_str(), 1);
  RunRequest request;
  request.options.data_filename = dir.File("data.txt");
  request.options.nmin_sup = 2;
  request.options.nmin_size = 2;
  request.options.output_filename = "/dev/fd/" + std::to_string(ends[1]);
  request.options.threads = 4;
  request.split_eagerly = true;
  request.held_bound = 0;
  const dazizer::Result result = RunJob(request);
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  close(ends[1]);
  drain.join();
  EXPECT_EQ(result.error, "Error: cannot write a spill file in " +
                              dir.File("missing") +
                              ": No such file or directory");
  EXPECT_EQ(result.stats.mem_current, 0);
}

// Memory exhausted for real (an address-space limit) while waiting pieces
// spill: whatever fails, in the library or in the run, the run ends, as a
// success with the one-worker file or with an error, never hanging on the
// lock of the ordered output. Each run is a child process, ended by an
// alarm if it hangs.
TEST(ParallelFaultsTest, MemoryExhaustedWhileSpillingNeverHangs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  // A child of a process with threads has none of them: the scheduler's
  // threads of an earlier test in the process would be missing in it.
  if (ListDir("/proc/self/task").size() > 1) {
    GTEST_SKIP() << "runs alone (as CTest runs it): threads do not survive "
                    "fork";
  }
  ScratchDir dir;
  WriteFile(dir.File("data.txt"),
            RenderDataFile(GenerateTransactions(
                               {"dense", 300, 60, 14, 500, false, false}, 4),
                           4));
  const std::string expected = MineWith(dir, 1, 0, 0).patterns;
  int ended[3] = {0, 0, 0};  // success, error, other
  for (long long megabytes = 8; megabytes <= 400; megabytes += 8) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(30);
      const rlim_t limit = static_cast<rlim_t>(megabytes << 20);
      const struct rlimit bounds = {limit, limit};
      if (setrlimit(RLIMIT_AS, &bounds) != 0) {
        _exit(2);
      }
      const Outcome run = MineWith(dir, 8, 0, 0);
      if (run.result.ok()) {
        _exit(run.patterns == expected ? 0 : 3);
      }
      _exit(run.result.error == kOutOfMemoryMessage ? 1 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the run hung";
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) {
      ++ended[WEXITSTATUS(status)];
    } else {
      // A failure the library throws where nothing catches it ends the
      // process as the program's error (see library_failure.h); here, in
      // a test process, as a signal or another status.
      ++ended[2];
      EXPECT_NE(WEXITSTATUS(status), 3) << "another pattern file";
    }
    EXPECT_EQ(ListDir(dir.path), kLeft);
  }
  EXPECT_GT(ended[0], 0);
  EXPECT_GT(ended[1], 0);
}

// The program itself under address-space limits, with many workers: each
// limit ends the run as a success with the one-worker file, or with an
// error line (memory, or threads that could not be made), the earlier
// pattern file as it was and nothing beside it; it never hangs.
TEST(ParallelFaultsTest, AnAddressSpaceLimitEndsAsAnErrorOrTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  ScratchDir dir;
  WriteFile(dir.File("data.txt"),
            RenderDataFile(GenerateTransactions(
                               {"dense", 2000, 300, 40, 300, false, false}, 9),
                           9));
  const BinaryRun whole =
      RunDazizer(dir.path, {"data.txt", "0", "3", "2", "whole.txt"});
  const std::string expected = ReadFile(dir.File("whole.txt"));
  std::remove(dir.File("whole.txt").c_str());
  std::remove(dir.File("dazizer.sum.txt").c_str());
  int errors = 0;
  for (const long long megabytes : {8, 16, 24, 40, 60, 100, 200, 400}) {
    for (const char* workers : {"8", "16"}) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB, -j " + workers);
      WriteFile(dir.File("out.txt"), "earlier\n");
      const BinaryRun run = RunDazizer(
          dir.path, {"-j", workers, "data.txt", "0", "3", "2", "out.txt"},
          megabytes << 20);
      std::remove(dir.File("dazizer.sum.txt").c_str());
      EXPECT_EQ(ListDir(dir.path),
                (std::vector<std::string>{"data.txt", "out.txt"}));
      if (run.exit_status == 127 && run.stdout_text.empty()) {
        // Too tight for the loader to map the libraries: no run at all.
        EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
        continue;
      }
      if (run.stdout_text == whole.stdout_text) {
        EXPECT_EQ(run.exit_status, whole.exit_status);
        EXPECT_EQ(ReadFile(dir.File("out.txt")), expected);
        continue;
      }
      ++errors;
      EXPECT_EQ(run.exit_status, 255);
      EXPECT_TRUE(run.stdout_text == "Error: out of memory\n" ||
                  run.stdout_text.rfind("Error: cannot run the workers: ", 0) ==
                      0)
          << run.stdout_text;
      EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    }
  }
  EXPECT_GT(errors, 0) << "no limit was tight enough";
}

}  // namespace
