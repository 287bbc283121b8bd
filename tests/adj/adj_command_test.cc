// dazizer-adj end to end: messy edge lists through the built binary, the
// files it writes compared with a cleaning of their own here, and dazizer
// run on the result, its bicliques compared with the brute-force oracle's.
// Then the command line: help, version, standard streams and the failures,
// which must leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adj/adj_options.h"
#include "support/binary_run.h"
#include "support/oracle.h"
#include "support/random_data.h"

namespace {

using IdPairs = std::vector<std::pair<int64_t, int64_t>>;

// What the converter should make of an edge list, worked out plainly.
struct Cleaned {
  // One row per vertex number, the neighbours ascending because they come out of a std::set; a
  // vertex without neighbours has an empty row.
  Rows rows;
  std::string map_text;  // empty when the ids are kept
  std::string summary;   // the first line on standard error
};

// One line per row, single spaces between the numbers and none at the line's end, so {{1, 2}, {},
// {0}} gives "1 2\n\n0\n". The tests compare this byte for byte with the program's file.
std::string RowsText(const Rows& rows) {
  std::string text;
  for (const std::vector<int>& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      text += std::to_string(row[i]) + (i + 1 < row.size() ? " " : "");
    }
    text += "\n";
  }
  return text;
}

// The ids are collected first and given their numbers, and only then are the edges added under
// those numbers. For a plain list all ids go into `left` and `right` stays empty; for a bipartite
// one the two columns are kept apart.
Cleaned CleanOf(const IdPairs& edges, bool bipartite) {
  std::set<int64_t> left;
  std::set<int64_t> right;
  for (const auto& [a, b] : edges) {
    left.insert(a);
    (bipartite ? right : left).insert(b);
  }
  const auto n = static_cast<int64_t>(left.size() + right.size());
  // In an empty plain list the -1 lies below 2 * 0, so nothing is renumbered, and it makes `rows`
  // 0 further down.
  const int64_t largest = left.empty() ? -1 : *left.rbegin();
  // Plain ids are kept while the largest is below twice the number of distinct ids: {0, 1, 5}
  // stays, as 5 < 6, and {0, 1, 6} becomes 0, 1, 2. Two sides always get new numbers, since an id
  // may occur on both.
  const bool renumber = bipartite || largest >= 2 * n;
  std::map<int64_t, int> left_id;
  std::map<int64_t, int> right_id;
  Cleaned cleaned;
  for (int64_t id : left) {
    // The size is read before the insertion below, so the ids get 0, 1, 2 and so on in ascending
    // order.
    const int v =
        renumber ? static_cast<int>(left_id.size()) : static_cast<int>(id);
    left_id[id] = v;
    if (renumber) {
      cleaned.map_text += std::to_string(v) + (bipartite ? " L " : " ") +
                          std::to_string(id) + "\n";
    }
  }
  // Right vertices are numbered on from the last left one: with 6 left ids the first right one is
  // 6. The loop has work only for bipartite lists, which are always renumbered, so the map line
  // needs no test.
  for (int64_t id : right) {
    const int v = static_cast<int>(left.size() + right_id.size());
    right_id[id] = v;
    cleaned.map_text += std::to_string(v) + " R " + std::to_string(id) + "\n";
  }
  // Kept ids need a row for each number up to the largest, named or not: the edge 1 2 alone gives
  // three rows, row 0 empty.
  const int64_t rows = renumber ? n : largest + 1;
  std::vector<std::set<int>> neighbours(static_cast<size_t>(rows));
  int64_t loops = 0;
  for (const auto& [a, b] : edges) {
    const int u = left_id[a];
    const int v = bipartite ? right_id[b] : left_id[b];
    // The new numbers are compared, not the ids, so in a bipartite list 3 3 joins two vertices and
    // is no loop. A vertex with nothing but a loop still has its row, its id having been collected
    // above.
    if (u == v) {
      ++loops;
      continue;
    }
    // Entering both ends in sets makes one edge of "a b", "b a" and any repeats of either.
    neighbours[u].insert(v);
    neighbours[v].insert(u);
  }
  int64_t written = 0;
  for (const std::set<int>& row : neighbours) {
    cleaned.rows.emplace_back(row.begin(), row.end());
    written += static_cast<int64_t>(row.size());
  }
  written /= 2;
  const auto read = static_cast<int64_t>(edges.size());
  // What was read and is neither a loop nor written was a duplicate: 5 edges read with 1 loop and
  // 3 distinct edges leave 1.
  cleaned.summary = "dazizer-adj: " + std::to_string(read) + " edges read, " +
                    std::to_string(loops) + " self loops, " +
                    std::to_string(read - loops - written) +
                    " duplicates dropped, " + std::to_string(rows) +
                    " vertices, " + std::to_string(written) +
                    " edges written\n";
  return cleaned;
}

