// The program of the MPI build, under mpirun on this machine, against the
// plain program: 1, 2 and 4 processes of 1 and 3 workers write the same
// pattern file, standard output, exit status and summary counts; a failure
// in any one process, and a process killed, end the run with no result
// file and no temporary file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mpi/mpi_state.h"
#include "support/binary_run.h"
#include "support/random_data.h"

namespace {

const char kMpiBinary[] = DAZIZER_MPI_BINARY;
const char kMpiexec[] = DAZIZER_MPIEXEC;

// Bound to no core, the workers of a process are not confined to one.
std::vector<std::string> Launch(int processes) {
  return {"--oversubscribe",
          "--allow-run-as-root",
          "--bind-to",
          "none",
          "-n",
          std::to_string(processes)};
}

// mpirun -n `processes` dazizer `args` in `dir`.
ProgramRun RunMpi(const ScratchDir& dir, int processes,
                  const std::vector<std::string>& args) {
  std::vector<std::string> all = Launch(processes);
  all.emplace_back(kMpiBinary);
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(kMpiexec, dir.path, all);
}

// The runs of the MPI program with 1, 2 and 4 processes of 1 and 3 workers
// that differ from the plain program's run of one worker on `args`; the
// data file is `data.txt` in `dir`, and `output` names the pattern file
// (empty: none; a path: a device).
std::string CompareWithPlain(const ScratchDir& dir,
                             const std::vector<std::string>& args,
                             const std::string& output) {
  std::vector<std::string> with_output = args;
  if (!output.empty()) {
    with_output.push_back(output);
  }
  const bool in_dir = !output.empty() && output[0] != '/';
  const ProgramRun plain = RunProgram(DAZIZER_BINARY, dir.path, with_output);
  const std::string plain_patterns =
      in_dir ? ReadFile(dir.File(output)) : plain.stdout_text;
  const std::string plain_counts = SummaryCounts(dir.path);
  const std::vector<std::string> files = ListDir(dir.path);
  std::string problems;
  for (const int processes : {1, 2, 4}) {
    for (const int workers : {1, 3}) {
      std::vector<std::string> mpi_args = {"-j", std::to_string(workers)};
      mpi_args.insert(mpi_args.end(), with_output.begin(), with_output.end());
      const ProgramRun run = RunMpi(dir, processes, mpi_args);
      const std::string label = "  -n " + std::to_string(processes) + " -j " +
                                std::to_string(workers) + ": ";
      if (run.exit_status != plain.exit_status) {
        problems += label + "exit status " + std::to_string(run.exit_status) +
                    ", plain " + std::to_string(plain.exit_status) + "\n" +
                    run.stdout_text + run.stderr_text;
      }
      if (run.stdout_text != plain.stdout_text) {
        problems += label + "standard output differs\n";
      }
      if (in_dir && ReadFile(dir.File(output)) != plain_patterns) {
        problems += label + "pattern file differs\n";
      }
      if (SummaryCounts(dir.path) != plain_counts) {
        problems += label + "summary counts " + SummaryCounts(dir.path);
        problems += ", plain " + plain_counts + "\n";
      }
      if (ListDir(dir.path) != files) {
        problems += label + "files left beside the pattern file\n";
      }
    }
  }
  return problems;
}

struct RandomCase {
  const char* name;
  bool graph;
  TransactionShape transactions;
  GraphShape graph_shape;
  int nmin_sup;
  int nmin_size;
  int seeds;
};

// Small files give fewer top-level pieces than there are processes; the
// larger ones many pieces, cut branches and pulls of several blocks.
const RandomCase kRandomCases[] = {
    {"tiny", false, {"tiny", 1, 4, 5, 550, false, false}, {}, 1, 1, 3},
    {"sparse", false, {"sparse", 6, 30, 10, 200, false, false}, {}, 1, 2, 3},
    {"dense", false, {"dense", 5, 20, 8, 650, false, false}, {}, 2, 1, 2},
    {"wide_ids", false, {"wide", 4, 12, 26, 300, false, true}, {}, 1, 1, 2},
    {"large", false, {"large", 300, 400, 40, 450, false, false}, {}, 6, 2, 1},
    {"graph_sparse", true, {}, {"sparse", 3, 12, 250, false, false}, 1, 1, 3},
    {"graph_planted", true, {}, {"planted", 7, 13, 200, false, true}, 2, 2, 2},
    {"graph_bipartite",
     true,
     {},
     {"bipartite", 6, 13, 600, true, false},
     1,
     1,
     2},
};

// Test names and failure messages name the case.
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class MpiRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(MpiRandomTest, SameAsThePlainProgram) {
  const RandomCase& c = GetParam();
  for (int seed = 1; seed <= c.seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Rows rows = c.graph ? GenerateGraph(c.graph_shape, seed)
                              : GenerateTransactions(c.transactions, seed);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), RenderDataFile(rows, seed));
    const std::vector<std::string> args = {"data.txt", c.graph ? "1" : "0",
                                           std::to_string(c.nmin_sup),
                                           std::to_string(c.nmin_size)};
    EXPECT_EQ(CompareWithPlain(dir, args, "patterns.txt"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MpiRandomTest,
                         ::testing::ValuesIn(kRandomCases),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                           return std::string(info.param.name);
                         });

// A graph of `groups` communities of `size` vertices, each edge within
// one drawn with `permille`, and `extra` edges between any two vertices:
// hundreds of top-level branches, many cut, and a pattern file of several
// pulls, beyond the oracle's graphs of 20 vertices.
Rows CommunityGraph(int groups, int size, int permille, int extra,
                    std::uint64_t seed) {
  SplitMix64 rng(seed);
  const int n = groups * size;
  std::vector<std::vector<bool>> edges(n, std::vector<bool>(n, false));
  const auto add = [&edges](int a, int b) {
    if (a != b) {
      edges[a][b] = true;
      edges[b][a] = true;
    }
  };
  for (int g = 0; g < groups; ++g) {
    for (int a = g * size; a < (g + 1) * size; ++a) {
      for (int b = a + 1; b < (g + 1) * size; ++b) {
        if (rng.Chance(permille)) {
          add(a, b);
        }
      }
    }
  }
  for (int e = 0; e < extra; ++e) {
    add(rng.Below(n), rng.Below(n));
  }
  Rows rows(n);
  for (int v = 0; v < n; ++v) {
    for (int w = 0; w < n; ++w) {
      if (edges[v][w]) {
        rows[v].push_back(w);
      }
    }
    rng.Shuffle(&rows[v]);
  }
  return rows;
}

// The graph counterpart of the large random case: a second guard of the
// order in which the pieces of all processes reach the pattern file.
TEST(MpiLargeGraphTest, SameAsThePlainProgram) {
  const Rows rows = CommunityGraph(14, 44, 500, 1000, 11);
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), RenderDataFile(rows, 11));
  EXPECT_EQ(CompareWithPlain(dir, {"data.txt", "1", "1", "1"}, "patterns.txt"),
            "");
}

