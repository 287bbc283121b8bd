// The adjacency rows built from edge lists: symmetric, sorted, without
// loops and repeats, ids kept or renumbered by the density rule, the two
// sides of a bipartite list numbered apart; and the bytes written.
#include "adj/adjacency_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "adj/adjacency_writer.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;
using Rows = std::vector<std::vector<int>>;

// What one call of BuildAdjacency gave, with the rows copied into vectors for comparison.
// `adjacency` still owns its arrays, so the test has to call FreeAdjacency on it.
struct Built {
  BuildError error;
  Adjacency adjacency;
  Rows rows;
  std::vector<int> original_ids;  // empty when not renumbered
};

// Packs the pairs into a heap array as an EdgeList, builds, and unpacks the rows again.
Built Build(const Pairs& pairs, BuildOptions options) {
  EdgeList list;
  list.count = list.capacity = static_cast<int64_t>(pairs.size());
  // The extra element keeps the request above zero bytes, for which malloc may return null; the
  // case without edges needs that.
  list.edges =
      static_cast<Edge*>(std::malloc((pairs.size() + 1) * sizeof(Edge)));
  for (size_t i = 0; i < pairs.size(); ++i) {
    list.edges[i] = Edge{pairs[i].first, pairs[i].second};
  }
  Built built;
  built.error = BuildAdjacency(&list, options, &built.adjacency);
  // The list is freed before the adjacency is read, so the result must not point into the edge
  // array.
  FreeEdgeList(&list);
  const Adjacency& a = built.adjacency;
  for (int64_t v = 0; v < a.num_vertices; ++v) {
    // Row v lies in `neighbours` from offsets[v] up to, but not including, offsets[v + 1], so
    // there is one offset more than there are vertices.
    built.rows.emplace_back(a.neighbours + a.offsets[v],
                            a.neighbours + a.offsets[v + 1]);
    if (a.original_ids != nullptr) {
      built.original_ids.push_back(a.original_ids[v]);
    }
  }
  return built;
}

// What a stream received; none on a write failure.
template <typename Write>
std::string Written(Write write) {
  // open_memstream sets the pointer and the size for good only when the stream is flushed or
  // closed, so the text is taken after fclose. The buffer then belongs to the caller and is freed
  // here.
  char* bytes = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&bytes, &size);
  const bool ok = write(file);
  std::fclose(file);
  std::string text(bytes, size);
  std::free(bytes);
  return ok ? text : "<failed>";
}

// An edge list with the rows, ids and counts it must give; an empty `original_ids` means that the
// ids are kept.
struct BuildCase {
  const char* name;
  Pairs edges;
  BuildOptions options;
  Rows rows;
  std::vector<int> original_ids;
  int64_t self_loops;
  int64_t duplicates;
};

