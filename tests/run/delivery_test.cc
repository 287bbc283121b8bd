// A caller's sink with several workers gets the one-worker sequence of
// patterns, in order, with branches cut into every piece they allow and
// waiting pieces spilled; a sink that refuses, and the stop flag, end the
// run with all storage given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "dazizer/dazizer.h"
#include "run/run_job.h"
#include "support/random_data.h"

namespace {

// One delivered pattern with items and tids in the order given, unsorted, because that order is
// part of what these tests compare. The count is kept apart from `tids` so that it survives when
// no tids are passed.
struct Taken {
  std::vector<int> items;
  int tid_count;
  std::vector<int> tids;  // as given, none when the sink took no tids
  bool has_tids;

  // Compares all four members, so a different item order, tid order or missing tid array makes two
  // patterns unequal.
  bool operator==(const Taken&) const = default;
};

// GoogleTest finds this overload by argument lookup, and PrintToString in FirstDifference uses it.
// Items 1 and 2 with tids 0, 4 and 5 print as "{1 2 | 3: 0 4 5}", or as "{1 2 | 3}" when no tids
// were passed.
void PrintTo(const Taken& pattern, std::ostream* out) {
  *out << "{";
  for (int item : pattern.items) {
    *out << item << " ";
  }
  *out << "| " << pattern.tid_count << (pattern.has_tids ? ":" : "");
  for (int tid : pattern.tids) {
    *out << " " << tid;
  }
  *out << "}";
}

// The first pattern where two sequences part, or their lengths.
std::string FirstDifference(const std::vector<Taken>& a,
                            const std::vector<Taken>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (!(a[i] == b[i])) {
      return "at " + std::to_string(i) + ": " + testing::PrintToString(a[i]) +
             " vs " + testing::PrintToString(b[i]);
    }
  }
  // Reached when the common part agrees, so one sequence is a prefix of the other.
  return "lengths " + std::to_string(a.size()) + " vs " +
         std::to_string(b.size());
}

// The state behind the sink: what has arrived, and how Collect should interfere with the run. By
// default it accepts everything.
struct Collector {
  std::vector<Taken> taken;
  int refuse_after = -1;  // refuse the pattern after this many; -1: none
  std::atomic<bool>* stop_at_first = nullptr;
};

bool Collect(void* state, const int32_t* items, int32_t item_count,
             const int32_t* tids, int32_t tid_count) {
  auto& collector = *static_cast<Collector*>(state);
  // Checked before storing, so `taken` never grows past the limit: with 3, three patterns are kept
  // and the fourth is refused. A size is never negative, so -1 matches nothing.
  if (static_cast<int>(collector.taken.size()) == collector.refuse_after) {
    return false;
  }
  Taken pattern{std::vector<int>(items, items + item_count),
                tid_count,
                {},
                tids != nullptr};
  // `tids` is null when the run was asked for no tids, while `tid_count` is still recorded.
  if (tids != nullptr) {
    pattern.tids.assign(tids, tids + tid_count);
  }
  collector.taken.push_back(pattern);
  // The flag is raised after the pattern is stored, so the pattern that triggers the stop is in
  // `taken`.
  if (collector.stop_at_first != nullptr) {
    collector.stop_at_first->store(true);
  }
  return true;
}

struct Outcome {
  Collector collector;
  dazizer::Result result;
};

// Runs one job through RunJob rather than the public calls, because eager splitting and the held
// bound are set on the RunRequest.
Outcome Run(const std::string& bytes, int data_type, int sup, int size,
            int threads, bool eager, int64_t held_bound, bool tids) {
  RunRequest request;
  // Just a name: the bytes come from `data_stream`, and the test creates no such file.
  request.options.data_filename = "rows";
  request.options.data_type = data_type;
  request.options.nmin_sup = sup;
  request.options.nmin_size = size;
  request.options.threads = threads;
  request.options.sink_tids = tids;
  request.split_eagerly = eager;
  request.held_bound = held_bound;
  // fmemopen needs a writable buffer and reads from it in place, so this copy must live until
  // RunJob returns. The same holds for `outcome`, since the sink points into its collector.
  std::string text = bytes;
  request.data_stream = fmemopen(text.data(), text.size(), "r");
  Outcome outcome;
  const dazizer::PatternSink sink{Collect, &outcome.collector};
  request.sink = &sink;
  outcome.result = RunJob(request);
  return outcome;
}