// Where the patterns go: nowhere (counted only), the null device (written
// by every process in any order), a pipe (rank 0's standard output,
// written in place), and a run that ends before mining or mines one item.
TEST(MpiTargetsTest, SameAsThePlainProgram) {
  const Rows rows =
      GenerateTransactions({"large", 200, 300, 30, 500, false, false}, 7);
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), RenderDataFile(rows, 7));
  const std::vector<std::string> args = {"data.txt", "0", "25", "2"};
  EXPECT_EQ(CompareWithPlain(dir, args, ""), "");
  EXPECT_EQ(CompareWithPlain(dir, args, "/dev/null"), "");
  const ProgramRun plain = RunProgram(
      DAZIZER_BINARY, dir.path, {"data.txt", "0", "25", "2", "patterns.txt"});
  const ProgramRun piped =
      RunMpi(dir, 3, {"-j", "2", "data.txt", "0", "25", "2", "/dev/stdout"});
  EXPECT_EQ(piped.exit_status, plain.exit_status);
  EXPECT_TRUE(piped.stdout_text ==
              ReadFile(dir.File("patterns.txt")) + plain.stdout_text);
  // No item frequent enough, and one alone.
  EXPECT_EQ(
      CompareWithPlain(dir, {"data.txt", "0", "100000", "1"}, "patterns.txt"),
      "");
  WriteFile(dir.File("data.txt"), "1 2\n1\n1 3\n");
  EXPECT_EQ(CompareWithPlain(dir, {"data.txt", "0", "2", "1"}, "patterns.txt"),
            "");
}

