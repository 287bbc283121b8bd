// The counting passes keep one counter per id, from 0 to the largest id
// seen, in an accounted array that starts at 1000 entries and at least
// doubles when an id does not fit, so it is reallocated a logarithmic number
// of times. The array reaches an id only as the dense rule allows
// (far_ids.h): the transaction pass counts the ids beyond in a hash map and
// gives them dense indexes after the largest array entry, and the graph pass
// keeps what concerns them in a list until the row count tells whether they
// are vertices at all. A reader error ends a pass early; the error stays in
// the reader for the driver to report.
#include "input/count_passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/memory_ledger.h"
#include "input/far_ids.h"
#include "input/transaction_reader.h"

namespace {

constexpr int64_t kInitialCountLength = 1000;
// Ids are int32, and an array's length is an int32 count too: ids up to
// 2^31 - 2 may be array indexes, and the largest, 2^31 - 1, is always a far
// id (see far_ids.h), so that no count of items overflows.
constexpr int64_t kMaxCountLength = (int64_t{1} << 31) - 1;

int32_t* CreateCounts(MemoryLedger& ledger) {
  auto* counts =
      ReserveArray<int32_t>(ledger, kInitialCountLength, kBytesPerInt);
  if (counts != nullptr) {
    std::memset(counts, 0, kInitialCountLength * sizeof(int32_t));
  }
  return counts;
}

// Makes `index` fit; false when memory has run out. The new array is
// accounted before the old one is released, so the ledger's peak holds
// both.
bool GrowCounts(MemoryLedger& ledger, int32_t*& counts, int64_t& length,
                int64_t index) {
  int64_t grown_length =
      std::min(std::max(2 * length, index + 1), kMaxCountLength);
  auto* grown = ReserveArray<int32_t>(ledger, grown_length, kBytesPerInt);
  if (grown == nullptr) {
    return false;
  }
  std::memcpy(grown, counts, static_cast<size_t>(length) * sizeof(int32_t));
  std::memset(grown + length, 0,
              static_cast<size_t>(grown_length - length) * sizeof(int32_t));
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  counts = grown;
  length = grown_length;
  return true;
}

// Stops the pass as the reader stops it on its own errors.
void FailOutOfMemory(TransactionReader& reader, int32_t row) {
  reader.error = ReadError::kOutOfMemory;
  reader.error_row = row;
}

inline bool IsLong(const IntRow& row, int32_t nmin_size) {
  return row.count > 0 && row.count >= nmin_size;
}

}  // namespace

namespace {

// Adds the counts of the far ids below `length` to the array and keeps the
// others; the largest id moved in goes to *largest. False when memory has
// run out.
bool MoveIntoCounts(IdMap& far, MemoryLedger& ledger, int32_t* counts,
                    int64_t length, int32_t* largest) {
  IdMap kept;
  for (int64_t i = 0; i < far.capacity; ++i) {
    const IdSlot slot = far.slots[i];
    if (slot.key == 0) {
      continue;
    }
    const auto id = static_cast<int32_t>(slot.key - 1);
    if (id < length) {
      counts[id] += static_cast<int32_t>(slot.value);
      *largest = std::max(*largest, id);
      continue;
    }
    uint32_t* count = AddId(kept, ledger, id);
    if (count == nullptr) {
      FreeIdMap(kept);
      return false;
    }
    *count = slot.value;
  }
  FreeIdMap(far);
  far = kept;
  return true;
}

// The far ids get the indexes from `length` on, in ascending order; the
// count array grows by their number and takes their counts, and the map
// then gives each id its place. False when memory has run out.
bool IndexFarIds(IdMap& far, MemoryLedger& ledger, int32_t*& counts,
                 int64_t& length, FarIds* indexed) {
  auto* sorted = static_cast<ItemId*>(
      TryAlloc(ledger, static_cast<size_t>(far.size) * sizeof(ItemId)));
  if (sorted == nullptr) {
    return false;
  }
  int64_t n = 0;
  for (int64_t i = 0; i < far.capacity; ++i) {
    if (far.slots[i].key != 0) {
      sorted[n++] = static_cast<ItemId>(far.slots[i].key - 1);
    }
  }
  std::sort(sorted, sorted + n);
  const int64_t base = length;
  int32_t* grown = ReserveArray<int32_t>(ledger, base + n, kBytesPerInt);
  if (grown == nullptr) {
    std::free(sorted);
    return false;
  }
  std::memcpy(grown, counts, static_cast<size_t>(base) * sizeof(int32_t));
  for (int64_t i = 0; i < n; ++i) {
    uint32_t* slot = FindId(far, sorted[i]);
    grown[base + i] = static_cast<int32_t>(*slot);
    *slot = static_cast<uint32_t>(i);
  }
  ReleaseArray(ledger, counts, length, kBytesPerInt);
  counts = grown;
  length = base + n;
  *indexed = FarIds{base, sorted, n, far};
  far = IdMap{};
  return true;
}

}  // namespace

