#include "run/run_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/file_paths.h"
#include "base/status.h"
#include "input/count_passes.h"
#include "input/transaction_reader.h"
#include "mine/pattern_report.h"
#include "output/pattern_writer.h"
#include "parallel/core_count.h"
#include "parallel/ordered_output.h"
#include "run/mining_stage.h"
#include "run/ordered_delivery.h"
#include "run/stage_clock.h"
#include "threads/task_scheduler.h"

namespace {

// A caller's sink behind the engine's: the engine may hand "all rows" as no
// tid array, which a caller gets spelled out.
struct CallerSink {
  const dazizer::PatternSink* sink;
  bool wants_tids = true;  // "all rows" is spelled out only for such a sink
  Tid* all_rows = nullptr;
  int32_t all_rows_len = 0;
  bool out_of_memory = false;
};

bool TakeForCaller(void* state, const ItemId* items, int32_t item_count,
                   const Tid* tids, int32_t tid_count) {
  auto& caller = *static_cast<CallerSink*>(state);
  if (!caller.wants_tids) {
    // The engine's buffer holds no tids of this pattern.
    return caller.sink->take(caller.sink->state, items, item_count, nullptr,
                             tid_count);
  }
  if (tids == nullptr) {
    if (caller.all_rows_len < tid_count) {
      std::free(caller.all_rows);
      caller.all_rows_len = 0;
      caller.all_rows = static_cast<Tid*>(
          std::malloc(static_cast<size_t>(tid_count) * sizeof(Tid)));
      if (caller.all_rows == nullptr) {
        caller.out_of_memory = true;
        return false;
      }
      caller.all_rows_len = tid_count;
    }
    for (Tid t = 0; t < tid_count; ++t) {
      caller.all_rows[t] = t;
    }
    tids = caller.all_rows;
  }
  return caller.sink->take(caller.sink->state, items, item_count, tids,
                           tid_count);
}

// Pieces of a parallel run that wait their turn spill beside a regular
// pattern file, else (a device, a pipe) in the temporary directory.
std::string SpillDirectory(FILE* file, const std::string& path) {
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    return DirectoryOf(path);
  }
  return TemporaryDirectory();
}

// Everything one job holds while it runs.
struct Job {
  explicit Job(const RunRequest& r) : request(r) {}

  const RunRequest& request;
  std::string data_filename;
  Thresholds limits;
  TransactionReader* reader = nullptr;
  bool stream_taken = false;  // the reader owns `request.data_stream`
  // Too few frequent ids for a pattern: the run ends before it is timed,
  // and its summary shows no time.
  bool ended_early = false;
  PatternWriter* writer = nullptr;
  CallerSink caller{nullptr};
  MemoryLedger ledger;
  CountFigures figures;
  Classification classes;
  MiningContext miner;
  StageFigures stage;
  std::string spill_dir;  // of a run whose waiting pieces may spill
  dazizer::Result result;
};

Status OpenFiles(Job& job) {
  const dazizer::Options& options = job.request.options;
  const char* data_path = options.data_filename.c_str();
  const bool to_file =
      job.request.sink == nullptr && !options.output_filename.empty();
  if (to_file) {
    const char* output_path = options.output_filename.c_str();
    // Creating the pattern file truncates it: were it the data file under
    // any name, the data would be lost before it is read.
    // (A staged file is new, so it cannot be.)
    if (job.request.data_stream == nullptr && job.request.output_fd < 0 &&
        IsSameFile(output_path, data_path)) {
      return Failure(std::string("Error: output file ") + output_path +
                     " is the data file " + data_path);
    }
    WriterOpen opened;
    job.writer = job.request.output_fd >= 0
                     ? OpenWriterOnFd(job.request.output_fd, &opened)
                     : OpenWriter(output_path, &opened);
    if (opened == WriterOpen::kOutOfMemory) {
      return Failure(kOutOfMemoryMessage);
    }
    if (job.writer == nullptr) {
      return Failure(std::string("Error: cannot open file ") + output_path +
                     " for write");
    }
  }
  // The pattern file stays, created and empty, when the data cannot be read.
  ReadError error = ReadError::kNone;
  if (job.request.data_stream != nullptr) {
    job.stream_taken = true;
    job.reader = OpenReaderOnStream(job.request.data_stream);
    error = job.reader == nullptr ? ReadError::kOutOfMemory : ReadError::kNone;
  } else {
    job.reader = OpenReader(data_path, &error);
  }
  if (error == ReadError::kOutOfMemory) {
    return Failure(kOutOfMemoryMessage);
  }
  if (job.reader == nullptr) {
    return Failure(std::string("Error: cannot open file ") + data_path +
                   " for read");
  }
  return OkStatus();
}

