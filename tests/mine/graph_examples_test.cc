// End to end on small graphs whose bicliques can be listed by hand: each
// biclique is reported once, with the item side no larger than the tid
// side, and a square biclique only from the branch of its highest-ranked
// tid.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace {

// Replaces total_seconds and closure_seconds with "*".
std::string MaskTimes(const std::string& line) {
  static const std::regex kTimes(
      "^([^\t]*\t)[0-9]+\\.[0-9]{2}([^\t]*\t[^\t]*\t[^\t]*\t)[0-9]+\\.[0-9]{"
      "2}");
  return std::regex_replace(line, kTimes, "$1*$2*");
}

// Each of these graphs mines with one node page and one closure page, and
// arrays of a handful of entries, about 49 KB at the peak.
constexpr char kMemoryFigures[] = "0.05MB 0.04MB 0.04MB\t1024 0.01MB\t";

struct GraphCase {
  std::string name;
  std::string rows;  // row i lists the neighbours of vertex i
  std::string nmin_sup;
  std::string nmin_size;
  int closed;
  int bipartites;
  std::string patterns;
  // The summary's figures apart from times and memory.
  std::string thresholds_and_counts;  // nmin_sup nmin_size max_len closed bip
  int mine_calls;
  int closure_checks;
  int closure_nodes;
};

TEST(GraphExamplesTest, BicliquesOfSmallGraphs) {
  const std::string k23 = "2 3 4\n2 3 4\n0 1\n0 1\n0 1\n";
  const std::vector<GraphCase> cases = {
      // Both vertices have support 1 and keep vertex order. Vertex 1 with
      // tid 0 is reported; vertex 0 with tid 1 is square and turned away,
      // vertex 1 having the higher rank.
      {"single edge 0-1", "1\n0\n", "1", "1", 2, 1, "1 1 \n1 0 \n", "1 1 1 2 1",
       1, 0, 0},
      // Ranks by support, ties by larger id: 1, 0, 4, 3, 2. Vertex 2's node
      // absorbs 3 and 4 but then has more items than rows; vertex 0's node
      // takes its ancestor 1.
      {"K2,3 with thresholds 1 1", k23, "1", "1", 1, 1, "2 0 1 \n3 2 3 4 \n",
       "1 1 2 1 1", 1, 1, 0},
      // Run as nmin_sup 3, nmin_size 2: only 0 and 1 are frequent, in vertex
      // order, and vertex 1's node takes its ancestor 0.
      {"K2,3 with thresholds 2 3", k23, "2", "3", 1, 1, "2 1 0 \n3 2 3 4 \n",
       "3 2 2 1 1", 1, 1, 0},
      {"K2,3 with thresholds 3 2", k23, "3", "2", 1, 1, "2 1 0 \n3 2 3 4 \n",
       "3 2 2 1 1", 1, 1, 0},
      // Square both ways: items 3 2 with tids 0 1 from branch 3 pass; items
      // 1 0 with tids 2 3 from branch 1 do not.
      {"4-cycle 0,1 to 2,3", "2 3\n2 3\n0 1\n0 1\n", "1", "1", 2, 1,
       "2 3 2 \n2 0 1 \n", "1 1 2 2 1", 1, 2, 0},
      // Vertex 1's node absorbs vertex 2 and then has two items for one
      // row; vertex 0 has no node, its tids are its header's own.
      {"star with centre 0 and leaves 1, 2", "1 2\n0\n0\n", "1", "1", 1, 1,
       "1 0 \n2 1 2 \n", "1 1 1 1 1", 1, 0, 0},
  };
  for (const GraphCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("graph.txt"), c.rows);
    BinaryRun run = RunDazizer(
        dir.path, {"graph.txt", "1", c.nmin_sup, c.nmin_size, "out.txt"});
    EXPECT_EQ(run.stdout_text,
              "#closed itemsets: " + std::to_string(c.closed) +
                  "\n#Bipartites: " + std::to_string(c.bipartites) + "\n");
    EXPECT_EQ(run.exit_status, c.bipartites);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), c.patterns);
    EXPECT_EQ(MaskTimes(ReadFile(dir.File("dazizer.sum.txt"))),
              "Tovalk-fp graph.txt " + c.thresholds_and_counts + "\t* " +
                  std::to_string(c.mine_calls) + "\t" + kMemoryFigures + "* " +
                  std::to_string(c.closure_checks) + " " +
                  std::to_string(c.closure_nodes) + "\t\n");
  }
}

}  // namespace
