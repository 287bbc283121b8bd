// Exhaustive enumeration over bit sets: bit j of an item set stands for the
// j-th smallest distinct id, bit t of a tid mask for row t. Nothing here is
// clever on purpose; the oracle is trusted because it is obviously right.
#include "support/oracle.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace {

// The width of Mask; a row number or vertex id must stay below it to have a bit.
constexpr int kMaxMaskBits = 64;  // rows, and graph vertices
constexpr int kMaxItems = 512;    // distinct items of a transaction file
// Bounds the enumeration loops at 2^20 subsets, about a million.
constexpr int kMaxEnumerationBits = 20;

// A set of rows or vertices.
using Mask = std::uint64_t;
// A set of items.
using ItemSet = std::bitset<kMaxItems>;

int Count(Mask mask) { return std::popcount(mask); }
int Count(const ItemSet& items) { return static_cast<int>(items.count()); }

// The rows of a transaction file as item sets over its distinct ids.
struct ItemTable {
  std::vector<int> ids;            // distinct ids, ascending
  std::vector<ItemSet> row_items;  // one item set per row
};

// Gives each distinct id a bit by its rank. Rows {30,10} and {10,10} give ids {10,30} and the item
// sets {bit 0, bit 1} and {bit 0}; the repeated 10 sets the same bit again.
ItemTable MakeItemTable(const Rows& rows) {
  ItemTable table;
  for (const std::vector<int>& row : rows) {
    table.ids.insert(table.ids.end(), row.begin(), row.end());
  }
  std::sort(table.ids.begin(), table.ids.end());
  table.ids.erase(std::unique(table.ids.begin(), table.ids.end()),
                  table.ids.end());
  // Checked before any bit is set, so the ranks below fit an ItemSet and the row numbers used
  // later fit a Mask.
  if (static_cast<int>(table.ids.size()) > kMaxItems ||
      static_cast<int>(rows.size()) > kMaxMaskBits) {
    throw std::invalid_argument("oracle: more than 512 items or 64 rows");
  }
  for (const std::vector<int>& row : rows) {
    ItemSet items;
    for (int value : row) {
      // The search always finds the value, because `ids` was built from these same rows.
      auto at = std::lower_bound(table.ids.begin(), table.ids.end(), value);
      items.set(at - table.ids.begin());
    }
    table.row_items.push_back(items);
  }
  return table;
}

// Bits come out in ascending order, as the sides of a Pattern require.
std::vector<int> BitsOf(Mask mask) {
  std::vector<int> bits;
  for (int bit = 0; bit < kMaxMaskBits; ++bit) {
    if ((mask >> bit) & 1) {
      bits.push_back(bit);
    }
  }
  return bits;
}

// The ids of `items`; its bits beyond `ids` are ignored.
std::vector<int> IdsOf(const ItemSet& items, const std::vector<int>& ids) {
  std::vector<int> out;
  for (size_t bit = 0; bit < ids.size(); ++bit) {
    if (items[bit]) {
      out.push_back(ids[bit]);
    }
  }
  return out;
}

// Rows that hold every item of `items`.
Mask RowsContaining(const ItemTable& table, const ItemSet& items) {
  Mask tids = 0;
  for (size_t t = 0; t < table.row_items.size(); ++t) {
    // Subset test: the intersection equals `items` only if the row lacks none of them. An empty
    // `items` therefore matches every row.
    if ((table.row_items[t] & items) == items) {
      tids |= Mask{1} << t;
    }
  }
  return tids;
}

// Items common to every row of `tids`; all items when `tids` is empty.
ItemSet CommonItems(const ItemTable& table, Mask tids) {
  ItemSet items;
  // Starting from all 512 bits makes this the neutral element of the intersection. With no rows,
  // the bits beyond the known ids stay set too.
  items.set();
  for (int t : BitsOf(tids)) {
    items &= table.row_items[t];
  }
  return items;
}

Pattern MakeItemsetPattern(const ItemTable& table, const ItemSet& items,
                           Mask tids) {
  return Pattern{IdsOf(items, table.ids), BitsOf(tids)};
}