int64_t CountItems(TransactionReader& reader, MemoryLedger& ledger,
                   int32_t nmin_size, CountFigures* figures,
                   int32_t** counts_out) {
  InstallFarIds(reader, FarIds{});  // the pass counts the ids of the file
  int32_t* counts = CreateCounts(ledger);
  int64_t length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailOutOfMemory(reader, 0);
  }
  IdMap far;  // id -> count, for the ids beyond the array
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  int32_t max_item = 0;  // of the array
  while (const IntRow* row = ReadRow(reader)) {
    max_row_len = std::max(max_row_len, row->count);
    if (IsLong(*row, nmin_size)) {
      for (int32_t i = 0; i < row->count; ++i) {
        const int32_t item = row->items[i];
        // Every id counted in the array so far is below `length`, so only a
        // new largest id can need a longer array, and far ids always pass.
        if (item > max_item) [[unlikely]] {
          if (item >= length) {
            if (item >= kMaxCountLength ||
                !DenseCovers(item, reader.values_read)) {
              uint32_t* count = AddId(far, ledger, item);
              if (count == nullptr) {
                FailOutOfMemory(reader, num_rows);
                break;
              }
              ++*count;
              continue;
            }
            if (!GrowCounts(ledger, counts, length, item) ||
                (far.size > 0 &&
                 !MoveIntoCounts(far, ledger, counts, length, &max_item))) {
              FailOutOfMemory(reader, num_rows);
              break;
            }
          }
          max_item = std::max(max_item, item);
        }
        ++counts[item];
      }
      if (reader.error != ReadError::kNone) [[unlikely]] {
        break;  // the row is not counted, as for errors of the reader
      }
    }
    ++num_rows;
  }
  figures->num_rows = num_rows;
  figures->max_row_len = max_row_len + 1;
  figures->num_items = max_item + 1;
  if (far.size > 0 && reader.error == ReadError::kNone) {
    FarIds indexed;
    if (IndexFarIds(far, ledger, counts, length, &indexed)) {
      figures->num_items = static_cast<int32_t>(length);
      InstallFarIds(reader, indexed);
    } else {
      FailOutOfMemory(reader, num_rows);
    }
  }
  FreeIdMap(far);
  *counts_out = counts;
  return length;
}

