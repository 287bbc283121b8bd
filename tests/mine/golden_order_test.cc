// The order of the patterns, pinned on files large enough to show it: a
// change that reorders candidates, entries or tids (and so the pattern
// file) without changing the set of patterns fails here, where the oracle
// tests, which compare sets, pass. The checksums are those of the pattern
// files the miner has always written for these inputs, with one worker or
// many.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/random_data.h"

namespace {

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3u;
  }
  return hash;
}

// Disjoint random graphs side by side, their vertices numbered on: a
// header of hundreds of ranks, whose entries count the ranks above them
// along their paths instead of sweeping them.
Rows WideGraph(int blocks, std::uint64_t seed) {
  Rows rows;
  for (int b = 0; b < blocks; ++b) {
    const int first_vertex = static_cast<int>(rows.size());
    for (std::vector<int> row :
         GenerateGraph({"block", 14, 20, 600, false, true}, seed + b)) {
      for (int& vertex : row) {
        vertex += first_vertex;
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// `num_rows` rows, each holding each of `num_items` items with a chance of
// `permille` in 1000.
Rows LongRows(int num_rows, int num_items, int permille, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Rows rows(num_rows);
  for (std::vector<int>& row : rows) {
    for (int item = 0; item < num_items; ++item) {
      if (rng.Chance(permille)) {
        row.push_back(item);
      }
    }
  }
  return rows;
}

TEST(GoldenOrderTest, PatternFilesKeepTheirOrder) {
  struct Case {
    const char* name;
    std::string data;
    const char* data_type;
    const char* nmin_sup;
    const char* nmin_size;
    const char* counts;
    size_t bytes;
    uint64_t checksum;
  };
  const Case cases[] = {
      {"transactions",
       RenderDataFile(
           GenerateTransactions({"golden", 60, 60, 14, 450, true, true}, 2027),
           2027),
       "0", "2", "1", "#closed itemsets: 1516\n#Bipartites: 1516\n", 69810,
       0x83f2bc4ac7cc9884u},
      {"graph",
       RenderDataFile(GenerateGraph({"golden", 20, 20, 450, false, true}, 2027),
                      2027),
       "1", "1", "1", "#closed itemsets: 206\n#Bipartites: 177\n", 4405,
       0x36d20f17bd9c0068u},
      {"wide graph", RenderDataFile(WideGraph(24, 2027), 2027), "1", "1", "1",
       "#closed itemsets: 5455\n#Bipartites: 4920\n", 189844,
       0x6f91ae1e144d7f0du},
      // Rows of hundreds of items: conditional headers too wide to sweep,
      // whose entries gather the ranks in all their rows in the order the
      // walks up the parents meet them.
      {"long rows", RenderDataFile(LongRows(20, 400, 550, 2027), 2027), "0",
       "2", "120", "#closed itemsets: 147\n#Bipartites: 147\n", 72812,
       0x7fa44e5e038f2ef6u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), c.data);
    const std::vector<std::string> args = {"data.txt", c.data_type, c.nmin_sup,
                                           c.nmin_size, "patterns.txt"};
    const BinaryRun run = RunDazizer(dir.path, args);
    EXPECT_EQ(run.stdout_text, c.counts);
    const std::string patterns = ReadFile(dir.File("patterns.txt"));
    EXPECT_EQ(patterns.size(), c.bytes);
    EXPECT_EQ(Fnv1a(patterns), c.checksum);
    // Every number of workers writes the same file.
    EXPECT_EQ(CompareWithWorkers(dir.path, args, run, "patterns.txt",
                                 {2, 3, 5, 8, 16, 64}),
              "");
  }
}

}  // namespace