// The edges as an edge list of many habits: comment and blank lines, tabs,
// commas, CR LF, weight and timestamp columns, no last line feed.
std::string MessyText(const IdPairs& edges, SplitMix64* rng) {
  const char* const separators[] = {" ", "\t", ",", "  ", " ; "};
  std::string text = rng->Chance(500) ? "# edges\n% sym unweighted\n" : "";
  for (size_t i = 0; i < edges.size(); ++i) {
    if (rng->Chance(80)) {
      text += rng->Chance(500) ? "\n" : "% a comment 1 2\n";
    }
    const char* separator = separators[rng->Below(5)];
    text += std::to_string(edges[i].first) + separator +
            std::to_string(edges[i].second);
    if (rng->Chance(300)) {
      text += std::string(separator) + "1" +
              (rng->Chance(500) ? " 1234567890" : "");
    }
    // Only the last line may lack its line end; anywhere else two edges would run together.
    const bool last = i + 1 == edges.size();
    if (!last || rng->Chance(700)) {
      text += rng->Chance(300) ? "\r\n" : "\n";
    }
  }
  return text;
}

// The edges of `graph` as an edge list would give them: either way round
// or both, some repeated, self loops added, lines shuffled, and the ids
// moved by `scale` and `offset` (negative scale: from the top of int32).
IdPairs MessyEdges(const Rows& graph, int64_t scale, int64_t offset,
                   SplitMix64* rng) {
  // Scale 1000 with offset 7 takes vertex 2 to 2007; scale -3 takes it to 2147483641 and leaves
  // the offset unused.
  auto id = [&](int v) {
    return scale > 0 ? scale * v + offset : 2147483647 + scale * v;
  };
  IdPairs edges;
  for (int u = 0; u < static_cast<int>(graph.size()); ++u) {
    if (rng->Chance(100)) {
      edges.emplace_back(id(u), id(u));
    }
    for (int v : graph[u]) {
      if (v < u) {
        continue;
      }
      // 0 writes the edge as u v, 1 as v u, 2 both ways. Way 2 with two copies gives four lines
      // for one edge, three of them duplicates.
      const int way = rng->Below(3);
      const int copies = rng->Chance(200) ? 2 : 1;
      for (int k = 0; k < copies; ++k) {
        if (way != 1) {
          edges.emplace_back(id(u), id(v));
        }
        if (way != 0) {
          edges.emplace_back(id(v), id(u));
        }
      }
    }
  }
  rng->Shuffle(&edges);
  return edges;
}

// Differences between dazizer's bicliques of `adj_file` and the oracle's
// on `rows`; empty when they agree.
std::string CompareBicliques(const ScratchDir& dir, const char* adj_file,
                             const Rows& rows, int nmin_sup, int nmin_size) {
  const BinaryRun run =
      RunDazizer(dir.path, {adj_file, "1", std::to_string(nmin_sup),
                            std::to_string(nmin_size), "patterns.txt"});
  const std::vector<Pattern> expected =
      MaximalBicliques(rows, nmin_sup, nmin_size);
  long closed = 0;
  long bipartites = 0;
  // The two counts are parsed only to see that the run got as far as printing them; their values
  // are not compared.
  if (!ParseCountLines(run.stdout_text, &closed, &bipartites)) {
    return "dazizer did not complete:\n" + run.stdout_text;
  }
  std::vector<Pattern> reported;
  std::string error;
  if (!ParsePatternFile(ReadFile(dir.File("patterns.txt")), &reported,
                        &error)) {
    return "malformed pattern file: " + error;
  }
  // The expected patterns are not rewritten here, so the diff relies on the oracle giving them in
  // canonical form already.
  for (Pattern& pattern : reported) {
    pattern = CanonicalBiclique(pattern);
  }
  return DiffPatterns(expected, reported);
}