namespace {

// A 64-bit mix of a vertex id: sums of these over sets stand for the sets.
inline uint64_t VertexHash(uint64_t vertex) {
  uint64_t z = vertex + 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Per vertex, what the adjacency must balance: the rows that list it less
// the length of its own row, and the hashes of its own row's neighbours
// less the hashes of the rows that list it. Both are zero for every vertex
// exactly when each edge is listed at both its ends (the hash sums up to a
// chance of 2^-64 per vertex). Checking scratch of the pass, outside the
// ledger.
struct VertexListing {
  uint64_t edge_sum;
  int32_t balance;
};

struct ListingBalance {
  VertexListing* vertices = nullptr;
  int64_t length = 0;
  ItemId largest_neighbour = -1;
  Tid largest_neighbour_row = 0;
  ItemId first_self_loop = -1;  // the first row that lists its own vertex

  // False when memory has run out.
  bool Fit(int64_t index) {
    if (index < length) {
      return true;
    }
    int64_t grown_length =
        std::min(std::max(2 * length, std::max(index + 1, kInitialCountLength)),
                 kMaxCountLength);
    auto* grown = static_cast<VertexListing*>(
        std::calloc(static_cast<size_t>(grown_length), sizeof(VertexListing)));
    if (grown == nullptr) {
      return false;
    }
    if (length > 0) {
      std::memcpy(grown, vertices,
                  static_cast<size_t>(length) * sizeof(VertexListing));
    }
    std::free(vertices);
    vertices = grown;
    length = grown_length;
    return true;
  }
};

// A neighbour beyond the arrays, and beyond the dense rule: its share of the
// listing balance, and for a short row its count, wait until the row count
// shows it names a vertex.
struct FarListing {
  ItemId vertex;
  Tid row;
  bool short_row;
};

struct FarListings {
  FarListing* entries = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;

  // False when memory has run out.
  bool Append(MemoryLedger& ledger, FarListing listing) {
    if (count == capacity) {
      const int64_t grown_capacity = capacity == 0 ? 64 : 2 * capacity;
      auto* grown = static_cast<FarListing*>(TryAlloc(
          ledger, static_cast<size_t>(grown_capacity) * sizeof(FarListing)));
      if (grown == nullptr) {
        return false;
      }
      if (count > 0) {
        std::memcpy(grown, entries,
                    static_cast<size_t>(count) * sizeof(FarListing));
      }
      std::free(entries);
      entries = grown;
      capacity = grown_capacity;
    }
    entries[count++] = listing;
    return true;
  }
};

// The graph pass over one nonempty row, both its listing balance and its
// counts. False when memory has run out.
bool CountGraphRow(TransactionReader& reader, MemoryLedger& ledger,
                   Tid row_number, bool long_row, ListingBalance& listing,
                   FarListings& far, int32_t*& counts, int64_t& length) {
  const IntRow& row = reader.row;
  if (!listing.Fit(row_number)) {
    return false;
  }
  listing.vertices[row_number].balance -= row.count;
  if (long_row) {
    if (row_number >= length && !GrowCounts(ledger, counts, length, row_number))
        [[unlikely]] {
      return false;
    }
    counts[row_number] += row.count;
  }
  const uint64_t own_hash = VertexHash(static_cast<uint64_t>(row_number));
  for (int32_t i = 0; i < row.count; ++i) {
    const ItemId neighbour = row.items[i];
    if (neighbour > listing.largest_neighbour) [[unlikely]] {
      listing.largest_neighbour = neighbour;
      listing.largest_neighbour_row = row_number;
    }
    if (neighbour == row_number && listing.first_self_loop < 0) [[unlikely]] {
      listing.first_self_loop = row_number;
    }
    listing.vertices[row_number].edge_sum +=
        VertexHash(static_cast<uint64_t>(neighbour));
    if (neighbour >= listing.length || (!long_row && neighbour >= length))
        [[unlikely]] {
      if (neighbour >= kMaxCountLength ||
          !DenseCovers(neighbour, reader.values_read)) {
        if (!far.Append(ledger, FarListing{neighbour, row_number, !long_row})) {
          return false;
        }
        continue;
      }
      if (!listing.Fit(neighbour) ||
          (!long_row && neighbour >= length &&
           !GrowCounts(ledger, counts, length, neighbour))) {
        return false;
      }
    }
    VertexListing& listed = listing.vertices[neighbour];
    ++listed.balance;
    listed.edge_sum -= own_hash;
    if (!long_row) {
      // A short row's vertex can never be frequent, and neither can it
      // support its neighbours: take it off each of them.
      --counts[neighbour];
    }
  }
  return true;
}

// Books the far neighbours once every one is known to have a row: the
// arrays cover every vertex by now. False when memory has run out.
bool ReplayFarListings(const FarListings& far, ListingBalance& listing,
                       int32_t num_rows, int32_t* counts) {
  if (far.count == 0) {
    return true;
  }
  if (!listing.Fit(num_rows - 1)) {
    return false;
  }
  for (int64_t i = 0; i < far.count; ++i) {
    const FarListing& entry = far.entries[i];
    VertexListing& listed = listing.vertices[entry.vertex];
    ++listed.balance;
    listed.edge_sum -= VertexHash(static_cast<uint64_t>(entry.row));
    if (entry.short_row) {
      --counts[entry.vertex];
    }
  }
  return true;
}

// The length of row `vertex`, read in a whole pass so the reader is back
// at the first row. Only a faulty graph needs it.
int32_t RowLengthOf(TransactionReader& reader, ItemId vertex) {
  int32_t length = 0;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (tid == vertex) {
      length = row->count;
    }
  }
  return length;
}

bool Lists(const IntRow& row, ItemId vertex) {
  return std::find(row.items, row.items + row.count, vertex) !=
         row.items + row.count;
}

// An edge of `vertex` listed at one end only, found in two more passes (a
// faulty graph alone needs them): the row of `vertex`, then every row
// against it. The smallest other end is named.
AdjacencyFault FindOneSidedEdge(TransactionReader& reader, ItemId vertex,
                                int32_t max_row_len) {
  AdjacencyFault fault{AdjacencyFault::Kind::kNone, vertex, 0, 0, 0};
  auto* neighbours = static_cast<ItemId*>(
      std::malloc(static_cast<size_t>(max_row_len) * sizeof(ItemId)));
  if (neighbours == nullptr) {
    reader.error = ReadError::kOutOfMemory;
    return fault;
  }
  int32_t count = 0;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (tid == vertex) {
      count = std::min(row->count, max_row_len);
      std::copy(row->items, row->items + count, neighbours);
    }
  }
  std::sort(neighbours, neighbours + count);
  tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (fault.kind != AdjacencyFault::Kind::kNone) {
      continue;  // read on: the pass ends rewound
    }
    const bool listed_by_row = Lists(*row, vertex);
    const bool in_own_row = std::binary_search(neighbours, neighbours + count,
                                               static_cast<ItemId>(tid));
    if (listed_by_row != in_own_row) {
      fault.kind = in_own_row ? AdjacencyFault::Kind::kNeighbourNotListing
                              : AdjacencyFault::Kind::kListedByNonNeighbour;
      fault.neighbour = tid;
    }
  }
  std::free(neighbours);
  return fault;
}

