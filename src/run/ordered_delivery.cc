#include "run/ordered_delivery.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/file_paths.h"
#include "output/pattern_writer.h"
#include "output/record_sink.h"

namespace {

// What the workers' side holds in the queue before it waits for the
// calling thread: enough to keep both busy, little beside the patterns.
constexpr int64_t kQueueBound = int64_t{2} << 20;
constexpr size_t kStreamBuffer = size_t{1} << 20;
// What the waiting pieces keep in memory before they spill (T10I4D100K at
// 2 on 15 workers: 8 MB and 4 MB take the same time, 2 MB 30% more).
constexpr int64_t kHeldBound = int64_t{4} << 20;

struct QueueBlock {
  QueueBlock* next;
  int64_t length;
  // The bytes follow the block's record, 16-aligned.
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(QueueBlock) % 16 == 0);

struct RecordQueue {
  std::mutex lock;
  std::condition_variable filled;   // a block came, or the workers ended
  std::condition_variable drained;  // a block was taken, or none will be
  QueueBlock* head = nullptr;
  QueueBlock* tail = nullptr;
  int64_t bytes = 0;
  bool closed = false;         // the workers' side has ended
  bool refused = false;        // the calling thread takes no more
  bool out_of_memory = false;  // a block could not be made
};

// The stream's write: one block of the bytes, once the queue has room.
// Nothing is taken once the calling thread refuses, which fails the
// ordered output and so stops the workers.
ssize_t QueueWrite(void* cookie, const char* bytes, size_t length) {
  auto& queue = *static_cast<RecordQueue*>(cookie);
  std::unique_lock<std::mutex> guard(queue.lock);
  queue.drained.wait(
      guard, [&] { return queue.refused || queue.bytes < kQueueBound; });
  if (queue.refused) {
    return 0;
  }
  auto* block =
      static_cast<QueueBlock*>(std::malloc(sizeof(QueueBlock) + length));
  if (block == nullptr) {
    queue.out_of_memory = true;
    return 0;
  }
  block->next = nullptr;
  block->length = static_cast<int64_t>(length);
  std::memcpy(block->bytes(), bytes, length);
  if (queue.tail != nullptr) {
    queue.tail->next = block;
  } else {
    queue.head = block;
  }
  queue.tail = block;
  queue.bytes += block->length;
  queue.filled.notify_one();
  return static_cast<ssize_t>(length);
}

int QueueClose(void* cookie) {
  auto& queue = *static_cast<RecordQueue*>(cookie);
  const std::lock_guard<std::mutex> guard(queue.lock);
  queue.closed = true;
  queue.filled.notify_one();
  return 0;
}

// The next block, in order; none once the workers have ended and every
// block was taken.
QueueBlock* TakeBlock(RecordQueue& queue) {
  std::unique_lock<std::mutex> guard(queue.lock);
  queue.filled.wait(guard,
                    [&] { return queue.head != nullptr || queue.closed; });
  QueueBlock* block = queue.head;
  if (block != nullptr) {
    queue.head = block->next;
    if (queue.head == nullptr) {
      queue.tail = nullptr;
    }
    queue.bytes -= block->length;
    queue.drained.notify_one();
  }
  return block;
}

void Refuse(RecordQueue& queue) {
  const std::lock_guard<std::mutex> guard(queue.lock);
  queue.refused = true;
  queue.drained.notify_all();
}

// The mining stage on a thread of its own.
struct StageRun {
  TransactionReader* reader;
  const CountFigures* figures;
  Classification* classes;
  MiningContext* miner;
  const ParallelPlan* plan;
  StageFigures* stage;
};

void* MineStage(void* arg) {
  auto& run = *static_cast<StageRun*>(arg);
  RunMiningStage(*run.reader, *run.figures, *run.classes, *run.miner, *run.plan,
                 run.stage);
  // Closing the writer closes the stream, which ends the queue.
  CloseWriter(run.plan->writer);
  return nullptr;
}

// The caller's sink behind the stop flag: once it is raised, no pattern
// is handed on, though the workers may have mined further.
struct GuardedSink {
  const PatternSink* sink;
  const std::atomic<bool>* stop;
  bool stopped = false;
};

bool TakeUnlessStopped(void* state, const ItemId* items, int32_t item_count,
                       const Tid* tids, int32_t tid_count) {
  auto& guarded = *static_cast<GuardedSink*>(state);
  if (guarded.stop != nullptr &&
      guarded.stop->load(std::memory_order_relaxed)) {
    guarded.stopped = true;
    return false;
  }
  return guarded.sink->take(guarded.sink->state, items, item_count, tids,
                            tid_count);
}

}  // namespace

std::string MineDelivered(TransactionReader& reader,
                          const CountFigures& figures, Classification& classes,
                          MiningContext& miner, ParallelPlan plan,
                          const PatternSink& sink, StageFigures* stage) {
  RecordQueue queue;
  FILE* stream = fopencookie(
      &queue, "w",
      cookie_io_functions_t{nullptr, QueueWrite, nullptr, QueueClose});
  // The stage's writer lends the stream to the ordered output; it formats
  // nothing itself, and has no tid table to share.
  const PatternWriter no_tid_table{};
  PatternWriter* writer =
      stream != nullptr
          ? OpenBufferWriter(BufferTarget{nullptr, nullptr}, no_tid_table)
          : nullptr;
  if (writer == nullptr) {
    if (stream != nullptr) {
      std::fclose(stream);
    }
    FailOutOfMemory(miner);
    return "";
  }
  std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
  writer->file = stream;
  plan.writer = writer;
  plan.records = true;
  plan.record_tids = sink.wants_tids;
  plan.spill_dir = TemporaryDirectory();
  plan.any_order = false;
  // The caller keeps every pattern in memory already: pieces waiting for
  // their turn spill sooner than beside a pattern file.
  plan.held_bound = std::min<int64_t>(plan.held_bound, kHeldBound);
  StageRun run{&reader, &figures, &classes, &miner, &plan, stage};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, MineStage, &run) != 0) {
    CloseWriter(writer);
    return "Error: cannot start a thread";
  }
  RecordReader records;
  GuardedSink guarded{&sink, miner.stop};
  const PatternSink replay{TakeUnlessStopped, &guarded, sink.wants_tids};
  bool taking = true;
  while (QueueBlock* block = TakeBlock(queue)) {
    if (taking &&
        !ReadRecords(records, block->bytes(), block->length, replay)) {
      taking = false;
      Refuse(queue);
    }
    std::free(block);
  }
  pthread_join(thread, nullptr);
  const bool broken = records.broken;
  const bool whole = FinishRecords(records);
  // The workers fail on writes the queue refused; the reason is here.
  if (queue.out_of_memory || broken || (taking && !whole)) {
    miner.failed = true;
    miner.failure = MinerFailure::kOutOfMemory;
  } else if (guarded.stopped) {
    miner.failed = true;
    miner.failure = MinerFailure::kStopped;
  } else if (!taking) {
    FailMiner(miner, MinerFailure::kSink);
  }
  return "";
}
