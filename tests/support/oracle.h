// Brute-force reference results for the end-to-end tests, and the reading of
// what a run leaves behind (its count lines and its pattern file).
//
// The oracle shares no code with the miner: it reads the data file with its
// own byte loop, treats each row as a set of ids, and finds closed patterns by
// exhaustive enumeration over bit sets. It is meant for small inputs only:
// transaction data with at most 20 distinct items or at most 20 rows (and at
// most 512 items and 64 rows), graphs with at most 20 vertices.
#ifndef DAZIZER_TESTS_SUPPORT_ORACLE_H_
#define DAZIZER_TESTS_SUPPORT_ORACLE_H_

#include <compare>
#include <string>
#include <vector>

// Rows of a data file, values in file order (repeats kept).
using Rows = std::vector<std::vector<int>>;

// One pattern: its itemset and its tids, both ascending and distinct.
struct Pattern {
  std::vector<int> items;
  std::vector<int> tids;

  // clang-tidy 14 takes the defaulted comparison for a literal 0.
  auto operator<=>(const Pattern&) const =
      default;  // NOLINT(modernize-use-nullptr)
};

// Reading the data file: a row per line feed, numbers are maximal digit runs,
// every other byte separates, bytes after the last line feed form no row.
Rows ParseDataFile(const std::string& bytes);

// --- Transaction data -------------------------------------------------------

// Every closed itemset with at least `nmin_size` items and at least `nmin_sup`
// rows, with its rows (0-based row numbers), in ascending order of Pattern.
// A value repeated in a row counts once.
std::vector<Pattern> ClosedItemsets(const Rows& rows, int nmin_sup,
                                    int nmin_size);
// The same, by the two enumerations ClosedItemsets chooses between: over
// the subsets of the distinct items, or over the nonempty subsets of rows.
std::vector<Pattern> ClosedItemsetsByItems(const Rows& rows, int nmin_sup,
                                           int nmin_size);
std::vector<Pattern> ClosedItemsetsByRows(const Rows& rows, int nmin_sup,
                                          int nmin_size);
// The "#closed itemsets" figure of a run: the reported itemsets, plus the
// itemset of the items in every row when it has at least `nmin_size` items
// but the file has fewer than `nmin_sup` rows (counted, never reported).
// `rows` must hold at least one row.
int ExpectedClosedCount(const Rows& rows, int nmin_sup, int nmin_size);

// --- Graph data ------------------------------------------------------------

// True when every id is below the row count, no row names its own number or
// a neighbour twice, and u lists v exactly when v lists u.
bool IsSimpleSymmetricGraph(const Rows& adjacency);

// Every maximal biclique {X, Y} (X the common neighbours of Y and Y those of
// X, both nonempty) whose smaller side has at least min(a, b) vertices and
// whose larger side at least max(a, b), each once in canonical orientation
// (see CanonicalBiclique), in ascending order of Pattern.
std::vector<Pattern> MaximalBicliques(const Rows& adjacency, int a, int b);
// Orients a biclique: the smaller side becomes `items`; with equal sides,
// the lexicographically smaller one.
Pattern CanonicalBiclique(Pattern pattern);

// --- Reading a run's output -------------------------------------------------

// Parses stdout of a completed run, which must be exactly
// "#closed itemsets: C\n#Bipartites: B\n".
bool ParseCountLines(const std::string& text, long* num_closed,
                     long* num_bipartites);

// Parses a pattern file: pairs of lines "k i1 .. ik " and "s t1 .. ts ", each
// number followed by exactly one blank, each line ended by a line feed, the
// leading count equal to the number of values, no value twice in a line.
// Fills `patterns` in file order with sorted sides, or returns false with
// `error` naming the first offending line.
bool ParsePatternFile(const std::string& text, std::vector<Pattern>* patterns,
                      std::string* error);

// Empty when `reported` equals `expected` as a multiset; otherwise one line
// per missing, unexpected or repeated pattern (at most `max_lines` lines).
std::string DiffPatterns(const std::vector<Pattern>& expected,
                         const std::vector<Pattern>& reported,
                         int max_lines = 30);

std::string FormatPattern(const Pattern& pattern);
// The data file bytes made printable: tabs and carriage returns escaped,
// one line per row, rows numbered.
std::string ShowDataFile(const std::string& bytes);

#endif  // DAZIZER_TESTS_SUPPORT_ORACLE_H_
