// The graph counting pass on byte ranges. A row's number is its vertex, so
// the rows are numbered first, by the line feeds of each range; then each
// thread books its ranges' rows in a listing balance and a count array of
// its own. Every entry is a sum over rows, the largest neighbour and the
// first self-loop are taken in file order, so the merge gives the books of
// the pass over the file as one, and the fault finder runs on them as it
// runs there. Design: doc/design/reading.md.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "input/count_array.h"
#include "input/count_ranges.h"
#include "input/graph_listing.h"
#include "input/range_pass.h"

namespace {

struct GraphThread {
  MemoryLedger ledger;
  ListingBalance listing;
  FarListings far;
  int32_t* counts = nullptr;
  int64_t length = 0;
  int32_t max_row_len = 0;
};

struct GraphPass {
  int32_t nmin_size;
  int64_t fail_countdown;
  const int64_t* first_rows;
  RangeEnd* ends;
  GraphThread* threads;
};

void CountGraphRange(void* state, int32_t range, int32_t thread_index,
                     TransactionReader& reader) {
  auto& pass = *static_cast<GraphPass*>(state);
  GraphThread& thread = pass.threads[thread_index];
  RangeEnd& end = pass.ends[range];
  if (!EnsureCounts(thread.ledger, pass.fail_countdown, thread.counts,
                    thread.length)) {
    end.error = ReadError::kOutOfMemory;
    return;
  }
  const int64_t first = pass.first_rows[range];
  // The rows the line feeds counted: should the file have changed since,
  // no row takes the number of another range's. The range is read to its
  // end all the same, so that a number too large after the last line feed
  // stops the pass as it stops the pass as one.
  const int64_t counted = pass.first_rows[range + 1] - first;
  int64_t rows = 0;
  int64_t values = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr;) {
    values += row->count;
    if (row->count == 0 || rows >= counted) {
      rows += rows < counted ? 1 : 0;
      continue;
    }
    thread.max_row_len = std::max(thread.max_row_len, row->count);
    if (!CountGraphRow(reader, thread.ledger, static_cast<Tid>(first + rows),
                       IsLong(*row, pass.nmin_size), thread.listing, thread.far,
                       thread.counts, thread.length)) {
      FailCountPass(reader, static_cast<int32_t>(rows));
      break;
    }
    ++rows;
  }
  end = RangeEnd{rows, values, reader.error, reader.error_row};
}

// The threads' books in one; false when memory has run out.
bool MergeBooks(GraphThread* threads, int32_t num_threads, MemoryLedger& ledger,
                GraphBooks* books) {
  int64_t listed = 0;
  int64_t counted = kInitialCountLength;
  for (int32_t t = 0; t < num_threads; ++t) {
    listed = std::max(listed, threads[t].listing.length);
    counted = std::max(counted, threads[t].length);
  }
  if (listed > 0 && !books->listing.Fit(listed - 1)) {
    return false;
  }
  books->counts = ReserveArray<int32_t>(ledger, counted, kBytesPerInt);
  if (books->counts == nullptr) {
    return false;
  }
  books->length = counted;
  std::memset(books->counts, 0, static_cast<size_t>(counted) * sizeof(int32_t));
  ListingBalance& listing = books->listing;
  for (int32_t t = 0; t < num_threads; ++t) {
    const GraphThread& thread = threads[t];
    for (int64_t v = 0; v < thread.listing.length; ++v) {
      listing.vertices[v].balance += thread.listing.vertices[v].balance;
      listing.vertices[v].edge_sum += thread.listing.vertices[v].edge_sum;
    }
    for (int64_t v = 0; v < thread.length; ++v) {
      books->counts[v] += thread.counts[v];
    }
    const ListingBalance& own = thread.listing;
    if (own.largest_neighbour > listing.largest_neighbour ||
        (own.largest_neighbour == listing.largest_neighbour &&
         own.largest_neighbour >= 0 &&
         own.largest_neighbour_row < listing.largest_neighbour_row)) {
      listing.largest_neighbour = own.largest_neighbour;
      listing.largest_neighbour_row = own.largest_neighbour_row;
    }
    if (own.first_self_loop >= 0 &&
        (listing.first_self_loop < 0 ||
         own.first_self_loop < listing.first_self_loop)) {
      listing.first_self_loop = own.first_self_loop;
    }
    for (int64_t i = 0; i < thread.far.count; ++i) {
      if (!books->far.Append(ledger, thread.far.entries[i])) {
        return false;
      }
    }
    books->max_row_len = std::max(books->max_row_len, thread.max_row_len);
  }
  return true;
}