void AppendEscaped(std::string* out, const std::string& bytes) {
  // Unsigned, so bytes from 128 up compare as >= 127 and print as two hex digits rather than as a
  // sign-extended value.
  for (unsigned char c : bytes) {
    if (c == '\t') {
      *out += "\\t";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\\') {
      *out += "\\\\";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      *out += hex;
    } else {
      *out += static_cast<char>(c);
    }
  }
}

std::string FormatIds(const std::vector<int>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Reads "literal" then a decimal number at `*at`; advances past both.
bool ReadLabelledNumber(const std::string& text, size_t* at,
                        const std::string& literal, long* value) {
  // A text that ends inside the literal compares unequal, so short input fails here and leaves
  // `*at` and `*value` alone.
  if (text.compare(*at, literal.size(), literal) != 0) {
    return false;
  }
  *at += literal.size();
  size_t start = *at;
  long number = 0;
  // Takes at most 12 digits. A thirteenth stays in the text and makes the match of whatever must
  // follow fail.
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' &&
         *at - start < 12) {
    number = number * 10 + (text[*at] - '0');
    ++*at;
  }
  *value = number;
  // False when no digit followed the literal; `*value` is then 0.
  return *at > start;
}

// Parses one pattern-file line (without its line feed) into its values after
// the leading count; false with `error` set when the line is malformed.
bool ParsePatternLine(const std::string& line, std::vector<int>* values,
                      std::string* error) {
  // Holds the leading count as well as the values: "2 7 3 " gives {2,7,3} here and {3,7} in
  // `values`.
  std::vector<long> numbers;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = at;
    long number = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' &&
           at - start < 10) {
      number = number * 10 + (line[at] - '0');
      ++at;
    }
    // Rejects a missing number (two blanks in a row, a leading blank), a last number without its
    // blank, and an eleventh digit, which stands where the blank should be.
    if (at == start || at >= line.size() || line[at] != ' ') {
      *error = "not a sequence of numbers each followed by one blank";
      return false;
    }
    ++at;
    numbers.push_back(number);
  }
  if (numbers.empty()) {
    *error = "empty line";
    return false;
  }
  // The line "0 " passes, with no values.
  if (numbers[0] != static_cast<long>(numbers.size()) - 1) {
    *error = "leading count " + std::to_string(numbers[0]) + " but " +
             std::to_string(numbers.size() - 1) + " values";
    return false;
  }
  values->assign(numbers.begin() + 1, numbers.end());
  // Sorting brings equal values together, which adjacent_find relies on, and gives the ascending
  // order a Pattern needs.
  std::sort(values->begin(), values->end());
  if (std::adjacent_find(values->begin(), values->end()) != values->end()) {
    *error = "a value appears twice";
    return false;
  }
  return true;
}

}  // namespace

Rows ParseDataFile(const std::string& bytes) {
  Rows rows;
  std::vector<int> row;
  // Tells a number in progress from a separator, so that a digit either extends `value` or starts
  // a new one.
  bool in_number = false;
  long long value = 0;
  for (unsigned char c : bytes) {
    if (c >= '0' && c <= '9') {
      value = (in_number ? value * 10 : 0) + (c - '0');
      // Tested after each digit, so `value` never grows far enough to overflow long long.
      if (value > 2147483647LL) {
        throw std::invalid_argument("oracle: number beyond int32");
      }
      in_number = true;
      continue;
    }
    // Closes the number before the line feed is handled, so the last number of a line still lands
    // in its own row. A minus sign is just a separator: "-5" reads as 5.
    if (in_number) {
      row.push_back(static_cast<int>(value));
      in_number = false;
    }
    // A line without numbers gives an empty row and so keeps the row numbering. Bytes after the
    // last line feed never get here and are dropped.
    if (c == '\n') {
      rows.push_back(row);
      row.clear();
    }
  }
  return rows;
}

