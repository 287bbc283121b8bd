// Runs mined by several workers write the file one worker writes, byte for
// byte, with the same counts: with branches cut into as many pieces as
// they allow, and with every waiting piece spilled to disk.
#include "parallel/parallel_mining.h"

#include <gtest/gtest.h>

#include <string>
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
  return std::to_string(s.num_closed) + " " + std::to_string(s.num_bipartites) +
         " " + std::to_string(s.max_pattern_len) + " " +
         std::to_string(s.num_mine_calls) + " " +
         std::to_string(s.num_closure_checks) + " " +
         std::to_string(s.num_closure_nodes);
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

}  // namespace
