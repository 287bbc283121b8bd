// Draws every random choice from one SplitMix64 stream per call, in a fixed
// order, so a (shape, seed) pair always yields the same bytes.
#include "support/random_data.h"

#include <algorithm>

namespace {

// `count` distinct values of [0, range), in random order.
std::vector<int> DistinctValues(SplitMix64* rng, int count, int range) {
  // Draws again whenever a value is already there, so `count` must not exceed `range` or the loop
  // would not end. The number of draws used depends on how many values collide.
  std::vector<int> values;
  while (static_cast<int>(values.size()) < count) {
    int value = rng->Below(range);
    if (std::find(values.begin(), values.end(), value) == values.end()) {
      values.push_back(value);
    }
  }
  return values;
}

// Shifts the density by up to 100 per mille either way. The clamp leaves both outcomes of a later
// Chance possible: 950 shifted by +60 gives 1010, which becomes 970.
int VaryDensity(SplitMix64* rng, int density) {
  return std::clamp(density + rng->Between(-100, 100), 30, 970);
}

// No separator in these two tables holds a digit or a line feed, since either would change the
// numbers or the rows around it.
const char* const kPlainSeparators[] = {" ", "\t", ",", ", ", "  ", " \t"};
const char* const kOddSeparators[] = {";",    " - ", "+", "x",
                                      "\xff", ".",   "|", "\r"};
const char* const kTrailingBytes[] = {" ", "\t\t", "\r", "7", "12 3", "5\r"};

template <typename T, int N>
constexpr int Size(T (&)[N]) {
  return N;
}

}  // namespace

std::uint64_t SplitMix64::Next() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Uses up one Next even when `bound` is 1. With `bound` 3, high bits of 0x80000000 give (3 * 2^31)
// >> 32 = 1. The product stays under 2^63, so it cannot overflow.
int SplitMix64::Below(int bound) {
  // Multiply-shift on the high 32 bits: integer only, the same everywhere.
  return static_cast<int>(
      ((Next() >> 32) * static_cast<std::uint64_t>(bound)) >> 32);
}

Rows GenerateTransactions(const TransactionShape& shape, std::uint64_t seed) {
  SplitMix64 rng(seed);
  const int num_rows = rng.Between(shape.min_rows, shape.max_rows);
  const int num_items = shape.num_items;

  std::vector<int> ids(num_items);
  if (shape.wide_ids) {
    ids = DistinctValues(&rng, num_items, 4000);
  } else {
    for (int i = 0; i < num_items; ++i) {
      ids[i] = i;
    }
  }

  // A quarter of the files have items in every row; those files have no
  // empty rows and their short rows hold just the common items.
  std::vector<int> common;
  int empty_chance = 0;
  int short_chance = 0;
  if (rng.Chance(250)) {
    common =
        DistinctValues(&rng, rng.Between(1, std::min(3, num_items)), num_items);
    short_chance = rng.Chance(300) ? rng.Between(50, 300) : 0;
  } else {
    empty_chance = rng.Between(0, 150);
    short_chance = rng.Between(0, 250);
  }
  const int density = VaryDensity(&rng, shape.density);
  const int repeat_chance = shape.repeats ? rng.Between(150, 500) : 0;

  Rows rows(num_rows);
  for (std::vector<int>& row : rows) {
    std::vector<int> picked;  // item indices
    if (rng.Chance(empty_chance)) {
      // stays empty
    } else if (rng.Chance(short_chance)) {
      // The cap at `num_items` matters for a shape with a single item, where asking DistinctValues
      // for two would never end.
      picked =
          common.empty()
              ? DistinctValues(&rng, std::min(rng.Between(1, 2), num_items),
                               num_items)
              : common;
    } else {
      for (int i = 0; i < num_items; ++i) {
        bool is_common =
            std::find(common.begin(), common.end(), i) != common.end();
        // The draw comes first so that a common item uses one too, which keeps the position in the
        // stream independent of which items are common.
        if (rng.Chance(density) || is_common) {
          picked.push_back(i);
        }
      }
    }
    for (int i : picked) {
      row.push_back(ids[i]);
    }
    // An empty row must be ruled out before drawing, as it has no element to copy. The copy goes
    // at the end and the shuffle may then move it anywhere.
    if (!row.empty() && rng.Chance(repeat_chance)) {
      row.push_back(row[rng.Below(static_cast<int>(row.size()))]);
    }
    rng.Shuffle(&row);
  }
  return rows;
}

