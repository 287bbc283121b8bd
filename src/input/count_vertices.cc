// The counting pass of graph data: each vertex's support, and whether the
// adjacency is sound, with the fault finder that names the vertex at fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/grow_buffer.h"
#include "base/memory_ledger.h"
#include "input/count_array.h"
#include "input/count_passes.h"
#include "input/count_ranges.h"
#include "input/far_ids.h"
#include "input/graph_listing.h"
#include "input/transaction_reader.h"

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

namespace {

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

// The graph pass's booking over the file read as one.
void CountRowsAsOne(TransactionReader& reader, MemoryLedger& ledger,
                    int32_t nmin_size, GraphBooks* books) {
  int32_t*& counts = books->counts;
  int64_t& length = books->length;
  counts = CreateCounts(ledger);
  length = counts == nullptr ? 0 : kInitialCountLength;
  if (counts == nullptr) {
    FailCountPass(reader, 0);
  }
  int32_t num_rows = 0;
  int32_t max_row_len = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++num_rows) {
    if (row->count == 0) {
      continue;
    }
    max_row_len = std::max(max_row_len, row->count);
    if (!CountGraphRow(reader, ledger, num_rows, IsLong(*row, nmin_size),
                       books->listing, books->far, counts, length)) {
      FailCountPass(reader, num_rows);
      break;
    }
  }
  books->num_rows = num_rows;
  books->max_row_len = max_row_len;
}

}  // namespace

int64_t CountVertexSupports(TransactionReader& reader, MemoryLedger& ledger,
                            int32_t nmin_size, CountFigures* figures,
                            int32_t** counts_out, AdjacencyFault* fault) {
  InstallFarIds(reader, FarIds{});  // vertices are ids as they are
  FreeByteRanges(reader.ranges);
  GraphBooks books;
  if (!CountGraphInRanges(reader, ledger, nmin_size, &books)) {
    CountRowsAsOne(reader, ledger, nmin_size, &books);
  }
  int32_t* counts = books.counts;
  int64_t length = books.length;
  ListingBalance& listing = books.listing;
  FarListings& far = books.far;
  const int32_t num_rows = books.num_rows;
  const int32_t max_row_len = books.max_row_len;
  // Every vertex is an id, counted or not: the array covers them all.
  if (reader.error == ReadError::kNone && num_rows > length &&
      !GrowCounts(ledger, counts, length, num_rows - 1)) {
    FailCountPass(reader, num_rows);
  }
  // A neighbour without a row refuses the graph before anything else is
  // looked at, so the far ones need booking only when every one has a row.
  if (reader.error == ReadError::kNone &&
      listing.largest_neighbour < num_rows &&
      !ReplayFarListings(far, listing, num_rows, counts)) {
    FailCountPass(reader, num_rows);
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