struct IdStyle {
  const char* name;
  int64_t scale;
  int64_t offset;
};

TEST(AdjCommandTest, MessyEdgeListsMineLikeTheCleanedGraph) {
  const GraphShape shape = {"messy", 3, 12, 350, false, true};
  const IdStyle styles[] = {
      {"0-based", 1, 0},
      {"1-based", 1, 1},
      {"spread, renumbered", 1000, 7},
      {"near 2^31, descending", -3, 0},
  };
  for (int seed = 0; seed < 16; ++seed) {
    const IdStyle& style = styles[seed % 4];
    SCOPED_TRACE(std::string(style.name) + ", seed " + std::to_string(seed));
    // One generator feeds MessyEdges and then MessyText, so a draw added or moved in either
    // changes the data of a seed.
    SplitMix64 rng(7100 + seed);
    const IdPairs edges = MessyEdges(GenerateGraph(shape, 7100 + seed),
                                     style.scale, style.offset, &rng);
    const Cleaned cleaned = CleanOf(edges, false);
    ScratchDir dir;
    WriteFile(dir.File("edges.txt"), MessyText(edges, &rng));
    const ProgramRun run =
        RunProgram(DAZIZER_ADJ_BINARY, dir.path, {"edges.txt", "adj.txt"});
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    const std::string adj = ReadFile(dir.File("adj.txt"));
    EXPECT_EQ(adj, RowsText(cleaned.rows));
    ASSERT_TRUE(IsSimpleSymmetricGraph(ParseDataFile(adj)));
    bool map_exists = false;
    EXPECT_EQ(ReadFile(dir.File("adj.txt.map"), &map_exists), cleaned.map_text);
    // When no map is expected, this tells a missing file from an empty one, which the comparison
    // of texts alone could not.
    EXPECT_EQ(map_exists, !cleaned.map_text.empty());
    // Only the first line is compared. Without a line feed, find gives npos, npos + 1 wraps to 0,
    // and the empty string fails the comparison.
    EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n') + 1),
              cleaned.summary);
    EXPECT_EQ(CompareBicliques(dir, "adj.txt", cleaned.rows, 1, 1), "");
    EXPECT_EQ(CompareBicliques(dir, "adj.txt", cleaned.rows, 2, 2), "");
  }
}

// The 18 edges are drawn from 42 possible pairs, so some may repeat, and an id that is never drawn
// gets no vertex.
TEST(AdjCommandTest, BipartiteListMinesLikeItsTwoSides) {
  for (int seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SplitMix64 rng(7300 + seed);
    // 1-based sides of 6 and 7 ids, the same numbers on both sides.
    IdPairs edges;
    for (int i = 0; i < 18; ++i) {
      edges.emplace_back(rng.Between(1, 6), rng.Between(1, 7));
    }
    const Cleaned cleaned = CleanOf(edges, true);
    ScratchDir dir;
    WriteFile(dir.File("edges.txt"), MessyText(edges, &rng));
    const ProgramRun run =
        RunProgram(DAZIZER_ADJ_BINARY, dir.path,
                   {"--bipartite", "--map", "ids.txt", "edges.txt", "adj.txt"});
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    const std::string adj = ReadFile(dir.File("adj.txt"));
    EXPECT_EQ(adj, RowsText(cleaned.rows));
    EXPECT_EQ(ReadFile(dir.File("ids.txt")), cleaned.map_text);
    EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n') + 1),
              cleaned.summary);
    EXPECT_EQ(CompareBicliques(dir, "adj.txt", cleaned.rows, 1, 1), "");
    EXPECT_EQ(CompareBicliques(dir, "adj.txt", cleaned.rows, 2, 3), "");
  }
}