// The message for the error that stopped the last pass, if any.
Status ReadStatus(const Job& job) {
  const TransactionReader& reader = *job.reader;
  switch (reader.error) {
    case ReadError::kNone:
      return OkStatus();
    case ReadError::kNumberTooLarge:
      return Failure("Error: number too large in file " + job.data_filename +
                     ", row " + std::to_string(reader.error_row));
    case ReadError::kReadFailed:
      return Failure("Error: cannot read file " + job.data_filename);
    case ReadError::kOutOfMemory:
      return Failure(kOutOfMemoryMessage);
  }
  return OkStatus();
}

// Supports, and with them the bicliques, are only right for an adjacency
// that lists every edge at both vertices and names only vertices with rows.
Status AdjacencyStatus(const Job& job, const AdjacencyFault& fault) {
  const std::string graph = " of graph " + job.data_filename;
  switch (fault.kind) {
    case AdjacencyFault::Kind::kNone:
      return OkStatus();
    case AdjacencyFault::Kind::kNeighbourWithoutRow:
      return Failure("Error: vertex " + std::to_string(fault.vertex) + graph +
                     " lists neighbour " + std::to_string(fault.neighbour) +
                     ", but the graph has only " +
                     std::to_string(job.figures.num_rows) + " rows");
    case AdjacencyFault::Kind::kUnbalancedVertex:
      return Failure("Error: vertex " + std::to_string(fault.vertex) + graph +
                     " lists " + std::to_string(fault.row_length) +
                     " neighbours but is listed by " +
                     std::to_string(fault.listed_by) + " rows");
    case AdjacencyFault::Kind::kSelfLoop:
      return Failure("Error: vertex " + std::to_string(fault.vertex) + graph +
                     " lists itself");
    case AdjacencyFault::Kind::kNeighbourNotListing:
      return Failure("Error: vertex " + std::to_string(fault.vertex) + graph +
                     " lists neighbour " + std::to_string(fault.neighbour) +
                     ", which does not list it");
    case AdjacencyFault::Kind::kListedByNonNeighbour:
      return Failure("Error: vertex " + std::to_string(fault.vertex) + graph +
                     " is listed by vertex " + std::to_string(fault.neighbour) +
                     ", which it does not list");
  }
  return OkStatus();
}

// The one frequent id (by its dense index) with the base items: its rows
// (transactions) or its neighbours (graphs) are the tids.
Status ReportSingleFrequent(Job& job, ItemId item, Support support) {
  MiningContext& miner = job.miner;
  if (!job.limits.graph) {
    ScanItemRows(*job.reader, item, miner.tid_buffer, miner.tid_buffer_size);
  } else {
    ReadVertexRow(*job.reader, item, miner.tid_buffer, miner.tid_buffer_size);
  }
  Status read = ReadStatus(job);
  if (!read.ok()) {
    return read;
  }
  miner.prefix[miner.prefix_len++] =
      job.classes.far_ids == nullptr ? item
                                     : OriginalId(*job.classes.far_ids, item);
  ReportPattern(miner, support, miner.tid_buffer);
  --miner.prefix_len;
  return OkStatus();
}

Status CountPass(Job& job) {
  Classification& classes = job.classes;
  if (!job.limits.graph) {
    classes.counts_len =
        CountItems(*job.reader, job.ledger, job.limits.nmin_size, &job.figures,
                   &classes.counts);
    if (job.reader->far.count > 0) {
      classes.far_ids = &job.reader->far;  // the reader's, until it closes
    }
    return ReadStatus(job);
  }
  AdjacencyFault fault;
  classes.counts_len =
      CountVertexSupports(*job.reader, job.ledger, job.limits.nmin_size,
                          &job.figures, &classes.counts, &fault);
  Status read = ReadStatus(job);
  return read.ok() ? AdjacencyStatus(job, fault) : read;
}

// The most workers a run takes: this many a usable core, and never
// fewer than kLeastWorkerCap, so that a small machine still runs the many
// pieces of a test. The output is the same for every count.
constexpr int32_t kWorkersPerCore = 4;
constexpr int32_t kLeastWorkerCap = 64;