// Takes one worker without eager splitting as the reference, then repeats the job with 2, 3 and 9
// workers, with and without tids: eight runs per call. A failing ASSERT leaves only this helper;
// the calling test goes on to its next case.
void ExpectOneWorkerSequence(const std::string& bytes, int data_type, int sup,
                             int size) {
  for (bool tids : {true, false}) {
    const Outcome one = Run(bytes, data_type, sup, size, 1, false, -1, tids);
    ASSERT_TRUE(one.result.ok()) << one.result.error;
    for (const auto& [threads, held_bound] :
         {std::pair{2, int64_t{-1}}, {3, int64_t{0}}, {9, int64_t{40}}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " tids " +
                   std::to_string(tids));
      const Outcome many =
          Run(bytes, data_type, sup, size, threads, true, held_bound, tids);
      ASSERT_TRUE(many.result.ok()) << many.result.error;
      // Written as EXPECT_TRUE on == so that a failure prints the first difference instead of both
      // whole sequences.
      EXPECT_TRUE(many.collector.taken == one.collector.taken)
          << FirstDifference(many.collector.taken, one.collector.taken);
      EXPECT_EQ(many.result.stats.counters.num_bipartites,
                one.result.stats.counters.num_bipartites);
      EXPECT_EQ(many.result.stats.mem_current, 0);
    }
    // Checking the reference is enough, because `has_tids` is part of the equality tested above.
    for (const Taken& pattern : one.collector.taken) {
      ASSERT_EQ(pattern.has_tids, tids);
    }
  }
}

TEST(DeliveryTest, TransactionsReachTheSinkInTheOneWorkerOrder) {
  const TransactionShape shapes[] = {
      {"dense", 20, 60, 12, 600, false, false},
      {"wide", 20, 80, 18, 300, true, true},
  };
  for (const TransactionShape& shape : shapes) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
      // The support cycles through 1, 2 and 3 with the seed; seed 5, for example, runs at support
      // 3.
      ExpectOneWorkerSequence(
          RenderDataFile(GenerateTransactions(shape, seed), seed), 0,
          1 + static_cast<int>(seed % 3), 1);
    }
  }
}

TEST(DeliveryTest, BicliquesReachTheSinkInTheOneWorkerOrder) {
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Remainders by 2 and 3 pair each support of 1 or 2 with each size of 1 to 3 within the first
    // six seeds.
    ExpectOneWorkerSequence(
        RenderDataFile(
            GenerateGraph({"planted", 12, 20, 400, seed % 2 == 1, true}, seed),
            seed),
        1, 1 + static_cast<int>(seed % 2), 1 + static_cast<int>(seed % 3));
  }
}

// Patterns long enough that records cut across the workers' buffers.
TEST(DeliveryTest, PatternsLargerThanABufferArriveWhole) {
  std::string bytes;
  for (int row = 0; row < 400; ++row) {
    for (int item = 0; item < 1200; ++item) {
      // Items below 900 are in every row, and a row lacks those from 900 up that share its
      // remainder by 7: row 0 lacks 903, 910 and so on to 1197. That makes seven kinds of row and
      // 127 closed itemsets, each at least 900 items long.
      if (item % 7 != row % 7 || item < 900) {
        bytes += std::to_string(item) + " ";
      }
    }
    bytes += "\n";
  }
  ExpectOneWorkerSequence(bytes, 0, 2, 1);
}