TEST(AdjCommandTest, HelpVersionAndStandardStreams) {
  ScratchDir dir;
  const ProgramRun help = RunProgram(DAZIZER_ADJ_BINARY, dir.path, {"-h"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.stdout_text, kAdjHelp);
  const ProgramRun version =
      RunProgram(DAZIZER_ADJ_BINARY, dir.path, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.stdout_text.rfind("dazizer-adj ", 0), 0u);
  // Ids 1 and 2 are kept (2 < 4), so row 0 is empty, row 1 holds 2 and row 2 holds 1; the loop 1 1
  // is dropped.
  const ProgramRun piped =
      RunProgram(DAZIZER_ADJ_BINARY, dir.path, {"-", "-"}, "# x\n2 1\n1 1\n");
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.stdout_text, "\n2\n1\n");
  EXPECT_EQ(piped.stderr_text,
            "dazizer-adj: 2 edges read, 1 self loops, 0 duplicates dropped, "
            "3 vertices, 1 edges written\n");
  // The three runs share this directory, so the check covers them all.
  EXPECT_TRUE(ListDir(dir.path).empty());
}

// Standard output that takes no bytes: the rows are buffered, so only
// the last flush can tell.
TEST(AdjCommandTest, StandardOutputOnAFullDeviceFails) {
  ScratchDir dir;
  WriteFile(dir.File("edges.txt"), "0 1\n1 2\n");
  // After the script, sh takes the binary as $0 and the rest as "$@". exec puts the program in the
  // shell's place, so the exit status is its own. Writes to /dev/full fail for want of space.
  const ProgramRun run = RunProgram("/bin/sh", dir.path,
                                    {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                     DAZIZER_ADJ_BINARY, "edges.txt", "-"});
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_NE(run.stderr_text.find("Error: cannot write file standard output\n"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"edges.txt"});
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  // If empty, edges.txt is not made at all.
  std::string edges;         // of edges.txt
  std::string stderr_start;  // what standard error begins with
};

TEST(AdjCommandTest, FailuresLeaveEarlierFilesAsTheyWere) {
  // clang-format off
  const FailureCase cases[] = {
      {"one number", {"edges.txt", "adj.txt"}, "1 2\n3\n",
       "Error: line 2 of edges.txt has fewer than two numbers\n"},
      {"number too large", {"edges.txt", "adj.txt"}, "1 2\n\n1 4294967296\n",
       "Error: line 3 of edges.txt has a number above 2147483647\n"},
      {"no edge file", {"missing.txt", "adj.txt"}, "",
       "Error: cannot open file missing.txt for reading\n"},
      {"output over the edge file", {"edges.txt", "./edges.txt"}, "0 1\n",
       "Error: ADJ_FILE ./edges.txt is the edge file\n"},
      {"map over the output", {"--map", "adj.txt", "edges.txt", "adj.txt"},
       "0 1\n", "Error: MAP_FILE adj.txt is ADJ_FILE\n"},
      {"map over the edge file", {"--map=edges.txt", "edges.txt", "adj.txt"},
       "0 1\n", "Error: MAP_FILE edges.txt is the edge file\n"},
      {"renumbered to stdout without a map name", {"edges.txt", "-"},
       "0 2000000000\n", "Error: the ids of edges.txt are renumbered"},
      {"bipartite to stdout without a map name",
       {"--bipartite", "edges.txt", "-"}, "0 1\n",
       "Error: --bipartite writes a map file"},
      {"unwritable output", {"edges.txt", "/dev/full"}, "0 1\n",
       "Error: cannot write file /dev/full\n"},
      {"unknown option", {"--bi", "edges.txt", "adj.txt"}, "0 1\n",
       "Error: unknown option --bi\nUsage: dazizer-adj"},
      {"one file name", {"edges.txt"}, "0 1\n", "Error: two file names"},
      {"--map without a name", {"edges.txt", "adj.txt", "--map"}, "0 1\n",
       "Error: two file names"},
  };
  // clang-format on
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.edges.empty()) {
      WriteFile(dir.File("edges.txt"), c.edges);
    }
    WriteFile(dir.File("adj.txt"), "earlier\n");
    // Taken once the inputs are written, so that a temporary file or a map left behind by the run
    // shows as a difference below.
    const std::vector<std::string> before = ListDir(dir.path);
    const ProgramRun run = RunProgram(DAZIZER_ADJ_BINARY, dir.path, c.args);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.stderr_text.rfind(c.stderr_start, 0), 0u) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(ReadFile(dir.File("adj.txt")), "earlier\n");
    // In the case without an edge file this reads a missing file and expects the empty string.
    EXPECT_EQ(ReadFile(dir.File("edges.txt")), c.edges);
    EXPECT_EQ(ListDir(dir.path), before);
  }
}

}  // namespace