std::vector<Pattern> ClosedItemsetsByItems(const Rows& rows, int nmin_sup,
                                           int nmin_size) {
  ItemTable table = MakeItemTable(rows);
  int num_items = static_cast<int>(table.ids.size());
  if (num_items > kMaxEnumerationBits) {
    throw std::invalid_argument("oracle: too many items to enumerate");
  }
  std::vector<Pattern> closed;
  // Starts at 1, which leaves out the empty itemset. Bit j of `subset` is already the item bit j,
  // so it converts directly.
  for (Mask subset = 1; subset < (Mask{1} << num_items); ++subset) {
    const ItemSet items(subset);
    if (Count(items) < nmin_size) {
      continue;
    }
    Mask tids = RowsContaining(table, items);
    // An itemset is closed when the rows holding it share nothing more. If no row holds it,
    // CommonItems returns all 512 bits, which can't equal a set of at most 20 items, so it is
    // dropped even with `nmin_sup` 0.
    if (Count(tids) < nmin_sup || CommonItems(table, tids) != items) {
      continue;
    }
    closed.push_back(MakeItemsetPattern(table, items, tids));
  }
  // Subsets come in numeric order of their bits, which isn't the order of Pattern: {0,1} is mask 3
  // and comes after {1}, mask 2, but sorts before it.
  std::sort(closed.begin(), closed.end());
  return closed;
}

std::vector<Pattern> ClosedItemsetsByRows(const Rows& rows, int nmin_sup,
                                          int nmin_size) {
  ItemTable table = MakeItemTable(rows);
  int num_rows = static_cast<int>(rows.size());
  if (num_rows > kMaxEnumerationBits) {
    throw std::invalid_argument("oracle: too many rows to enumerate");
  }
  // Every closed itemset with a nonempty support is the intersection of its
  // rows, so the intersections of all row subsets hold every one of them.
  // Unordered: the patterns are sorted below.
  std::unordered_set<ItemSet> itemsets;
  for (Mask subset = 1; subset < (Mask{1} << num_rows); ++subset) {
    // Different row subsets can give the same itemset; the hash set keeps one copy.
    ItemSet items = CommonItems(table, subset);
    // The support is counted over all rows, not just those in `subset`. With rows {1,2}, {1,3} and
    // {1}, the subset of the first two gives {1}, whose support is 3.
    if (Count(items) >= nmin_size &&
        Count(RowsContaining(table, items)) >= nmin_sup) {
      itemsets.insert(items);
    }
  }
  std::vector<Pattern> closed;
  closed.reserve(itemsets.size());
  for (const ItemSet& items : itemsets) {
    closed.push_back(
        MakeItemsetPattern(table, items, RowsContaining(table, items)));
  }
  std::sort(closed.begin(), closed.end());
  return closed;
}

std::vector<Pattern> ClosedItemsets(const Rows& rows, int nmin_sup,
                                    int nmin_size) {
  ItemTable table = MakeItemTable(rows);
  // Enumerates over the smaller side, since the work doubles with each item or row. The limit of
  // 20 thus applies only to the smaller of the two numbers.
  if (table.ids.size() <= rows.size()) {
    return ClosedItemsetsByItems(rows, nmin_sup, nmin_size);
  }
  return ClosedItemsetsByRows(rows, nmin_sup, nmin_size);
}

int ExpectedClosedCount(const Rows& rows, int nmin_sup, int nmin_size) {
  // Without rows, CommonItems below would return all 512 bits and the extra itemset would be
  // counted wrongly.
  if (rows.empty()) {
    throw std::invalid_argument("oracle: a file without rows");
  }
  ItemTable table = MakeItemTable(rows);
  int count =
      static_cast<int>(ClosedItemsets(rows, nmin_sup, nmin_size).size());
  // The empty item set is held by every row, so this yields the items common to the whole file.
  ItemSet in_every_row = CommonItems(table, RowsContaining(table, ItemSet{}));
  // With fewer rows than `nmin_sup` no itemset can reach the support, so `count` is 0 here and the
  // result is 1 or 0. With enough rows, the enumeration has already counted this itemset.
  if (Count(in_every_row) >= nmin_size &&
      static_cast<int>(rows.size()) < nmin_sup) {
    ++count;
  }
  return count;
}