TEST(MpiExamplesTest, SameAsThePlainProgram) {
  const std::string examples = std::string(DAZIZER_SOURCE_DIR) + "/examples/";
  struct Example {
    const char* file;
    const char* type;
  };
  for (const Example e :
       {Example{"baskets.dat", "0"}, Example{"square.adj", "1"}}) {
    SCOPED_TRACE(e.file);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), ReadFile(examples + e.file));
    EXPECT_EQ(
        CompareWithPlain(dir, {"data.txt", e.type, "1", "1"}, "patterns.txt"),
        "");
  }
}

// Real data, when DAZIZER_DATA_DIR names a folder with fimi/ and graphs/.
TEST(MpiRealDataTest, SameAsThePlainProgram) {
  const char* data = std::getenv("DAZIZER_DATA_DIR");
  if (data == nullptr || !FileExists(std::string(data) + "/fimi/chess.dat")) {
    GTEST_SKIP() << "DAZIZER_DATA_DIR is not set";
  }
  struct RealCase {
    const char* file;
    const char* type;
    const char* sup;
    const char* size;
  };
  for (const RealCase c : {RealCase{"fimi/chess.dat", "0", "2000", "1"},
                           RealCase{"fimi/mushroom.dat", "0", "500", "2"},
                           RealCase{"graphs/karate.adj", "1", "1", "1"},
                           RealCase{"graphs/lesmis.adj", "1", "2", "2"}}) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), ReadFile(std::string(data) + "/" + c.file));
    EXPECT_EQ(CompareWithPlain(dir, {"data.txt", c.type, c.sup, c.size},
                               "patterns.txt"),
              "");
  }
}

// A run that fails in one process: the message names the process, the
// status is -1, the earlier pattern file stays and nothing is left beside
// it. Rank 1 gets other arguments or surroundings (mpirun's "a : b").
TEST(MpiFaultTest, AFailureInOneProcessEndsTheRun) {
  struct Fault {
    const char* name;
    std::vector<std::string> rank1;  // options to mpirun, then the arguments
    std::string output;
    std::string message;
  };
  Rows rows =
      GenerateTransactions({"large", 200, 300, 30, 500, false, false}, 3);
  const std::string data = RenderDataFile(rows, 3);
  // The same rows in another order: the same header, other tids.
  Rows reversed(rows.rbegin(), rows.rend());
  const std::string reordered = RenderDataFile(reversed, 3);
  // The same rows but a few: another tree.
  rows.resize(rows.size() - 10);
  const std::string other = RenderDataFile(rows, 3);
  const std::vector<Fault> faults = {
      {"data file missing",
       {"missing.txt", "0", "25", "2", "patterns.txt"},
       "patterns.txt",
       "Error: cannot open file missing.txt for read\n"
       "Error: the run failed in process 1 of 2\n"},
      {"other data",
       {"other.txt", "0", "25", "2", "patterns.txt"},
       "patterns.txt",
       "Error: process 1 of 2 built another tree than process 0: the "
       "processes read different data\n"
       "Error: the run failed in process 1 of 2\n"},
      {"same rows in another order",
       {"reordered.txt", "0", "25", "2", "patterns.txt"},
       "patterns.txt",
       "Error: process 1 of 2 built another tree than process 0: the "
       "processes read different data\n"
       "Error: the run failed in process 1 of 2\n"},
      {"no part file",
       {"-x", "TMPDIR=/nonexistent", "data.txt", "0", "25", "2", "/dev/stdout"},
       "/dev/stdout",
       "Error: cannot make a part file in /nonexistent\n"
       "Error: the run failed in process 1 of 2\n"},
      {"pattern file unwritable",
       {"data.txt", "0", "25", "2", "/dev/full"},
       "/dev/full",
       "Error: cannot write file /dev/full\n"
       "Error: the run failed in process 0 of 2\n"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), data);
    WriteFile(dir.File("other.txt"), other);
    WriteFile(dir.File("reordered.txt"), reordered);
    WriteFile(dir.File("patterns.txt"), "earlier\n");
    std::vector<std::string> args = Launch(1);
    for (const std::string& arg :
         {std::string(kMpiBinary), std::string("data.txt"), std::string("0"),
          std::string("25"), std::string("2"), fault.output, std::string(":"),
          std::string("-n"), std::string("1")}) {
      args.push_back(arg);
    }
    size_t at = 0;
    for (; fault.rank1[at] == "-x"; at += 2) {
      args.push_back(fault.rank1[at]);
      args.push_back(fault.rank1[at + 1]);
    }
    args.emplace_back(kMpiBinary);
    args.insert(args.end(), fault.rank1.begin() + static_cast<long>(at),
                fault.rank1.end());
    const ProgramRun run = RunProgram(kMpiexec, dir.path, args);
    EXPECT_EQ(run.exit_status, 255);
    // Standard output holds the patterns written in place so far.
    const std::string& out = run.stdout_text;
    EXPECT_EQ(
        out.substr(out.size() - std::min(out.size(), fault.message.size())),
        fault.message);
    EXPECT_EQ(ReadFile(dir.File("patterns.txt")), "earlier\n");
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"data.txt", "other.txt", "patterns.txt",
                                        "reordered.txt"}));
  }
}