// False when the pattern file failed before the workers start writing to
// it.
int32_t RunWorkers(const Job& job, int32_t cores) {
  const dazizer::Options& options = job.request.options;
  if (job.request.sink != nullptr && job.request.handout != nullptr) {
    return 1;  // a caller's sink takes the patterns of one process
  }
  // Workers far beyond the cores only wait for one another, and each
  // costs a miner's storage: a count beyond kWorkersPerCore a core is
  // taken as that many.
  return options.threads == 0
             ? cores
             : std::clamp(options.threads, 1,
                          std::max(kLeastWorkerCap, kWorkersPerCore * cores));
}

bool PlanWorkers(Job& job, ParallelPlan* plan) {
  const dazizer::Options& options = job.request.options;
  plan->workers = RunWorkers(job, UsableCores());
  plan->writer = job.writer;
  plan->progress = options.progress;
  plan->held_bound =
      job.request.held_bound >= 0 ? job.request.held_bound : kHeldBytesBound;
  plan->split_eagerly = job.request.split_eagerly;
  plan->thread_limit = job.request.thread_limit;
  plan->handout = job.request.handout;
  if ((plan->workers == 1 && plan->handout == nullptr) ||
      job.writer == nullptr) {
    return true;
  }
  plan->spill_dir = SpillDirectory(job.writer->file, options.output_filename);
  job.spill_dir = plan->spill_dir;
  // Benchmarks write to /dev/null: pieces need not wait for their turn,
  // nor spill gigabytes that are then thrown away.
  plan->any_order = IsNullDeviceFd(fileno(job.writer->file));
  return FlushWriter(*job.writer) && std::fflush(job.writer->file) == 0;
}

// Everything between the open files and their closing.
Status Mine(Job& job) {
  // The passes over the file gain nothing from workers beyond the cores,
  // and take no more threads than a test lets the run make.
  const int32_t cores = UsableCores();
  int32_t readers = std::min(RunWorkers(job, cores), cores);
  if (job.request.thread_limit > 0) {
    readers = std::min(readers, job.request.thread_limit);
  }
  SetReadWorkers(*job.reader, readers);
  const StageTime count_from = StageNow();
  Status counted = CountPass(job);
  const StageTime counted_at = StageNow();
  job.stage.seconds.count = StageSecondsBetween(count_from, counted_at);
  if (!counted.ok()) {
    return counted;
  }
  if (job.writer != nullptr) {
    PrepareTidText(*job.writer, job.figures.num_rows);  // speed only
  }
  MiningContext& miner = job.miner;
  PatternSink sink = CountingSink();
  if (job.writer != nullptr) {
    sink = FileSink(job.writer);
  } else if (job.request.sink != nullptr) {
    job.caller.sink = job.request.sink;
    job.caller.wants_tids = job.request.options.sink_tids;
    sink = PatternSink{TakeForCaller, &job.caller, job.caller.wants_tids};
  }
  if (!StartMiner(miner, job.ledger, job.limits, sink,
                  job.figures.max_row_len)) {
    return Failure(kOutOfMemoryMessage);
  }
  miner.stop = job.request.options.stop;
  ItemId last_frequent =
      ClassifyIds(job.figures, job.limits.nmin_sup, job.classes, miner);
  if (miner.prefix_len >= job.limits.nmin_size) {
    ReportPattern(miner, job.figures.num_rows, nullptr);
  }
  if (miner.prefix_len + job.classes.num_frequent < job.limits.nmin_size) {
    job.ended_early = true;
    return OkStatus();
  }
  if (!ReservePatternBuffers(miner, job.classes.largest_support)) {
    return Failure(kOutOfMemoryMessage);
  }
  if (job.classes.num_frequent == 1) {
    return ReportSingleFrequent(job, last_frequent,
                                job.classes.counts[last_frequent]);
  }
  if (job.classes.num_frequent > 1) {
    ParallelPlan plan;
    if (!PlanWorkers(job, &plan)) {
      return Failure("Error: cannot write file " +
                     job.request.options.output_filename);
    }
    // The miner's start and the plan count to the setup.
    job.stage.seconds.setup += StageSecondsBetween(counted_at, StageNow());
    if (job.request.sink != nullptr && plan.workers > 1) {
      // The workers mine on threads of their own; the patterns come back
      // to the sink here, in order.
      std::string failed = MineDelivered(*job.reader, job.figures, job.classes,
                                         miner, plan, sink, &job.stage);
      if (!failed.empty()) {
        return Failure(std::move(failed));
      }
    } else {
      RunMiningStage(*job.reader, job.figures, job.classes, miner, plan,
                     &job.stage);
    }
    Status read = ReadStatus(job);
    if (!read.ok()) {
      return read;
    }
  }
  return OkStatus();
}