// Works on a symmetric matrix in steps that build on each other: planted edges, random ones, then
// the cuts for pendant vertices.
Rows GenerateGraph(const GraphShape& shape, std::uint64_t seed) {
  SplitMix64 rng(seed);
  const int n = rng.Between(shape.min_vertices, shape.max_vertices);
  const int density = VaryDensity(&rng, shape.density);
  const int isolated_chance = rng.Between(0, 200);
  const int pendant_chance = rng.Between(0, 150);

  std::vector<int> part(n);
  std::vector<bool> isolated(n);
  for (int v = 0; v < n; ++v) {
    part[v] = rng.Below(2);
    isolated[v] = rng.Chance(isolated_chance);
  }
  std::vector<std::vector<bool>> edge(n, std::vector<bool>(n, false));

  // The planted block: a side of 1 to 3 vertices joined to 3 to 5 others.
  if (shape.planted && n >= 4) {
    std::vector<int> order(n);
    for (int v = 0; v < n; ++v) {
      order[v] = v;
    }
    rng.Shuffle(&order);
    int small = rng.Between(1, 3);
    // With n at 4 and `small` at 3 only one vertex is left, so `large` becomes 1 whatever was
    // drawn; n >= 4 ensures at least that one.
    int large = std::min(rng.Between(3, 5), n - small);
    for (int i = 0; i < small + large; ++i) {
      // Planted vertices are taken out of isolation and given opposite parts before any edge is
      // set, so the block also fits a bipartite shape.
      isolated[order[i]] = false;
      part[order[i]] = i < small ? 0 : 1;
    }
    for (int i = 0; i < small; ++i) {
      for (int j = small; j < small + large; ++j) {
        edge[order[i]][order[j]] = edge[order[j]][order[i]] = true;
      }
    }
  }

  for (int u = 0; u < n; ++u) {
    for (int v = u + 1; v < n; ++v) {
      bool allowed = !isolated[u] && !isolated[v] &&
                     (!shape.bipartite || part[u] != part[v]);
      if (allowed && rng.Chance(density)) {
        edge[u][v] = edge[v][u] = true;
      }
    }
  }

  // Pendant vertices keep one of their edges.
  for (int u = 0; u < n; ++u) {
    if (!rng.Chance(pendant_chance)) {
      continue;
    }
    std::vector<int> neighbours;
    for (int v = 0; v < n; ++v) {
      if (edge[u][v]) {
        neighbours.push_back(v);
      }
    }
    // Earlier cuts count here. On a path 0-1-2, vertex 1 keeping 0 leaves 2 without edges, and 2
    // is then skipped if it is picked.
    if (neighbours.size() < 2) {
      continue;
    }
    int kept = neighbours[rng.Below(static_cast<int>(neighbours.size()))];
    for (int v : neighbours) {
      if (v != kept) {
        edge[u][v] = edge[v][u] = false;
      }
    }
  }

  Rows rows(n);
  for (int u = 0; u < n; ++u) {
    for (int v = 0; v < n; ++v) {
      if (edge[u][v]) {
        rows[u].push_back(v);
      }
    }
    rng.Shuffle(&rows[u]);
  }
  return rows;
}

std::string RenderDataFile(const Rows& rows, std::uint64_t seed) {
  // The xor starts a different stream from the one a generator draws with the same seed, so the
  // layout does not replay the draws behind the rows.
  SplitMix64 rng(seed ^ 0xa0761d6478bd642fULL);
  const int line_style = rng.Below(3);  // LF, CR LF, or mixed per line
  // Styles 0 to 2 keep one separator, 3 and 4 mix plain ones, and 5 puts odd ones in about 3 of 10
  // places.
  const int separator_style = rng.Below(6);
  const int leading_zero_chance = rng.Chance(150) ? 200 : 0;
  const int edge_separator_chance = rng.Below(3) * 150;
  const bool trailing_bytes = rng.Chance(150);

  auto separator = [&]() -> std::string {
    switch (separator_style) {
      case 0:
        return " ";
      case 1:
        return "\t";
      case 2:
        return ",";
      case 3:
      case 4:
        return kPlainSeparators[rng.Below(Size(kPlainSeparators))];
      default:
        return rng.Chance(300)
                   ? kOddSeparators[rng.Below(Size(kOddSeparators))]
                   : kPlainSeparators[rng.Below(Size(kPlainSeparators))];
    }
  };

  std::string out;
  for (const std::vector<int>& row : rows) {
    if (rng.Chance(edge_separator_chance)) {
      out += separator();
    }
    for (size_t j = 0; j < row.size(); ++j) {
      if (j > 0) {
        out += separator();
      }
      // A 7 may come out as 07 or 007, which keeps its value in decimal.
      if (rng.Chance(leading_zero_chance)) {
        out += std::string(rng.Between(1, 2), '0');
      }
      out += std::to_string(row[j]);
    }
    if (rng.Chance(edge_separator_chance)) {
      out += separator();
    }
    bool crlf = line_style == 1 || (line_style == 2 && rng.Chance(500));
    out += crlf ? "\r\n" : "\n";
  }
  if (trailing_bytes) {
    out += kTrailingBytes[rng.Below(Size(kTrailingBytes))];
  }
  return out;
}
