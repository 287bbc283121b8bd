// Draws every random choice from one SplitMix64 stream per call, in a fixed
// order, so an (input, seed) pair always yields the same twins.
#include "support/twin_data.h"

#include <algorithm>
#include <set>
#include <vector>

#include "support/random_data.h"

namespace {

// How many twins the next class gets: one (a class of two) about half the
// time, else two to five.
int TwinsInClass(SplitMix64* rng, int room) {
  const int wanted = rng->Chance(500) ? 1 : rng->Between(2, 5);
  return std::min(wanted, room);
}

// Puts `value` at a random place in `row`.
void InsertAnywhere(SplitMix64* rng, std::vector<int>* row, int value) {
  const int at = rng->Below(static_cast<int>(row->size()) + 1);
  row->insert(row->begin() + at, value);
}

}  // namespace

Rows AddTwinItems(const Rows& rows, int max_items, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Rows out = rows;
  std::set<int> distinct;
  for (const std::vector<int>& row : rows) {
    distinct.insert(row.begin(), row.end());
  }
  if (distinct.empty()) {
    return out;
  }
  const std::vector<int> originals(distinct.begin(), distinct.end());
  int next_id = originals.back() + 1;
  int used = static_cast<int>(originals.size());
  while (used < max_items) {
    const int original =
        originals[rng.Below(static_cast<int>(originals.size()))];
    const int twins = TwinsInClass(&rng, max_items - used);
    for (int t = 0; t < twins; ++t) {
      for (std::vector<int>& row : out) {
        if (std::find(row.begin(), row.end(), original) != row.end()) {
          InsertAnywhere(&rng, &row, next_id);
        }
      }
      ++next_id;
      ++used;
    }
  }
  return out;
}

Rows AddTwinVertices(const Rows& graph, int max_vertices, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Rows out = graph;
  std::vector<int> with_neighbours;
  for (int v = 0; v < static_cast<int>(graph.size()); ++v) {
    if (!graph[v].empty()) {
      with_neighbours.push_back(v);
    }
  }
  if (with_neighbours.empty()) {
    return out;
  }
  while (static_cast<int>(out.size()) < max_vertices) {
    const int original =
        with_neighbours[rng.Below(static_cast<int>(with_neighbours.size()))];
    const int twins =
        TwinsInClass(&rng, max_vertices - static_cast<int>(out.size()));
    for (int t = 0; t < twins; ++t) {
      const int twin = static_cast<int>(out.size());
      // The original's neighbours now, twins added before included: its
      // twins must meet them all.
      const std::vector<int> neighbours = out[original];
      out.push_back(neighbours);
      for (const int u : neighbours) {
        // Rows stay ascending: the twin's id is the largest so far.
        out[u].push_back(twin);
      }
    }
  }
  return out;
}
