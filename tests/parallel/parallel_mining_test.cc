// Runs mined by several workers write the file one worker writes, byte for
// byte, with the same counts: with branches cut into as many pieces as
// they allow, and with every waiting piece spilled to disk.
#include "parallel/parallel_mining.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "run/run_job.h"
#include "support/binary_run.h"
#include "support/random_data.h"

namespace {

struct Outcome {
  std::string patterns;
  dazizer::Result result;
};

Outcome Run(const ScratchDir& dir, int data_type, int sup, int size,
            int threads, bool eager, int64_t held_bound,
            const std::string& output = "patterns.txt") {
  RunRequest request;
  request.options.data_filename = dir.File("data.txt");
  request.options.data_type = data_type;
  request.options.nmin_sup = sup;
  request.options.nmin_size = size;
  request.options.output_filename =
      output[0] == '/' ? output : dir.File(output);
  request.options.threads = threads;
  request.split_eagerly = eager;
  request.held_bound = held_bound;
  Outcome outcome;
  outcome.result = RunJob(request);
  outcome.patterns = ReadFile(request.options.output_filename);
  return outcome;
}

// Every figure of the summary but the times and the memory figures.
std::string Counts(const dazizer::Statistics& s) {
  return std::to_string(s.counters.num_closed) + " " +
         std::to_string(s.counters.num_bipartites) + " " +
         std::to_string(s.counters.max_pattern_len) + " " +
         std::to_string(s.counters.num_mine_calls) + " " +
         std::to_string(s.counters.num_closure_checks) + " " +
         std::to_string(s.counters.num_closure_nodes);
}

void ExpectSameAsOneWorker(const std::string& bytes, int data_type, int sup,
                           int size) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), bytes);
  const Outcome one = Run(dir, data_type, sup, size, 1, false, -1);
  ASSERT_TRUE(one.result.ok()) << one.result.error;
  struct Setting {
    int threads;
    bool eager;
    int64_t held_bound;
  };
  for (const Setting s : {Setting{3, true, -1}, Setting{3, true, 0},
                          Setting{40, true, 100}, Setting{4, false, -1}}) {
    SCOPED_TRACE("threads " + std::to_string(s.threads) + ", bound " +
                 std::to_string(s.held_bound));
    const Outcome many =
        Run(dir, data_type, sup, size, s.threads, s.eager, s.held_bound);
    ASSERT_TRUE(many.result.ok()) << many.result.error;
    EXPECT_EQ(many.patterns, one.patterns);
    EXPECT_EQ(Counts(many.result.stats), Counts(one.result.stats));
    EXPECT_EQ(many.result.stats.mem_current, 0);
    // No spill file is left beside the pattern file.
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"data.txt", "patterns.txt"}));
  }
  // The null device takes the pieces in any order, with the same counts.
  const Outcome discarded =
      Run(dir, data_type, sup, size, 5, true, 0, "/dev/null");
  ASSERT_TRUE(discarded.result.ok()) << discarded.result.error;
  EXPECT_EQ(Counts(discarded.result.stats), Counts(one.result.stats));
}

TEST(ParallelMiningTest, CutTransactionBranchesWriteTheOneWorkerFile) {
  const TransactionShape shapes[] = {
      {"dense", 20, 60, 12, 600, false, false},
      {"wide", 20, 80, 18, 300, true, true},
  };
  for (const TransactionShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      for (const auto& [sup, size] : {std::pair{1, 1}, {2, 2}, {3, 1}}) {
        SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed) +
                     " sup " + std::to_string(sup));
        ExpectSameAsOneWorker(
            RenderDataFile(GenerateTransactions(shape, seed), seed), 0, sup,
            size);
      }
    }
  }
}

TEST(ParallelMiningTest, CutGraphBranchesWriteTheOneWorkerFile) {
  const GraphShape shapes[] = {
      {"dense", 12, 20, 600, false, false},
      {"planted", 12, 20, 300, false, true},
  };
  for (const GraphShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      for (const auto& [sup, size] : {std::pair{1, 1}, {2, 2}, {3, 2}}) {
        SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed) +
                     " sup " + std::to_string(sup));
        ExpectSameAsOneWorker(RenderDataFile(GenerateGraph(shape, seed), seed),
                              1, sup, size);
      }
    }
  }
}

// A handout as the processes of a cluster get it, in one test: process
// `index` of `processes` takes the runs of `batch` pieces whose number
// modulo `processes` is its own, and keeps its pieces in a file of its own.
struct TurnHandout {
  int32_t processes = 1;
  int32_t index = 0;
  int32_t batch = 1;
  int32_t next = 0;
  int32_t count = -1;
  MiningCounters before;
  std::vector<int64_t> starts;
  std::vector<int32_t> taken;
  bool failed = false;
};

