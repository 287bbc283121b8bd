/*
 * Drives a whole mining run for transaction or graph data, with RunState carrying files, buffers
 * and figures from step to step. RunDriver opens the files, counts supports, lets ClassifyIds sort
 * the ids by support, and reports what needs no recursion before handing the rest to
 * RunMiningStage. The order matters: buffer sizes come from the counting pass, and the pattern
 * file is closed only after the last report. File, read and adjacency errors end the process on
 * the spot with status -1, so callers get control back only from a run that passed these checks.
 */
#include "run/run_drivers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "input/count_passes.h"
#include "input/transaction_reader.h"
#include "mine/pattern_writer.h"
#include "run/clock.h"
#include "run/memory_ledger.h"
#include "run/mining_stage.h"

namespace {

enum class DataMode { kTransactions, kGraph };

// Creating the pattern file truncates it, so a pattern file that is the
// data file under any name would lose the data before it is read.
bool IsSameFile(const char* a, const char* b) {
  // Device and inode together identify a file, so links and different spellings of a path are seen
  // through. If either stat fails, as for an output file that does not exist yet, the answer is
  // false.
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The writer stays null when no patterns are to be written, and later steps test for that. The
// same-file check has to come before OpenWriter.
void OpenFiles(RunState& run) {
  const char* data_path = run.data_filename.c_str();
  if (run.write_patterns) {
    const char* output_path = run.output_filename.c_str();
    if (IsSameFile(output_path, data_path)) {
      std::printf("Error: output file %s is the data file %s\n", output_path,
                  data_path);
      std::exit(-1);
    }
    run.writer = OpenWriter(output_path);
    if (run.writer == nullptr) {
      std::printf("Error: cannot open file %s for write\n", output_path);
      std::exit(-1);
    }
  }
  run.reader = OpenReader(data_path);
  if (run.reader == nullptr) {
    std::printf("Error: cannot open file %s for read\n", data_path);
    // The pattern file stays, created and empty, as the run promised.
    CloseWriter(run.writer);
    std::exit(-1);
  }
}

void CloseReaderOfRun(RunState& run) {
  CloseReader(run.reader);
  run.reader = nullptr;
}

// A pattern file that could not be written completely must not end the run
// as a success.
void CloseWriterOfRun(RunState& run) {
  if (run.writer == nullptr) {
    return;
  }
  bool written = CloseWriter(run.writer);
  run.writer = nullptr;
  if (!written) {
    std::printf("Error: cannot write file %s\n", run.output_filename.c_str());
    std::exit(-1);
  }
}

// Supports, and with them the bicliques, are only right for an adjacency
// that lists every edge at both vertices and names only vertices with rows.
void ExitOnAdjacencyFault(const RunState& run, const AdjacencyFault& fault) {
  // Which fields of `fault` are printed depends on its kind. Both fault cases break out to the
  // shared exit below; only kNone returns.
  switch (fault.kind) {
    case AdjacencyFault::Kind::kNone:
      return;
    case AdjacencyFault::Kind::kNeighbourWithoutRow:
      std::printf(
          "Error: vertex %d of graph %s lists neighbour %d, but the graph has "
          "only %d rows\n",
          fault.vertex, run.data_filename.c_str(), fault.neighbour,
          run.num_rows);
      break;
    case AdjacencyFault::Kind::kUnbalancedVertex:
      std::printf(
          "Error: vertex %d of graph %s lists %d neighbours but is listed by "
          "%d rows\n",
          fault.vertex, run.data_filename.c_str(), fault.row_length,
          fault.listed_by);
      break;
  }
  std::exit(-1);
}

// Runs before the counting pass, since clearing the ledger later would forget arrays already
// booked in it.
void ResetStatistics(RunState& run) {
  run.max_pattern_len = 0;
  run.num_mine_calls = 0;
  run.num_closure_nodes = 0;
  run.num_closure_checks = 0;
  run.closure_seconds = 0;
  run.ledger = MemoryLedger{};
  run.tree_bytes_final = 0;
  run.num_closed = 0;
  run.num_bipartites = 0;
}

// Splits the ids into base items (in every row, appended to `prefix`),
// dropped ids (below `nmin_sup`) and frequent ids; returns the last
// frequent id.
ItemId ClassifyIds(RunState& run, Classification& classes) {
  ItemId last_frequent = 0;
  classes.largest_support = 0;
  classes.smallest_support = run.num_rows;
  run.prefix_len = 0;
  run.num_frequent = 0;
  for (ItemId id = 0; id < run.num_items; ++id) {
    Support support = classes.counts[id];
    // Zeroing a count marks the id as not frequent, so afterwards only frequent ids keep their
    // support. With 5 rows, `nmin_sup` 3 and counts 5, 2, 4, 3, id 0 goes to the prefix, the
    // counts become 0, 0, 4, 3, and the last frequent id is 3.
    if (support == run.num_rows) {
      run.prefix[run.prefix_len++] = id;
      classes.counts[id] = 0;
    } else if (support < run.nmin_sup) {
      classes.counts[id] = 0;
    } else {
      ++run.num_frequent;
      last_frequent = id;
      if (support > classes.largest_support) {
        classes.largest_support = support;
      }
      if (support < classes.smallest_support) {
        classes.smallest_support = support;
      }
    }
  }
  return last_frequent;
}

void ReleaseCounts(RunState& run, Classification& classes) {
  ReleaseArray(run.ledger, classes.counts, classes.counts_len, kBytesPerInt);
}

// The one frequent id with the base items: its rows (transactions) or its
// neighbours (graphs) are the tids.
void ReportSingleFrequent(RunState& run, DataMode mode, ItemId item,
                          Support support) {
  if (mode == DataMode::kTransactions) {
    ScanItemRows(run, item, run.tid_buffer, run.tid_buffer_size);
  } else {
    ReadVertexRow(run, item, run.tid_buffer, run.tid_buffer_size);
  }
  // Checked before reporting, so a failed read never yields a pattern with incomplete tids.
  ExitOnReadError(run);
  run.prefix[run.prefix_len++] = item;
  ReportPattern(run, support, run.tid_buffer);
  --run.prefix_len;
}

void RunDriver(RunState& run, DataMode mode) {
  TimeStamp start = Now();
  OpenFiles(run);
  ResetStatistics(run);
  // Thresholds of 2 for support and 5 for size become 5 and 2. The swap is stored in `run`, so
  // every later step sees the exchanged values.
  if (mode == DataMode::kGraph && run.nmin_sup < run.nmin_size) {
    // The tid side of a biclique takes the larger threshold.
    std::swap(run.nmin_sup, run.nmin_size);
  }

  Classification classes{};
  if (mode == DataMode::kTransactions) {
    classes.counts_len = CountItems(run, &classes.counts);
    ExitOnReadError(run);
  } else {
    AdjacencyFault fault;
    classes.counts_len = CountVertexSupports(run, &classes.counts, &fault);
    // The read error is checked first, because a pass cut short gives no sound basis for judging
    // the adjacency.
    ExitOnReadError(run);
    ExitOnAdjacencyFault(run, fault);
  }
  if (run.writer != nullptr) {
    PrepareTidText(*run.writer, run.num_rows);
  }

  // A base item occurs in the longest row too, so `max_row_len` entries are enough for all of
  // them.
  run.prefix = ReserveArray<ItemId>(run.ledger, run.max_row_len, kBytesPerInt);
  ItemId last_frequent = ClassifyIds(run, classes);
  // The base items occur in every row, hence support `num_rows`; the null tid array stands for all
  // rows.
  if (run.prefix_len >= run.nmin_size) {
    ReportPattern(run, run.num_rows, nullptr);
  }

  // Even all base and frequent ids together would be too short: 1 base item and 2 frequent ids
  // cannot reach a size of 4. Only the prefix and the counts are held at this point, and
  // `total_seconds` is left unset.
  if (run.prefix_len + run.num_frequent < run.nmin_size) {
    CloseReaderOfRun(run);
    CloseWriterOfRun(run);
    ReleaseArray(run.ledger, run.prefix, run.max_row_len, kBytesPerInt);
    ReleaseCounts(run, classes);
    return;
  }

  run.base_len = run.prefix_len;
  run.row_ranks = ReserveArray<Rank>(run.ledger, run.max_row_len, kBytesPerInt);
  // Adding items never raises support, so no pattern with a frequent id has more tids than this.
  run.tid_buffer_size = classes.largest_support;
  run.tid_buffer =
      ReserveArray<Tid>(run.ledger, run.tid_buffer_size, kBytesPerInt);

  // With no frequent id, the base pattern was all there was to report, and `last_frequent` is then
  // a meaningless 0, so it is used only when the count is 1.
  if (run.num_frequent <= 1) {
    if (run.num_frequent == 1) {
      ReportSingleFrequent(run, mode, last_frequent,
                           classes.counts[last_frequent]);
    }
    if (mode == DataMode::kTransactions) {
      CloseReaderOfRun(run);
    }
    ReleaseCounts(run, classes);
  } else {
    RunMiningStage(run, classes);
  }

  ReleaseArray(run.ledger, run.tid_buffer, run.tid_buffer_size, kBytesPerInt);
  ReleaseArray(run.ledger, run.prefix, run.max_row_len, kBytesPerInt);
  ReleaseArray(run.ledger, run.row_ranks, run.max_row_len, kBytesPerInt);
  // A graph's reader stays open until here, as neighbour rows are still read after counting.
  if (mode == DataMode::kGraph) {
    CloseReaderOfRun(run);
  }
  // Closing before the clock is read counts the final writes in the total time, and a failed write
  // exits here.
  CloseWriterOfRun(run);
  run.total_seconds = ElapsedSeconds(start, Now());
}

}  // namespace

// Reads the error through `run.reader`, so it must be called while the reader is still open.
void ExitOnReadError(const RunState& run) {
  const TransactionReader& reader = *run.reader;
  switch (reader.error) {
    case ReadError::kNone:
      return;
    case ReadError::kNumberTooLarge:
      std::printf("Error: number too large in file %s, row %d\n",
                  run.data_filename.c_str(), reader.error_row);
      break;
    case ReadError::kReadFailed:
      std::printf("Error: cannot read file %s\n", run.data_filename.c_str());
      break;
  }
  std::exit(-1);
}

void RunTransactionMode(RunState& run) {
  RunDriver(run, DataMode::kTransactions);
}

void RunGraphMode(RunState& run) { RunDriver(run, DataMode::kGraph); }
