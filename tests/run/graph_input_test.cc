// Graphs outside the adjacency format end the run before any pattern is
// reported, with a message naming the vertex at fault.
#include <gtest/gtest.h>

#include "support/binary_run.h"

namespace {

TEST(GraphInputTest, AsymmetricOrOutOfRangeAdjacencyIsRefused) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* message;
  };
  const Case cases[] = {
      {"neighbour without a row", "1 2\n0 5\n0\n",
       "Error: vertex 1 of graph g.adj lists neighbour 5, but the graph has "
       "only 3 rows\n"},
      {"edge listed at one end", "1 2\n0\n\n",
       "Error: vertex 0 of graph g.adj lists 2 neighbours but is listed by 1 "
       "rows\n"},
      // Degrees that balance do not make an adjacency symmetric.
      {"directed 3-cycle", "1\n2\n0\n",
       "Error: vertex 0 of graph g.adj lists neighbour 1, which does not list "
       "it\n"},
      {"listed by a row it does not list", "2\n3\n1\n0\n",
       "Error: vertex 0 of graph g.adj lists neighbour 2, which does not list "
       "it\n"},
      {"two one-sided edges after a sound vertex", "1\n0\n3\n4\n2\n",
       "Error: vertex 2 of graph g.adj lists neighbour 3, which does not list "
       "it\n"},
      {"listed by a vertex it does not list", "3\n\n0\n2\n",
       "Error: vertex 0 of graph g.adj is listed by vertex 2, which it does "
       "not list\n"},
      {"self loop", "0 1\n0\n",
       "Error: vertex 0 of graph g.adj lists itself\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.File("g.adj"), c.bytes);
    BinaryRun run = RunDazizer(dir.path, {"g.adj", "1", "1", "1", "p.txt"});
    EXPECT_EQ(run.stdout_text, c.message);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(ReadFile(dir.File("p.txt")), "") << "no pattern is reported";
    EXPECT_FALSE(FileExists(dir.File("dazizer.sum.txt")));
  }
}

}  // namespace

namespace {

// Regression: the classification read supports past the count array when
// more than 1000 trailing rows named no vertex and counted nothing.
TEST(GraphInputTest, TrailingEmptyRowsPastTheCountArray) {
  ScratchDir dir;
  WriteFile(dir.File("g.adj"), "1\n0\n" + std::string(1500, '\n'));
  BinaryRun run = RunDazizer(dir.path, {"g.adj", "1", "1", "1", "p.txt"});
  EXPECT_EQ(run.stdout_text, "#closed itemsets: 2\n#Bipartites: 1\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("p.txt")), "1 1 \n1 0 \n");
}

}  // namespace