void StartTurns(void* state, int32_t count, uint64_t /*fingerprint*/,
                const MiningCounters& before) {
  auto& turns = *static_cast<TurnHandout*>(state);
  turns.count = count;
  turns.before = before;
}

int32_t NextTurn(void* state, bool failed) {
  auto& turns = *static_cast<TurnHandout*>(state);
  turns.failed = turns.failed || failed;
  while (!turns.failed && turns.next < turns.count) {
    const int32_t piece = turns.next++;
    if ((piece / turns.batch) % turns.processes == turns.index) {
      turns.taken.push_back(piece);
      return piece;
    }
  }
  return -1;
}

bool FinishTurns(void* state, const int64_t* starts, int32_t count, bool failed,
                 FILE* /*into*/) {
  auto& turns = *static_cast<TurnHandout*>(state);
  turns.failed = turns.failed || failed || count < 0;
  if (count >= 0) {
    turns.starts.assign(starts, starts + count + 1);
  }
  return true;
}

// Processes that each mine their share of the pieces, put together, write
// the file of one process: the bytes of process 0's own pattern file (what
// came before the mining), then every piece from the part file of the
// process that mined it, in order. Their counters since mining began sum,
// with all of process 0's, to those of one.
void ExpectTurnsMakeTheOneProcessFile(const std::string& bytes, int data_type,
                                      int sup, int size) {
  ScratchDir dir;
  WriteFile(dir.File("data.txt"), bytes);
  const Outcome one = Run(dir, data_type, sup, size, 1, false, -1);
  ASSERT_TRUE(one.result.ok()) << one.result.error;
  for (const auto& [processes, batch, threads] :
       {std::tuple{2, 1, 1}, {3, 2, 3}, {4, 3, 2}}) {
    SCOPED_TRACE(std::to_string(processes) + " processes, batch " +
                 std::to_string(batch) + ", " + std::to_string(threads) +
                 " threads");
    std::string assembled;
    std::vector<std::string> parts(static_cast<size_t>(processes));
    std::vector<TurnHandout> turns(static_cast<size_t>(processes));
    int64_t patterns = 0;
    for (int32_t p = 0; p < processes; ++p) {
      TurnHandout& own = turns[static_cast<size_t>(p)];
      own.processes = processes;
      own.index = p;
      own.batch = batch;
      FILE* part = std::tmpfile();
      ASSERT_NE(part, nullptr);
      PieceHandout handout;
      handout.state = &own;
      handout.start = StartTurns;
      handout.next = NextTurn;
      handout.finish = FinishTurns;
      handout.file = part;
      RunRequest request;
      request.options.data_filename = dir.File("data.txt");
      request.options.data_type = data_type;
      request.options.nmin_sup = sup;
      request.options.nmin_size = size;
      request.options.output_filename = dir.File("own.txt");
      request.options.threads = threads;
      request.split_eagerly = true;
      request.handout = &handout;
      const dazizer::Result result = RunJob(request);
      ASSERT_TRUE(result.ok()) << result.error;
      ASSERT_FALSE(own.failed);
      patterns += result.stats.counters.num_bipartites -
                  (p == 0 ? 0 : own.before.num_bipartites);
      if (p == 0) {
        assembled = ReadFile(dir.File("own.txt"));
      }
      std::fflush(part);
      std::rewind(part);
      char block[4096];
      for (size_t got; (got = std::fread(block, 1, sizeof block, part)) > 0;) {
        parts[static_cast<size_t>(p)].append(block, got);
      }
      std::fclose(part);
    }
    // No piece at all: the run ended before mining, the same in all.
    const int32_t count = turns[0].count;
    for (int32_t i = 0; i < count; ++i) {
      const auto owner = static_cast<size_t>((i / batch) % processes);
      const std::vector<int64_t>& starts = turns[owner].starts;
      assembled += parts[owner].substr(
          static_cast<size_t>(starts[static_cast<size_t>(i)]),
          static_cast<size_t>(starts[static_cast<size_t>(i) + 1] -
                              starts[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(assembled, one.patterns);
    EXPECT_EQ(patterns, one.result.stats.counters.num_bipartites);
  }
}

TEST(ParallelMiningTest, HandedOutPiecesPutTogetherWriteTheOneProcessFile) {
  const TransactionShape transactions = {"dense", 20,    60,   12,
                                         600,     false, false};
  const GraphShape graph = {"planted", 12, 20, 300, false, true};
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectTurnsMakeTheOneProcessFile(
        RenderDataFile(GenerateTransactions(transactions, seed), seed), 0, 2,
        1);
    ExpectTurnsMakeTheOneProcessFile(
        RenderDataFile(GenerateGraph(graph, seed), seed), 1, 1, 1);
  }
}

}  // namespace
