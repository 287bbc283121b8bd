// End-to-end tests of the run drivers: the ends a run can take without
// mining (early end, base pattern, single frequent item), and the faults a
// run must refuse or survive: bad paths, unwritable or self-overwriting
// pattern files, unreadable data, oversized numbers, exhausted memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

// The count of the "#Bipartites: %d" line, or -1 when there is none.
int BipartitesLine(const std::string& stdout_text) {
  static const std::regex kLine("(^|\n)#Bipartites: (-?[0-9]+)\n");
  std::smatch match;
  if (!std::regex_search(stdout_text, match, kLine)) {
    return -1;
  }
  return std::atoi(match[2].str().c_str());
}

std::string Counts(int closed, int bipartites) {
  return "#closed itemsets: " + std::to_string(closed) +
         "\n#Bipartites: " + std::to_string(bipartites) + "\n";
}

// Runs with `data` in "data.txt" and the pattern file "out.txt".
struct EndCase {
  std::string name;
  std::string data;
  std::string data_type;
  std::string nmin_sup;
  std::string nmin_size;
  std::string expected_stdout;
  int expected_exit;
  std::string expected_patterns;
};

void CheckEnds(const std::vector<EndCase>& cases) {
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), c.data);
    BinaryRun run = RunDazizer(dir.path, {"data.txt", c.data_type, c.nmin_sup,
                                          c.nmin_size, "out.txt"});
    EXPECT_EQ(run.stdout_text, c.expected_stdout);
    EXPECT_EQ(run.exit_status, c.expected_exit);
    EXPECT_EQ(run.exit_status, BipartitesLine(run.stdout_text));
    bool exists = false;
    EXPECT_EQ(ReadFile(dir.File("out.txt"), &exists), c.expected_patterns);
    EXPECT_TRUE(exists);
  }
}

TEST(DriverTest, EndsWithoutMining) {
  CheckEnds({
      {"rows too short for nmin_size end early", "1 2\n2 3\n", "0", "1", "4",
       Counts(0, 0), 0, ""},
      {"rows of the same items give the base pattern with all tids",
       "4 9\n9 4\n4 9\n", "0", "1", "2", Counts(1, 1), 1, "2 4 9 \n3 0 1 2 \n"},
      {"single frequent item: the rows holding it", "5 1\n5\n7\n5 3\n", "0",
       "2", "1", Counts(1, 1), 1, "1 5 \n3 0 1 3 \n"},
      {"single frequent item after the base pattern",
       "8 5 1\n8 5\n8 7\n8 5 3\n", "0", "2", "1", Counts(2, 2), 2,
       "1 8 \n4 0 1 2 3 \n2 8 5 \n3 0 1 3 \n"},
      {"single frequent vertex: its neighbours in file order",
       "3 1 2\n0\n0\n0\n", "1", "2", "1", Counts(1, 1), 1, "1 0 \n3 3 1 2 \n"},
      {"no frequent item, base pattern long enough", "3 6\n6 3 1\n3 6 2\n", "0",
       "2", "2", Counts(1, 1), 1, "2 3 6 \n3 0 1 2 \n"},
      {"empty transaction file, nmin_size 1: item 0 with support 0", "", "0",
       "1", "1", Counts(1, 0), 0, ""},
      {"empty transaction file, nmin_size 2: early end", "", "0", "1", "2",
       Counts(0, 0), 0, ""},
      {"empty graph file: early end", "", "1", "1", "1", Counts(0, 0), 0, ""},
      {"fewer rows than nmin_sup: base pattern counted, not written",
       "2 5\n5 2\n", "0", "3", "2", Counts(1, 0), 0, ""},
      // A wheel: centre 0 of degree 5, rim 1..5 of degree 3. Run as given
      // (nmin_size 5) every rim row would be short and nothing frequent;
      // exchanged to nmin_sup 5, nmin_size 1 the centre alone is frequent.
      {"graph thresholds are exchanged, larger one on the tid side",
       "1 2 3 4 5\n0 2 5\n0 1 3\n0 2 4\n0 3 5\n0 4 1\n", "2", "1", "5",
       Counts(1, 1), 1, "1 0 \n5 1 2 3 4 5 \n"},
  });
}

TEST(DriverTest, NoPatternFileWithoutOutputArgument) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), "4 9\n9 4\n4 9\n");
  BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "1", "2"});
  EXPECT_EQ(run.stdout_text, Counts(1, 1));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ListDir(dir.path),
            (std::vector<std::string>{"data.txt", "dazizer.sum.txt"}));
}