// The outcome of the sink, once mining is over.
Status SinkStatus(Job& job) {
  switch (job.miner.failure) {
    case MinerFailure::kOutOfMemory:
      return Failure(kOutOfMemoryMessage);
    case MinerFailure::kInconsistentSupport:
      return Failure("Error: inconsistent support");
    case MinerFailure::kLengthAndSupport:
      return Failure(
          "Error with length and support\nError: inconsistent support");
    case MinerFailure::kStopped:
      return Failure("Error: run stopped");
    case MinerFailure::kNone:
    case MinerFailure::kSink:
      break;
  }
  if (job.caller.out_of_memory) {
    return Failure(kOutOfMemoryMessage);
  }
  if (job.stage.spill_errno != 0) {
    // The pattern file is not at fault: name where the waiting pieces went
    // (the temporary directory when the pattern file is a pipe).
    return Failure("Error: cannot write a spill file in " + job.spill_dir +
                   ": " + std::strerror(job.stage.spill_errno));
  }
  if (job.writer != nullptr) {
    // A pattern file that could not be written completely must not end the
    // run as a success.
    const StageTime write_from = StageNow();
    const bool written = CloseWriter(job.writer) && !job.miner.failed;
    job.stage.seconds.write = StageSecondsBetween(write_from, StageNow());
    job.writer = nullptr;
    if (!written) {
      return Failure("Error: cannot write file " +
                     job.request.options.output_filename);
    }
  }
  if (job.miner.failed) {
    return Failure("Error: pattern sink failed");
  }
  return OkStatus();
}

void CollectNotices(Job& job) {
  if (!job.stage.pages_balanced) {
    job.result.notices.push_back("Error with number of FPNode pages");
  }
}

void FillStatistics(Job& job) {
  dazizer::Statistics& stats = job.result.stats;
  const MiningCounters& counters = job.miner.counters;
  stats.nmin_sup = job.limits.nmin_sup;
  stats.nmin_size = job.limits.nmin_size;
  stats.num_rows = job.figures.num_rows;
  stats.counters = counters;
  stats.mem_peak = job.ledger.mem_peak;
  stats.mem_current = job.ledger.mem_current + job.stage.worker_ledger_current;
  stats.tree_bytes_built = job.stage.tree_bytes_built;
  stats.tree_bytes_final = job.stage.tree_bytes_final;
  stats.closure_page_slots = job.stage.closure_page_slots;
  stats.closure_bytes = job.stage.closure_bytes;
  stats.stages = job.stage.seconds;
}

}  // namespace

dazizer::Result RunJob(const RunRequest& request) {
  const TimeStamp start = Now();
  Job job(request);
  const dazizer::Options& options = request.options;
  job.data_filename = options.data_filename;
  job.limits =
      Thresholds{options.nmin_sup, options.nmin_size, options.data_type != 0};
  if (job.limits.graph && job.limits.nmin_sup < job.limits.nmin_size) {
    // The tid side of a biclique takes the larger threshold.
    std::swap(job.limits.nmin_sup, job.limits.nmin_size);
  }
  job.ledger.fail_countdown = request.fail_reservation;

  // One set of threads for every stage of the run, ended with it.
  ThreadHold* const threads = HoldThreads();
  Status status = OpenFiles(job);
  if (!status.ok()) {
    if (request.data_stream != nullptr && !job.stream_taken) {
      std::fclose(request.data_stream);
    }
  } else {
    status = Mine(job);
  }
  EndThreadHold(threads);
  // Whatever stopped the run, everything is given back.
  int64_t closure_bytes = 0;
  int32_t node_pages = 0;
  ReleaseMiner(job.miner, &closure_bytes, &node_pages);
  ReleaseArray(job.ledger, job.classes.counts, job.classes.counts_len,
               kBytesPerInt);
  CloseReader(job.reader);
  job.reader = nullptr;
  if (status.ok()) {
    status = SinkStatus(job);
  }
  if (job.writer != nullptr) {
    CloseWriter(job.writer);
  }
  std::free(job.caller.all_rows);
  CollectNotices(job);
  FillStatistics(job);
  if (!job.ended_early) {
    job.result.stats.total_seconds = ElapsedSeconds(start, Now());
  }
  job.result.error = std::move(status.message);
  return std::move(job.result);
}