AdjacencyFault FindFault(TransactionReader& reader,
                         const ListingBalance& listing, int32_t num_rows,
                         int32_t max_row_len) {
  AdjacencyFault fault{AdjacencyFault::Kind::kNone, 0, 0, 0, 0};
  if (listing.largest_neighbour >= num_rows) {
    fault.kind = AdjacencyFault::Kind::kNeighbourWithoutRow;
    fault.vertex = listing.largest_neighbour_row;
    fault.neighbour = listing.largest_neighbour;
    return fault;
  }
  const int64_t end = std::min<int64_t>(listing.length, num_rows);
  for (ItemId vertex = 0; vertex < end; ++vertex) {
    if (listing.vertices[vertex].balance != 0) {
      fault.kind = AdjacencyFault::Kind::kUnbalancedVertex;
      fault.vertex = vertex;
      fault.row_length = RowLengthOf(reader, vertex);
      fault.listed_by = fault.row_length + listing.vertices[vertex].balance;
      return fault;
    }
  }
  if (listing.first_self_loop >= 0) {
    fault.kind = AdjacencyFault::Kind::kSelfLoop;
    fault.vertex = listing.first_self_loop;
    return fault;
  }
  for (ItemId vertex = 0; vertex < end; ++vertex) {
    if (listing.vertices[vertex].edge_sum != 0) {
      return FindOneSidedEdge(reader, vertex, max_row_len);
    }
  }
  return fault;
}

}  // namespace

int64_t CountVertexSupports(TransactionReader& reader, MemoryLedger& ledger,
                            int32_t nmin_size, CountFigures* figures,
                            int32_t** counts_out, AdjacencyFault* fault) {
  InstallFarIds(reader, FarIds{});  // vertices are ids as they are
  int32_t* counts = CreateCounts(ledger);
  int64_t length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailOutOfMemory(reader, 0);
  }
  ListingBalance listing;
  FarListings far;
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++num_rows) {
    if (row->count == 0) {
      continue;
    }
    max_row_len = std::max(max_row_len, row->count);
    if (!CountGraphRow(reader, ledger, num_rows, IsLong(*row, nmin_size),
                       listing, far, counts, length)) {
      FailOutOfMemory(reader, num_rows);
      break;
    }
  }
  // Every vertex is an id, counted or not: the array covers them all.
  if (reader.error == ReadError::kNone && num_rows > length &&
      !GrowCounts(ledger, counts, length, num_rows - 1)) {
    FailOutOfMemory(reader, num_rows);
  }
  // A neighbour without a row refuses the graph before anything else is
  // looked at, so the far ones need booking only when every one has a row.
  if (reader.error == ReadError::kNone &&
      listing.largest_neighbour < num_rows &&
      !ReplayFarListings(far, listing, num_rows, counts)) {
    FailOutOfMemory(reader, num_rows);
  }
  std::free(far.entries);
  figures->num_rows = num_rows;
  figures->num_items = num_rows;
  figures->max_row_len = max_row_len + 1;
  *fault = AdjacencyFault{AdjacencyFault::Kind::kNone, 0, 0, 0, 0};
  if (reader.error == ReadError::kNone) {
    *fault = FindFault(reader, listing, num_rows, max_row_len + 1);
  }
  std::free(listing.vertices);
  *counts_out = counts;
  return length;
}

int32_t ScanItemRows(TransactionReader& reader, ItemId item, Tid* tids,
                     int32_t capacity) {
  int32_t found = 0;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    // Rows are sets, so the item occurs at most once.
    const int32_t* begin = row->items;
    const int32_t* end = begin + row->count;
    if (std::find(begin, end, item) != end) {
      if (found < capacity) {
        tids[found] = tid;
      }
      ++found;
    }
  }
  return found;
}

int32_t ReadVertexRow(TransactionReader& reader, ItemId vertex, int32_t* values,
                      int32_t capacity) {
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (tid == vertex && row->count > 0) {
      const int32_t copied = std::min(row->count, std::max(capacity, 0));
      if (copied > 0) {
        std::memcpy(values, row->items,
                    static_cast<size_t>(copied) * sizeof(int32_t));
      }
      return row->count;
    }
  }
  return 0;
}