TEST(DriverTest, RepeatedValueInRowCountsOnce) {
  CheckEnds({
      {"both items in both rows: base pattern of support 2", "1 1 2\n1 2\n",
       "0", "1", "2", Counts(1, 1), 1, "2 1 2 \n2 0 1 \n"},
      {"item repeated in a row has support 2 of 3 rows", "7 7 7\n8\n7\n", "0",
       "2", "1", Counts(1, 1), 1, "1 7 \n2 0 2 \n"},
      {"neighbour repeated in a vertex row", "3 1 2 1\n0\n0\n0\n", "1", "2",
       "1", Counts(1, 1), 1, "1 0 \n3 3 1 2 \n"},
  });
}

// Paths have no length limit: a data file and a pattern file about 300
// characters deep under the working directory.
TEST(DriverTest, LongPathsWork) {
  ScratchDir dir;
  std::string nested;
  for (char c : std::string("abcdef")) {
    nested += std::string(48, c) + "/";
  }
  std::filesystem::create_directories(dir.File(nested));
  const std::string data_path = nested + "data-file-with-a-long-name.txt";
  const std::string output_path = nested + "pattern-file-with-a-long-name.txt";
  ASSERT_GT(data_path.size(), 300u);
  WriteFile(dir.File(data_path), "4 9\n9 4\n4 9\n");

  BinaryRun run = RunDazizer(dir.path, {data_path, "0", "1", "2", output_path});
  EXPECT_EQ(run.stdout_text, Counts(1, 1));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File(output_path)), "2 4 9 \n3 0 1 2 \n");
  EXPECT_EQ(ReadFile(dir.File("dazizer.sum.txt"))
                .rfind("Tovalk-fp " + data_path + " 1 2 2 1 1\t", 0),
            0u);
}

// A pattern file that is the data file under any name would truncate the
// data before it is read. The run refuses it before it creates or
// truncates anything.
TEST(DriverTest, PatternFileNamingTheDataFileIsRefused) {
  struct Case {
    std::string name;
    std::string data_arg;
    std::string output_arg;  // "@" stands for the scratch directory
  };
  const std::vector<Case> cases = {
      {"same path", "data.txt", "data.txt"},
      {"dot slash", "data.txt", "./data.txt"},
      {"through a subdirectory", "./sub/../data.txt", "data.txt"},
      {"absolute path", "data.txt", "@/data.txt"},
      {"hard link", "data.txt", "hard.txt"},
      {"symbolic link as output", "data.txt", "sym.txt"},
      {"symbolic link as data", "sym.txt", "data.txt"},
  };
  const std::string data = "4 9\n9 4\n4 9\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), data);
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::create_hard_link(dir.File("data.txt"),
                                      dir.File("hard.txt"));
    std::filesystem::create_symlink("data.txt", dir.File("sym.txt"));
    const std::vector<std::string> before = ListDir(dir.path);
    std::string output = c.output_arg;
    if (output[0] == '@') {
      output = dir.path + output.substr(1);
    }

    BinaryRun run = RunDazizer(dir.path, {c.data_arg, "0", "1", "2", output});
    EXPECT_EQ(run.stdout_text.rfind("Error: ", 0), 0u) << run.stdout_text;
    EXPECT_EQ(std::count(run.stdout_text.begin(), run.stdout_text.end(), '\n'),
              1);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(ReadFile(dir.File("data.txt")), data);
    EXPECT_EQ(ListDir(dir.path), before);
  }
}

// A pattern file that cannot be created ends the run before the data file
// is opened: even a missing data file then adds no message.
TEST(DriverTest, PatternFileThatCannotBeCreatedEndsTheRunFirst) {
  for (const std::string data_name : {"data.txt", "missing.txt"}) {
    SCOPED_TRACE(data_name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), "4 9\n9 4\n4 9\n");
    BinaryRun run =
        RunDazizer(dir.path, {data_name, "0", "1", "2", "no-such-dir/out.txt"});
    EXPECT_EQ(run.stdout_text,
              "Error: cannot open file no-such-dir/out.txt for write\n");
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"data.txt"});
  }
}