// Memory running out in one process: rank 1 may map 120 MB, far too little
// for the tree of this file (the plain program's peak is 150 MB resident),
// though enough for a process of a small file (less than 100 MB).
TEST(MpiFaultTest, MemoryRunningOutInOneProcessEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes more than the limit";
#endif
  ScratchDir dir;
  SplitMix64 random(5);
  std::string data;
  for (int row = 0; row < 300000; ++row) {
    for (int item = 0; item < 8; ++item) {
      data += std::to_string(random.Below(5000)) + ' ';
    }
    data += '\n';
  }
  WriteFile(dir.File("data.txt"), data);
  WriteFile(dir.File("patterns.txt"), "earlier\n");
  const std::string run_args = " data.txt 0 20 2 patterns.txt";
  const ProgramRun run = RunProgram(
      kMpiexec, dir.path,
      {"--oversubscribe", "--allow-run-as-root", "--bind-to", "none", "-n", "1",
       kMpiBinary, "data.txt", "0", "20", "2", "patterns.txt", ":", "-n", "1",
       "/bin/sh", "-c",
       // One malloc arena: each thread's own would reserve 64 MB of the
       // address space, some runs more of them than others, and a run
       // whose limit was reached inside MPI's start-up spun there.
       "ulimit -v 120000; export MALLOC_ARENA_MAX=1; exec " +
           std::string(kMpiBinary) + run_args});
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.stdout_text,
            "Error: out of memory\n"
            "Error: the run failed in process 1 of 2\n");
  EXPECT_EQ(ReadFile(dir.File("patterns.txt")), "earlier\n");
  EXPECT_EQ(ListDir(dir.path),
            (std::vector<std::string>{"data.txt", "patterns.txt"}));
}