TEST(DeliveryTest, ASinkThatRefusesStopsTheWorkers) {
  const std::string bytes = RenderDataFile(
      GenerateTransactions({"dense", 40, 40, 12, 600, false, false}, 5), 5);
  for (int threads : {1, 4}) {
    // Run makes its own collector, so the request is built by hand here to set `refuse_after`
    // before the job starts.
    Outcome outcome;
    outcome.collector.refuse_after = 3;
    std::string text = bytes;
    dazizer::Options options;
    options.threads = threads;
    const dazizer::PatternSink sink{Collect, &outcome.collector};
    RunRequest request;
    request.options = options;
    request.sink = &sink;
    request.data_stream = fmemopen(text.data(), text.size(), "r");
    outcome.result = RunJob(request);
    EXPECT_EQ(outcome.result.error, "Error: pattern sink failed");
    EXPECT_EQ(outcome.collector.taken.size(), 3u);
    EXPECT_EQ(outcome.result.stats.mem_current, 0);
  }
}

TEST(DeliveryTest, TheStopFlagEndsTheRun) {
  const std::vector<std::vector<int32_t>> rows = {{1, 2, 3}, {1, 2}, {2, 3, 4},
                                                  {1, 3, 4}, {4, 5}, {1, 5, 2}};
  for (int threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Raised before the run starts, so the run has to notice a flag that was never lowered.
    std::atomic<bool> stop{true};
    dazizer::Options options;
    options.threads = threads;
    options.stop = &stop;
    Collector collector;
    const dazizer::PatternSink sink{Collect, &collector};
    dazizer::Result result = dazizer::MineRows(options, rows, &sink);
    EXPECT_EQ(result.error, "Error: run stopped");
    EXPECT_EQ(result.stats.mem_current, 0);
    // Raised by the sink itself at the first pattern.
    stop = false;
    // `options.stop` still points at `stop`, so the flag this sink raises is the one the run
    // watches.
    Collector first;
    first.stop_at_first = &stop;
    const dazizer::PatternSink stopping{Collect, &first};
    result = dazizer::MineRows(options, rows, &stopping);
    EXPECT_EQ(result.error, "Error: run stopped");
    // Uses fresh options because `stop` is raised by now and would end this run as well.
    const dazizer::Result all =
        dazizer::MineRows(dazizer::Options{}, rows, nullptr);
    // Only fewer than all is required, since patterns may still arrive between raising the flag
    // and the run noticing it.
    EXPECT_LT(static_cast<int64_t>(first.taken.size()),
              all.stats.counters.num_bipartites);
  }
}

TEST(DeliveryTest, CompressedRowsMeanTheirRows) {
  const std::vector<std::vector<int32_t>> rows = {
      {3, 2, 4}, {1, 2, 4}, {}, {3, 1}, {3, 1, 3}, {4, 3}, {3, 4, 1}};
  // Row i is values[offsets[i]] up to, but not including, values[offsets[i + 1]], so seven rows
  // need eight offsets: 0, 3, 6, 6, 8, 11, 13, 16. The repeated 6 is the empty row 2.
  std::vector<int64_t> offsets = {0};
  std::vector<int32_t> values;
  for (const auto& row : rows) {
    values.insert(values.end(), row.begin(), row.end());
    offsets.push_back(static_cast<int64_t>(values.size()));
  }
  dazizer::Options options;
  options.nmin_sup = 2;
  Collector from_rows;
  Collector from_arrays;
  const dazizer::PatternSink rows_sink{Collect, &from_rows};
  const dazizer::PatternSink arrays_sink{Collect, &from_arrays};
  ASSERT_TRUE(dazizer::MineRows(options, rows, &rows_sink).ok());
  const dazizer::Result result = dazizer::MineArrays(
      options, offsets.data(), static_cast<int64_t>(rows.size()), values.data(),
      &arrays_sink);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(from_arrays.taken, from_rows.taken);
  // The empty row counts as a row, which keeps the later tids in step with their positions.
  EXPECT_EQ(result.stats.num_rows, 7);
  // Overwrites the second value of row 0, the row the message must name.
  values[1] = -5;
  EXPECT_EQ(dazizer::MineArrays(options, offsets.data(), 7, values.data(),
                                &arrays_sink)
                .error,
            "Error: negative value -5 in row 0");
}

}  // namespace