// A full device fails the writes; the run must say so and fail, whether the
// failure shows while mining (many tids) or only when the file is closed.
TEST(DriverTest, WriteFailureOnPatternFileIsReported) {
  if (!FileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  std::string many_rows;
  for (int i = 0; i < 200000; ++i) {
    many_rows += "1\n";
  }
  many_rows += "\n";
  struct Case {
    std::string name;
    std::string data;
  };
  // Many branches, mined by several workers when asked.
  std::string dense;
  for (int row = 0; row < 3000; ++row) {
    for (int item = 0; item < 12; ++item) {
      if ((row * 7 + item * 13 + row / 5 * item) % 5 < 3) {
        dense += std::to_string(item) + " ";
      }
    }
    dense += "\n";
  }
  const std::vector<Case> cases = {
      {"one short pattern", "4 9\n9 4\n4 9\n"},
      {"a tid line of 200000 tids", many_rows},
      {"many patterns", dense},
  };
  for (const Case& c : cases) {
    for (const char* workers : {"1", "4"}) {
      SCOPED_TRACE(c.name + ", -j " + workers);
      ScratchDir dir;
      WriteFile(dir.File("data.txt"), c.data);
      BinaryRun run = RunDazizer(
          dir.path, {"-j", workers, "data.txt", "0", "1", "1", "/dev/full"});
      EXPECT_NE(run.stdout_text.find("Error: cannot write file /dev/full\n"),
                std::string::npos)
          << run.stdout_text;
      EXPECT_EQ(run.exit_status, 255);
    }
  }
}

// A failed run leaves an earlier pattern file as it was, creates none of a
// new name, and leaves no temporary file behind.
TEST(DriverTest, FailedRunLeavesTheEarlierPatternFile) {
  struct Case {
    std::string name;
    bool with_output;
    std::string old_output;
  };
  const std::vector<Case> cases = {
      {"no pattern file", false, ""},
      {"new pattern file", true, ""},
      {"old pattern file stays", true, "1 5 \n1 0 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> args = {"missing.txt", "0", "1", "1"};
    if (c.with_output) {
      args.push_back("out.txt");
      if (!c.old_output.empty()) {
        WriteFile(dir.File("out.txt"), c.old_output);
      }
    }
    BinaryRun run = RunDazizer(dir.path, args);
    EXPECT_EQ(run.stdout_text,
              "Error: cannot open file missing.txt for read\n");
    EXPECT_EQ(run.exit_status, 255);
    if (!c.old_output.empty()) {
      EXPECT_EQ(ReadFile(dir.File("out.txt")), c.old_output);
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.txt"});
    } else {
      EXPECT_TRUE(ListDir(dir.path).empty());
    }
  }
}

// A successful run replaces the pattern file whole: its permissions stay,
// a symbolic link to it stays a link with its target replaced, and a
// device is written in place, never replaced.
TEST(DriverTest, SuccessfulRunReplacesThePatternFileWhole) {
  const std::string expected = "1 1 \n2 0 1 \n";
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), "1\n1\n");
  WriteFile(dir.File("out.txt"), "an earlier, longer result\n");
  std::filesystem::permissions(dir.File("out.txt"),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read);
  BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "1", "1", "out.txt"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), expected);
  EXPECT_EQ(std::filesystem::status(dir.File("out.txt")).permissions(),
            std::filesystem::perms::owner_read |
                std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);

  std::filesystem::create_symlink("out.txt", dir.File("link.txt"));
  WriteFile(dir.File("out.txt"), "old\n");
  run = RunDazizer(dir.path, {"data.txt", "0", "1", "1", "link.txt"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(ReadFile(dir.File("out.txt")), expected);

  run = RunDazizer(dir.path, {"data.txt", "0", "1", "1", "/dev/null"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(ListDir(dir.path),
            (std::vector<std::string>{"data.txt", "dazizer.sum.txt", "link.txt",
                                      "out.txt"}));
}

// A run ended by a signal removes its temporary file; the earlier result
// stays. The data file is a FIFO no one writes, so the run waits in it.
// The staged pattern file has no name where the file system allows
// (O_TMPFILE), so not even SIGKILL leaves it behind; elsewhere the
// handlers of the ending signals remove it.
TEST(DriverTest, InterruptedRunLeavesTheEarlierPatternFile) {
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.File("data.fifo").c_str(), 0600), 0);
    WriteFile(dir.File("out.txt"), "earlier\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.path.c_str()) != 0) {
        _exit(127);
      }
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      execl(DAZIZER_BINARY, DAZIZER_BINARY, "data.fifo", "0", "1", "1",
            "out.txt", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The pattern file is staged before the data file is opened: once the
    // run reads the FIFO, it is.
    int writer = -1;
    for (int wait = 0; wait < 500 && writer < 0; ++wait) {
      writer = open(dir.File("data.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) {
        usleep(10000);
      }
    }
    EXPECT_GE(writer, 0) << "the run never opened its data";
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    if (writer >= 0) {
      close(writer);
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"data.fifo", "out.txt"}));
  }
}