TEST(AdjAdjacencyBuildTest, Cases) {
  const BuildOptions one_mode;
  const BuildOptions renumber{false, true};
  const BuildOptions bipartite{true, false};
  // clang-format off
  const BuildCase cases[] = {
      // {name, edges, options, rows, original ids, loops, duplicates}
      {"no edges", {}, one_mode, {}, {}, 0, 0},
      {"both directions and repeats", {{0, 1}, {1, 0}, {0, 1}, {1, 2}},
       one_mode, {{1}, {0, 2}, {1}}, {}, 0, 2},
      {"self loops dropped, their ids kept", {{0, 0}, {1, 2}, {2, 2}},
       one_mode, {{}, {2}, {1}}, {}, 2, 0},
      {"rows sorted", {{3, 1}, {0, 3}, {3, 2}, {2, 0}}, one_mode,
       {{2, 3}, {3}, {0, 3}, {0, 1, 2}}, {}, 0, 0},
      {"1-based ids kept, row 0 empty", {{1, 2}, {2, 3}}, one_mode,
       {{}, {2}, {1, 3}, {2}}, {}, 0, 0},
      {"a gap below twice the ids kept", {{0, 3}}, one_mode,
       {{3}, {}, {}, {0}}, {}, 0, 0},
      {"a gap of twice the ids renumbered", {{0, 4}}, one_mode,
       {{1}, {0}}, {0, 4}, 0, 0},
      {"huge ids renumbered", {{2000000000, 5}, {5, 2147483647}}, one_mode,
       {{1, 2}, {0}, {0}}, {5, 2000000000, 2147483647}, 0, 0},
      {"an id of a self loop alone stays a vertex", {{7, 7}, {0, 1}},
       one_mode, {{1}, {0}, {}}, {0, 1, 7}, 1, 0},
      {"renumbered when asked", {{1, 2}, {2, 0}}, renumber,
       {{2}, {2}, {0, 1}}, {0, 1, 2}, 0, 0},
      {"bipartite: sides apart, (a, b) and (b, a) distinct",
       {{1, 1}, {1, 2}, {2, 1}, {1, 2}}, bipartite,
       {{2, 3}, {2}, {0, 1}, {0}}, {1, 2, 1, 2}, 0, 1},
      {"bipartite: sparse ids", {{100, 7}, {100, 5}}, bipartite,
       {{1, 2}, {0}, {0}}, {100, 5, 7}, 0, 0},
  };
  // clang-format on
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = Build(c.edges, c.options);
    ASSERT_EQ(built.error, BuildError::kNone);
    EXPECT_EQ(built.rows, c.rows);
    EXPECT_EQ(built.original_ids, c.original_ids);
    const Adjacency& a = built.adjacency;
    EXPECT_EQ(a.edges_read, static_cast<int64_t>(c.edges.size()));
    EXPECT_EQ(a.self_loops, c.self_loops);
    EXPECT_EQ(a.duplicates, c.duplicates);
    // An edge read is a loop, a duplicate or written, and nothing else: four edges with two
    // repeats leave two written.
    EXPECT_EQ(a.edges_written, a.edges_read - c.self_loops - c.duplicates);
    FreeAdjacency(&built.adjacency);
  }
}

// Left ids 1 and 3 become 0 and 1, right ids 8 and 9 become 2 and 3, though the list names 3 and 9
// first. `num_left` is thus also the first number of the right side.
TEST(AdjAdjacencyBuildTest, NumbersTheLeftSideFirst) {
  Built built = Build({{3, 9}, {1, 9}, {3, 8}}, BuildOptions{true, false});
  ASSERT_EQ(built.error, BuildError::kNone);
  EXPECT_EQ(built.adjacency.num_left, 2);
  EXPECT_EQ(built.original_ids, (std::vector<int>{1, 3, 8, 9}));
  FreeAdjacency(&built.adjacency);
}

TEST(AdjAdjacencyWriterTest, WritesRowsAndMaps) {
  // The ids 10, 20, 30 and 99 become 0 to 3, as 99 is at least twice four. Vertex 3 comes from a
  // self loop alone: its row is the empty last line, yet the map still names it.
  Built one = Build({{10, 30}, {30, 20}, {30, 30}, {99, 99}}, BuildOptions{});
  ASSERT_EQ(one.error, BuildError::kNone);
  EXPECT_EQ(Written([&](FILE* f) { return WriteAdjacency(f, one.adjacency); }),
            "2\n2\n0 1\n\n");
  EXPECT_EQ(
      Written([&](FILE* f) { return WriteIdMap(f, one.adjacency, false); }),
      "0 10\n1 20\n2 30\n3 99\n");
  Built two = Build({{1, 1}, {2, 1}}, BuildOptions{true, false});
  ASSERT_EQ(two.error, BuildError::kNone);
  EXPECT_EQ(Written([&](FILE* f) { return WriteAdjacency(f, two.adjacency); }),
            "2\n2\n0 1\n");
  // With the last argument true the map carries the side, without which the two vertices that were
  // both called 1 could not be told apart.
  EXPECT_EQ(
      Written([&](FILE* f) { return WriteIdMap(f, two.adjacency, true); }),
      "0 L 1\n1 L 2\n2 R 1\n");
  FreeAdjacency(&one.adjacency);
  FreeAdjacency(&two.adjacency);
}

TEST(AdjAdjacencyWriterTest, ReportsAFailedWrite) {
  Built built = Build({{0, 1}}, BuildOptions{});
  ASSERT_EQ(built.error, BuildError::kNone);
  // On Linux /dev/full opens normally but fails writes for lack of space. The few bytes of this
  // graph fit a stdio buffer, so the failure shows only if the output is flushed before the result
  // is returned.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(WriteAdjacency(full, built.adjacency));
  std::fclose(full);
  FreeAdjacency(&built.adjacency);
}

}  // namespace