// Memory running out in the MPI layer itself, at each of the allocations
// every run of two processes makes (the injection's countdown, in one
// process's environment): rank 0's room for the handout when mining
// starts, then its record of rank 1's report or its block for the pulls,
// then that block or its room for rank 1's result; rank 1's room for the
// handout, then its block for the pulls or its result. Each ends the run
// as a failure of that process; far past them the run is the plain one.
TEST(MpiFaultTest, MemoryRunningOutInTheLayerEndsTheRun) {
  ScratchDir dir;
  const Rows rows =
      GenerateTransactions({"large", 200, 300, 30, 500, false, false}, 3);
  WriteFile(dir.File("data.txt"), RenderDataFile(rows, 3));
  const std::vector<std::string> run_args = {"data.txt", "0", "25", "2",
                                             "patterns.txt"};
  std::vector<std::string> plain_args = run_args;
  plain_args.back() = "plain.txt";
  const ProgramRun plain = RunProgram(DAZIZER_BINARY, dir.path, plain_args);
  const std::string plain_patterns = ReadFile(dir.File("plain.txt"));
  ASSERT_NE(plain_patterns, "") << plain.stdout_text;
  std::remove(dir.File("plain.txt").c_str());
  const std::string summary = ReadFile(dir.File("dazizer.sum.txt"));
  struct Injection {
    int rank;
    int countdown;
  };
  for (const Injection at :
       {Injection{0, 1}, Injection{0, 2}, Injection{0, 3}, Injection{0, 4},
        Injection{0, 5}, Injection{1, 1}, Injection{1, 2}, Injection{1, 3},
        Injection{1, 1000}}) {
    SCOPED_TRACE("rank " + std::to_string(at.rank) + ", allocation " +
                 std::to_string(at.countdown));
    WriteFile(dir.File("patterns.txt"), "earlier\n");
    std::vector<std::string> args = Launch(1);
    for (int r = 0; r < 2; ++r) {
      if (r == 1) {
        args.insert(args.end(), {":", "-n", "1"});
      }
      if (r == at.rank) {
        args.insert(args.end(), {"-x", std::string(kMpiFailAllocationVariable) +
                                           "=" + std::to_string(at.countdown)});
      }
      args.emplace_back(kMpiBinary);
      args.insert(args.end(), run_args.begin(), run_args.end());
    }
    const ProgramRun run = RunProgram(kMpiexec, dir.path, args);
    if (at.countdown == 1000) {
      EXPECT_EQ(run.exit_status, plain.exit_status) << run.stdout_text;
      EXPECT_EQ(run.stdout_text, plain.stdout_text);
      EXPECT_TRUE(ReadFile(dir.File("patterns.txt")) == plain_patterns);
      continue;
    }
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.stdout_text,
              "Error: out of memory\n"
              "Error: the run failed in process " +
                  std::to_string(at.rank) + " of 2\n");
    EXPECT_EQ(ReadFile(dir.File("patterns.txt")), "earlier\n");
    // No summary line of a run that failed.
    EXPECT_EQ(ReadFile(dir.File("dazizer.sum.txt")), summary);
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"data.txt", "dazizer.sum.txt",
                                        "patterns.txt"}));
  }
}

// The process of rank 1 among mpirun's children, once it runs: -1 when none
// appears in time.
pid_t FindRank(pid_t mpirun, int rank) {
  const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (int tries = 0; tries < 400; ++tries) {
    for (const std::string& entry : ListDir("/proc")) {
      if (entry.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const std::string stat = ReadFile("/proc/" + entry + "/stat");
      const size_t paren = stat.rfind(')');
      if (paren == std::string::npos ||
          std::atoi(stat.c_str() + paren + 4) != mpirun) {
        continue;
      }
      std::string environ = ReadFile("/proc/" + entry + "/environ");
      for (char& c : environ) {
        c = c == '\0' ? '\n' : c;
      }
      if (("\n" + environ).find("\n" + wanted + "\n") != std::string::npos) {
        return std::atoi(entry.c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

// A process killed while the run goes on: mpirun ends the others (which
// remove the staged pattern file) and names the process; the earlier
// pattern file stays and nothing is left beside it.
TEST(MpiFaultTest, AProcessKilledEndsTheRun) {
  ScratchDir dir;
  const Rows rows =
      GenerateTransactions({"long", 600, 600, 40, 550, false, false}, 11);
  WriteFile(dir.File("data.txt"), RenderDataFile(rows, 11));
  WriteFile(dir.File("patterns.txt"), "earlier\n");
  std::vector<std::string> args = Launch(2);
  for (const char* arg :
       {kMpiBinary, "-j", "2", "data.txt", "0", "3", "1", "patterns.txt"}) {
    args.emplace_back(arg);
  }
  std::vector<std::string> storage;
  std::vector<char*> argv = ExecArgv(kMpiexec, args, &storage);
  const std::string err = dir.File("stderr.txt");
  const pid_t mpirun = fork();
  if (mpirun == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || null_fd < 0 || dup2(fd, 2) < 0 || dup2(null_fd, 1) < 0 ||
        chdir(dir.path.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  const pid_t victim = FindRank(mpirun, 1);
  // Mining is under way by now: the run takes far longer alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (victim > 0) {
    kill(victim, SIGKILL);
  }
  int status = 0;
  waitpid(mpirun, &status, 0);
  ASSERT_GT(victim, 0) << "rank 1 never appeared";
  ASSERT_TRUE(WIFEXITED(status));
  // mpirun's status for a process ended by a signal: 128 + the signal.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
  EXPECT_NE(ReadFile(err).find("process rank 1"), std::string::npos)
      << ReadFile(err);
  EXPECT_EQ(ReadFile(dir.File("patterns.txt")), "earlier\n");
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{
                                   "data.txt", "patterns.txt", "stderr.txt"}));
}

}  // namespace