// Books a thread may take beside the file's bytes: each thread's books
// reach nearly every vertex, whichever rows it reads, and are made and
// summed on top of its share of the parsing, so a sparse graph of many
// short rows takes fewer threads. At 8, youtube (26 bytes a row) counted
// on 10 threads in 19 ms, against 8 ms on one.
constexpr int64_t kBooksPerFileByte = 2;

int32_t GraphThreads(const TransactionReader& reader, int64_t rows) {
  const int64_t per_thread =
      std::max<int64_t>(1, rows) *
      static_cast<int64_t>(sizeof(VertexListing) + sizeof(int32_t));
  const int64_t affordable = kBooksPerFileByte * reader.range_end / per_thread;
  return static_cast<int32_t>(
      std::min<int64_t>(RangeThreads(reader, reader.ranges), affordable));
}

}  // namespace

bool CountGraphInRanges(TransactionReader& reader, MemoryLedger& ledger,
                        int32_t nmin_size, GraphBooks* books) {
  if (!SplitForWorkers(reader, &reader.ranges)) {
    return reader.error != ReadError::kNone;
  }
  ByteRanges& ranges = reader.ranges;
  if (!NumberRangeRows(reader, ranges)) {
    FreeByteRanges(ranges);
    return true;
  }
  const int64_t rows = ranges.first_rows[ranges.count];
  if (rows > std::numeric_limits<int32_t>::max()) {
    // Past the last row number: the pass as one stops where it must.
    FreeByteRanges(ranges);
    return false;
  }
  const int32_t num_threads = GraphThreads(reader, rows);
  if (num_threads < 2) {
    FreeByteRanges(ranges);
    return false;
  }
  GraphPass pass{nmin_size, ledger.fail_countdown, ranges.first_rows,
                 new (std::nothrow) RangeEnd[ranges.count],
                 new (std::nothrow) GraphThread[num_threads]};
  bool counted = pass.ends != nullptr && pass.threads != nullptr &&
                 RunRangePass(reader, ranges, num_threads,
                              RangeVisitor{CountGraphRange, &pass});
  if (counted) {
    int32_t error_row = 0;
    const ReadError error =
        FirstRangeError(pass.ends, ranges.count, &error_row);
    if (error != ReadError::kNone) {
      reader.error = error;
      reader.error_row = error_row;
    } else {
      books->num_rows = static_cast<int32_t>(rows);
      counted = NumberRangeValues(ranges, pass.ends) &&
                MergeBooks(pass.threads, num_threads, ledger, books);
    }
  }
  if (!counted) {
    reader.error = ReadError::kOutOfMemory;
    reader.error_row = 0;
  }
  double peaks = 0;
  for (int32_t t = 0; pass.threads != nullptr && t < num_threads; ++t) {
    GraphThread& thread = pass.threads[t];
    ReleaseArray(thread.ledger, thread.counts, thread.length, kBytesPerInt);
    std::free(thread.listing.vertices);
    std::free(thread.far.entries);
    peaks += thread.ledger.mem_peak;
  }
  // The threads' arrays stood beside the run's storage.
  ledger.mem_peak = std::max(ledger.mem_peak, ledger.mem_current + peaks);
  delete[] pass.ends;
  delete[] pass.threads;
  if (reader.error != ReadError::kNone) {
    FreeByteRanges(ranges);
  }
  return true;
}