bool IsSimpleSymmetricGraph(const Rows& adjacency) {
  int n = static_cast<int>(adjacency.size());
  std::set<std::pair<int, int>> arcs;
  for (int u = 0; u < n; ++u) {
    for (int v : adjacency[u]) {
      // The insertion fails for a neighbour listed twice. The range test also keeps self-loops out
      // of `arcs`.
      if (v < 0 || v >= n || v == u || !arcs.insert({u, v}).second) {
        return false;
      }
    }
  }
  // Needs the complete arc set, hence a second pass: {{1},{0}} passes, while {{1},{}} fails
  // because the arc from 1 to 0 is absent.
  for (const auto& [u, v] : arcs) {
    if (arcs.count({v, u}) == 0) {
      return false;
    }
  }
  return true;
}

// Both orientations of a pair map to one form: items {2,3} with tids {0,1} become items {0,1} with
// tids {2,3}. The comparison relies on both sides being sorted.
Pattern CanonicalBiclique(Pattern pattern) {
  if (pattern.items.size() > pattern.tids.size() ||
      (pattern.items.size() == pattern.tids.size() &&
       pattern.tids < pattern.items)) {
    std::swap(pattern.items, pattern.tids);
  }
  return pattern;
}

std::vector<Pattern> MaximalBicliques(const Rows& adjacency, int a, int b) {
  int n = static_cast<int>(adjacency.size());
  if (n > kMaxEnumerationBits) {
    throw std::invalid_argument("oracle: too many vertices to enumerate");
  }
  std::vector<Mask> neighbours(n, 0);
  for (int u = 0; u < n; ++u) {
    for (int v : adjacency[u]) {
      // Keeps the shift below within the mask width. Ids from n up to 63 pass, but
      // common_neighbours masks them out.
      if (v < 0 || v >= kMaxMaskBits) {
        throw std::invalid_argument("oracle: vertex id out of range");
      }
      neighbours[u] |= Mask{1} << v;
    }
  }
  auto common_neighbours = [&](Mask vertices) {
    // Starts from all n vertices and narrows down. Shifting a 64-bit value by 64 is undefined, so
    // the full mask is a case of its own.
    Mask common = (n == kMaxMaskBits) ? ~Mask{0} : (Mask{1} << n) - 1;
    for (int v : BitsOf(vertices)) {
      common &= neighbours[v];
    }
    return common;
  };
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  // For any nonempty S, Y = N(S) and X = N(Y) give a maximal pair, since
  // N(N(N(S))) = N(S); and every maximal pair arises from S = X.
  std::set<Pattern> found;
  for (Mask subset = 1; subset < (Mask{1} << n); ++subset) {
    Mask y = common_neighbours(subset);
    // A set without a common neighbour has an empty side and forms no biclique; going on would
    // make `x` the set of all vertices.
    if (y == 0) {
      continue;
    }
    Mask x = common_neighbours(y);
    // The limits apply to the sizes, whichever side they belong to, so the order of `a` and `b`
    // doesn't matter.
    int small = std::min(Count(x), Count(y));
    int large = std::max(Count(x), Count(y));
    if (small >= lo && large >= hi) {
      // The set removes repeats and keeps Pattern order. On the path 0-1-2, S={0} gives y={1},
      // x={0,2} and S={1} gives y={0,2}, x={1}; both are stored as items {1}, tids {0,2}.
      found.insert(CanonicalBiclique(Pattern{BitsOf(x), BitsOf(y)}));
    }
  }
  return std::vector<Pattern>(found.begin(), found.end());
}

bool ParseCountLines(const std::string& text, long* num_closed,
                     long* num_bipartites) {
  size_t at = 0;
  // `at` carries the position from one step to the next, and the first failure stops the chain.
  // The last comparison covers the whole rest of the text, so anything after the final line feed
  // is rejected.
  return ReadLabelledNumber(text, &at, "#closed itemsets: ", num_closed) &&
         ReadLabelledNumber(text, &at, "\n#Bipartites: ", num_bipartites) &&
         text.compare(at, std::string::npos, "\n") == 0;
}

