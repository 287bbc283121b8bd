// dazizer: closed frequent itemsets of a transaction file, and maximal
// bicliques of a graph given as adjacency lists, each reported once with
// its rows.
//
//   dazizer::Options options;
//   options.data_filename = "baskets.dat";
//   options.nmin_sup = 2;
//   options.nmin_size = 2;
//   dazizer::Result result = dazizer::Mine(options, &sink);
//   if (!result.ok()) { print result.error; }
//
// A data file is rows of integers, one row a line: any byte that is not a
// digit separates numbers, and a row is a set (repeats count once). For
// graphs, row v lists the neighbours of vertex v, every edge at both ends.
//
// Each call is one independent run; calls may run in several threads at
// once. Errors are returned, never raised, and the process is never ended.
#ifndef DAZIZER_DAZIZER_H_
#define DAZIZER_DAZIZER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dazizer/progress.h"
#include "mine/mining_counters.h"

namespace dazizer {

// What the miners count, summed over the run (mine/mining_counters.h).
using Counters = ::MiningCounters;

// The parameters of one run.
struct Options {
  std::string data_filename;  // the data file; for MineRows, a name only
  int32_t data_type = 0;      // 0: transactions, anything else: a graph
  // Minimum rows (tids) and items of a reported pattern, both at least 1.
  // For graphs the larger of the two applies to the tid side.
  int32_t nmin_sup = 1;
  int32_t nmin_size = 1;
  // Where Mine writes the patterns when no sink is given; empty: nowhere
  // (the patterns are only counted).
  std::string output_filename;
  // Workers that mine at once; 0: one for every core the process may run
  // on. The patterns, their order and the counts are the same for every
  // number. A run with a sink and one worker mines on the calling thread;
  // with more, the workers mine on threads of their own while the calling
  // thread hands their patterns to the sink, in the order of one worker.
  int32_t threads = 1;
  // When given, the run counts its progress there (see progress.h).
  Progress* progress = nullptr;
  // False: a sink gets no row numbers (`tids` none, `tid_count` the number
  // of rows), and none are collected for it, which saves time and memory.
  bool sink_tids = true;
  // When given, the run stops soon after another thread sets it, and fails
  // with "Error: run stopped".
  const std::atomic<bool>* stop = nullptr;
};

// Receives the reported patterns, in the order of the run, from the
// calling thread, one call at a time. `take` gets the items in the order they
// were added and the row numbers (0-based) of the rows holding them; it returns
// false to stop the run, which then fails with the message "Error: pattern sink
// failed". The arrays are valid during the call only.
struct PatternSink {
  bool (*take)(void* state, const int32_t* items, int32_t item_count,
               const int32_t* tids, int32_t tid_count);
  void* state;
};

// The wall seconds of a run's stages, one after another (the lines of
// `dazizer --stages`): what is not in any of them (opening the files,
// giving the storage back) is the rest of `total_seconds`.
struct StageSeconds {
  double count = 0;   // the first pass: the ids' supports
  double rows = 0;    // the second pass: the rows held, as ranks
  double layout = 0;  // the rows sorted and laid out for their branches
  // Everything else before mining: the header, the ranks, the absorbed
  // ranks, the node pages and the branches' storage.
  double setup = 0;
  double mine = 0;   // every branch mined, the patterns written out
  double write = 0;  // the pattern file flushed and closed
};

// The figures of a run, those of its summary line among them.
struct Statistics {
  int64_t num_rows = 0;   // rows read (graphs: vertices)
  int32_t nmin_sup = 0;   // the thresholds applied (graphs: swapped so that
  int32_t nmin_size = 0;  // nmin_sup is the larger)
  // The miners' counts (mine/mining_counters.h): closed patterns found and
  // reported, the longest, trees mined, closure checks and their time.
  Counters counters;
  double total_seconds = 0;  // time of the whole run
  StageSeconds stages;
  // The memory ledger, in bytes: figures of the algorithm's design (a tree
  // node is booked at 40 bytes), not of the process.
  double mem_peak = 0;
  double mem_current = 0;        // left reserved at the end: 0 when sound
  int64_t tree_bytes_built = 0;  // node pages after the initial tree
  int64_t tree_bytes_final = 0;  // node pages at the end
  int32_t closure_page_slots = 0;
  int64_t closure_bytes = 0;
};

struct Result {
  Statistics stats;
  // Complaints that did not stop the run, a line each, in order.
  std::vector<std::string> notices;
  std::string error;  // empty when the run succeeded

  bool ok() const { return error.empty(); }
};

// Mines `options.data_filename` into `sink`, or, with none, into
// `options.output_filename` (or nowhere).
Result Mine(const Options& options, const PatternSink* sink);

// Mines rows held in memory, as if they were the lines of a data file.
Result MineRows(const Options& options,
                const std::vector<std::vector<int32_t>>& rows,
                const PatternSink* sink);

// Mines rows held in memory as compressed rows: row r is
// values[offsets[r]] .. values[offsets[r + 1] - 1], and `offsets` has
// `row_count` + 1 entries, ascending from 0. Rows mean what the same lines
// of a data file mean; a negative value fails the run.
Result MineArrays(const Options& options, const int64_t* offsets,
                  int64_t row_count, const int32_t* values,
                  const PatternSink* sink);

// The line a run appends to "dazizer.sum.txt", its line end included.
std::string SummaryLine(const Options& options, const Statistics& stats);

// The project's version, "X.Y.Z".
const char* Version();

}  // namespace dazizer

#endif  // DAZIZER_DAZIZER_H_
