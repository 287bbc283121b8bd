#include "run/progress_line.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/clock.h"
#include "base/result_file.h"

namespace {

constexpr double kFirstShowSeconds = 1.0;
constexpr double kRewriteSeconds = 0.25;
constexpr auto kWake = std::chrono::milliseconds(50);

// A line is on the terminal: a signal that ends the run clears it too, on
// its way out.
std::atomic<bool> line_on_terminal{false};

void ClearLineOnSignal() {
  if (line_on_terminal.load()) {
    constexpr char kClear[] = "\r\x1b[K";
    if (write(STDERR_FILENO, kClear, sizeof kClear - 1) < 0) {
      // Nothing more can be done on the way out.
    }
  }
}

}  // namespace

struct ProgressLine {
  const dazizer::Progress* progress;
  pthread_t thread;
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool shown = false;  // a line is on the terminal
};

namespace {

void Show(ProgressLine& line, double seconds) {
  const dazizer::Progress& progress = *line.progress;
  const int64_t total = progress.branches_total.load(std::memory_order_relaxed);
  const int64_t done = progress.branches_done.load(std::memory_order_relaxed);
  const int64_t patterns = progress.patterns.load(std::memory_order_relaxed);
  const int percent = total > 0 ? static_cast<int>(100 * done / total) : 0;
  // Marked before it is written: a signal that comes as soon as the line
  // is seen must find it marked, or the line stays behind the run.
  line_on_terminal.store(true);
  // "\r" goes back to the line's start, ESC [K clears what a longer line
  // left behind.
  std::fprintf(stderr,
               "\rdazizer: %3d%% of the top-level work, %" PRId64
               " patterns, %.1f s\x1b[K",
               percent, patterns, seconds);
  std::fflush(stderr);
  line.shown = true;
}

void* Run(void* arg) {
  auto& line = *static_cast<ProgressLine*>(arg);
  const TimeStamp start = Now();
  double next_show = kFirstShowSeconds;
  std::unique_lock<std::mutex> guard(line.lock);
  while (!line.stop) {
    line.wake.wait_for(guard, kWake);
    const double seconds = ElapsedSeconds(start, Now());
    if (!line.stop && seconds >= next_show) {
      Show(line, seconds);
      next_show = seconds + kRewriteSeconds;
    }
  }
  if (line.shown) {
    line_on_terminal.store(false);
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  return nullptr;
}

}  // namespace

ProgressLine* StartProgressLine(const dazizer::Progress* progress) {
  if (isatty(STDERR_FILENO) == 0) {
    return nullptr;
  }
  auto* line = new (std::nothrow) ProgressLine{};
  if (line == nullptr) {
    return nullptr;
  }
  line->progress = progress;
  SetEndingHook(ClearLineOnSignal);
  if (pthread_create(&line->thread, nullptr, Run, line) != 0) {
    delete line;
    return nullptr;
  }
  return line;
}

void StopProgressLine(ProgressLine* line) {
  if (line == nullptr) {
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(line->lock);
    line->stop = true;
  }
  line->wake.notify_one();
  // The thread uses the lock and clears its line on the way out, so it must have ended before the
  // delete.
  pthread_join(line->thread, nullptr);
  delete line;
}