bool ParsePatternFile(const std::string& text, std::vector<Pattern>* patterns,
                      std::string* error) {
  // Filled again only after all checks have passed, so on failure the caller gets an empty list.
  patterns->clear();
  // Guarantees that each search for a line feed below succeeds. An empty text is accepted and
  // gives no patterns.
  if (!text.empty() && text.back() != '\n') {
    *error = "the last line has no line feed";
    return false;
  }
  std::vector<std::vector<int>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    std::vector<int> values;
    std::string why;
    if (!ParsePatternLine(line, &values, &why)) {
      std::string shown;
      // Escaped, so control characters in a broken line stay visible in the message. Line numbers
      // there start at 1.
      AppendEscaped(&shown, line);
      *error = "line " + std::to_string(lines.size() + 1) + " \"";
      *error += shown;
      *error += "\": ";
      *error += why;
      return false;
    }
    lines.push_back(std::move(values));
    start = end + 1;
  }
  if (lines.size() % 2 != 0) {
    *error = "odd number of lines (" + std::to_string(lines.size()) + ")";
    return false;
  }
  for (size_t i = 0; i < lines.size(); i += 2) {
    // An even line holds the items and the next one the tids of the same pattern.
    patterns->push_back(Pattern{lines[i], lines[i + 1]});
  }
  return true;
}

std::string DiffPatterns(const std::vector<Pattern>& expected,
                         const std::vector<Pattern>& reported, int max_lines) {
  // Copies that match cancel out, so a pattern with balance 0 agrees and is skipped below.
  std::map<Pattern, int> balance;  // expected copies minus reported copies
  std::map<Pattern, int> reported_copies;
  for (const Pattern& pattern : expected) {
    ++balance[pattern];
  }
  for (const Pattern& pattern : reported) {
    --balance[pattern];
    ++reported_copies[pattern];
  }
  std::string diff;
  int lines = 0;
  int omitted = 0;
  for (const auto& [pattern, surplus] : balance) {
    if (surplus == 0) {
      continue;
    }
    // Beyond the limit patterns are only counted; the closing "... and N more" line comes on top
    // of `max_lines`.
    if (lines == max_lines) {
      ++omitted;
      continue;
    }
    ++lines;
    int copies = reported_copies[pattern];
    if (surplus > 0) {
      diff += "  missing:    ";
    } else if (copies + surplus >= 1) {
      diff += "  reported " + std::to_string(copies) + " times: ";
    } else if (copies > 1) {
      diff += "  unexpected, reported " + std::to_string(copies) + " times: ";
    } else {
      diff += "  unexpected: ";
    }
    diff += FormatPattern(pattern) + "\n";
  }
  if (omitted > 0) {
    diff += "  ... and " + std::to_string(omitted) + " more\n";
  }
  return diff;
}

std::string FormatPattern(const Pattern& pattern) {
  return "items " + FormatIds(pattern.items) + " tids " +
         FormatIds(pattern.tids);
}

std::string ShowDataFile(const std::string& bytes) {
  std::string out;
  size_t start = 0;
  int row = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // Bytes after the last line feed get no row number, matching ParseDataFile, which makes no row
    // of them.
    if (end == std::string::npos) {
      out += "  (after the last line feed) \"";
      AppendEscaped(&out, bytes.substr(start));
      out += "\"\n";
      break;
    }
    // Counts from 0, so the numbers shown agree with the tids in patterns.
    out += "  row " + std::to_string(row++) + ": \"";
    AppendEscaped(&out, bytes.substr(start, end - start));
    // Prints a backslash and an n for the line feed that ended the row, then the quote and a real
    // line break.
    out += "\\n\"\n";
    start = end + 1;
  }
  if (bytes.empty()) {
    out += "  (empty file)\n";
  }
  return out;
}