// Ids index arrays, so a digit run beyond the int32 range must never reach
// the counts; the run stops with an error naming the file and the row.
TEST(DriverTest, NumberAboveInt32RangeIsAnError) {
  struct Case {
    std::string name;
    std::string data;
    std::string data_type;
    std::string nmin_size;
  };
  const std::vector<Case> cases = {
      {"transaction row", "1 2\n3 99999999999\n", "0", "1"},
      {"just above the range", "1 2\n2147483648 1\n", "0", "1"},
      {"in a row too short to count", "1 2 3\n99999999999\n", "0", "3"},
      {"graph row", "1\n0 99999999999\n", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("big.txt"), c.data);
    BinaryRun run =
        RunDazizer(dir.path, {"big.txt", c.data_type, "1", c.nmin_size});
    EXPECT_EQ(run.stdout_text.rfind("Error: ", 0), 0u) << run.stdout_text;
    EXPECT_NE(run.stdout_text.find("big.txt"), std::string::npos)
        << run.stdout_text;
    EXPECT_TRUE(std::regex_search(run.stdout_text, std::regex("row [0-9]+")))
        << run.stdout_text;
    EXPECT_EQ(run.stdout_text.find("#closed"), std::string::npos);
    EXPECT_EQ(run.exit_status, 255);
  }
}

TEST(DriverTest, ReadErrorOnDataFileIsAnError) {
  for (const std::string data_type : {"0", "1"}) {
    SCOPED_TRACE("data_type " + data_type);
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("a-directory"));
    BinaryRun run = RunDazizer(dir.path, {"a-directory", data_type, "1", "1"});
    EXPECT_EQ(run.stdout_text.rfind("Error: ", 0), 0u) << run.stdout_text;
    EXPECT_EQ(run.stdout_text.find("#closed"), std::string::npos);
    EXPECT_EQ(run.exit_status, 255);
  }
}

// The sanitizers reserve address space of their own, beyond any limit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DAZIZER_TEST_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAZIZER_TEST_UNDER_SANITIZER 1
#endif

// Data whose arrays need tens of MB, with the address space limited to 16
// MB: the reservation fails, and the run must end with a message instead of
// a crash.
// A file size limit (ulimit -f) is a failed write, not SIGXFSZ: the error
// line names the pattern file, the earlier one stays, nothing is left.
TEST(DriverTest, AFileSizeLimitIsAWriteError) {
  std::string data;
  for (int row = 0; row < 3000; ++row) {
    data += std::to_string(row % 7) + " " + std::to_string(row % 11) + " " +
            std::to_string(row % 13) + " 20 21\n";
  }
  for (const char* workers : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + workers);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), data);
    WriteFile(dir.File("out.txt"), "earlier\n");
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out_pipe[1], STDOUT_FILENO);
      close(out_pipe[0]);
      const struct rlimit bounds = {16384, 16384};
      if (chdir(dir.path.c_str()) != 0 ||
          setrlimit(RLIMIT_FSIZE, &bounds) != 0) {
        _exit(127);
      }
      execl(DAZIZER_BINARY, DAZIZER_BINARY, "-j", workers, "data.txt", "0", "1",
            "1", "out.txt", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out_pipe[1]);
    std::string out;
    char block[4096];
    for (ssize_t got; (got = read(out_pipe[0], block, sizeof block)) > 0;) {
      out.append(block, static_cast<size_t>(got));
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(out, "Error: cannot write file out.txt\n");
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "earlier\n");
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"data.txt", "out.txt"}));
  }
}

TEST(DriverTest, OutOfMemoryIsReportedNotACrash) {
#if defined(DAZIZER_TEST_UNDER_SANITIZER)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
  struct Case {
    std::string name;
    std::string data;
    std::string data_type;
    std::string nmin_sup;
    std::string nmin_size;
  };
  // Arrays as long as the data allows: 16 ids per value read for items,
  // entries of each kind per line for vertices.
  std::string many_rows;
  for (int32_t i = 0; i < 500000; ++i) {
    many_rows += "1\n";
  }
  const std::vector<Case> cases = {
      {"item id in a long transaction row", many_rows + "7999999 1\n", "0", "1",
       "1"},
      {"vertex rows of a graph", "1\n0\n" + std::string(2000000, '\n'), "1",
       "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), c.data);
    BinaryRun run =
        RunDazizer(dir.path, {"data.txt", c.data_type, c.nmin_sup, c.nmin_size},
                   1LL << 24);
    EXPECT_EQ(run.stdout_text, "Error: out of memory\n");
    EXPECT_EQ(run.exit_status, 255);
  }
}

}  // namespace
