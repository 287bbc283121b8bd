// oneTBB's own synchronisation is invisible to ThreadSanitizer (the library
// is not instrumented), so this file is built without instrumentation and
// tells the sanitizer what the library guarantees: everything before a
// piece is handed out happens before it runs, everything a piece does
// happens before the run returns, and the calls that pick the pieces come
// one after another. The pieces themselves are checked as
// they are.
//
// Built with exceptions, unlike the rest: see task_scheduler.h.
#include "threads/task_scheduler.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#ifdef DAZIZER_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

struct TaskPool {
  tbb::task_group group;
};

struct TaskTeam {
  int32_t threads;
};

struct ThreadHold {
  tbb::task_scheduler_handle scheduler;
  ThreadHold* outer;  // the hold this one is inside, on the same thread
  // The last count taken under the hold: asked for, limit, found.
  int32_t probed_wanted = 0;
  int32_t probed_limit = 0;
  int32_t probed = 0;
};

namespace {

#ifdef DAZIZER_TSAN
// The one address through which the sanitizer is told of the library's
// ordering.
char sync_point;
#endif

inline void Acquire() {
#ifdef DAZIZER_TSAN
  __tsan_acquire(&sync_point);
#endif
}

inline void Release() {
#ifdef DAZIZER_TSAN
  __tsan_release(&sync_point);
#endif
}

inline int32_t ThreadIndex() {
  return static_cast<int32_t>(tbb::this_task_arena::current_thread_index());
}

// The probe's threads wait here until all have been made, so that they
// are all alive at once, as the library's will be.
struct ProbeGate {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t opened_cond = PTHREAD_COND_INITIALIZER;
  bool opened = false;
  size_t margin = 0;  // address space each thread holds besides its stack
};

void* WaitAtGate(void* arg) {
  auto& gate = *static_cast<ProbeGate*>(arg);
  // Room for what a thread of the library maps besides its stack, under
  // an address-space limit: held until every thread is made.
  void* room = gate.margin > 0 ? mmap(nullptr, gate.margin, PROT_NONE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : MAP_FAILED;
  pthread_mutex_lock(&gate.lock);
  while (!gate.opened) {
    pthread_cond_wait(&gate.opened_cond, &gate.lock);
  }
  pthread_mutex_unlock(&gate.lock);
  if (room != MAP_FAILED) {
    munmap(room, gate.margin);
  }
  return nullptr;
}

// The hold of the calling thread: another run on another thread keeps its
// own.
thread_local ThreadHold* current_hold = nullptr;

// The most threads a run takes, however many are asked for: far more than
// any machine's cores, and few enough to probe in a blink.
constexpr int32_t kMaxProbed = 4096;

// A list of pieces without a `next`: every thread claims the next piece
// from one counter until none is left, so the pieces start in the list's
// order. A pipeline hands each piece from thread to thread through its
// serial stage: on graphs of tens of thousands of top-level branches of
// some microseconds each, the workers stood idle half the time
// (doc/design/parallel.md).
bool ClaimInOrder(int32_t threads, const OrderedTasks& tasks, TaskPool& pool) {
  std::atomic<int32_t> next{0};
  const auto claim = [&tasks, &next, &pool] {
    for (int32_t index = next.fetch_add(1, std::memory_order_relaxed);
         index < tasks.count;
         index = next.fetch_add(1, std::memory_order_relaxed)) {
      // As the pipeline's stages did: each piece after the claims before.
      Acquire();
      tasks.run(tasks.state, index, ThreadIndex(), &pool);
      Release();
    }
  };
  bool ran = true;
  try {
    for (int32_t t = 1; t < threads && t < tasks.count; ++t) {
      pool.group.run(claim);
    }
  } catch (...) {
    ran = false;  // the claims made still take every piece
  }
  claim();
  // Pieces handed on before a failure still run to their end: they write
  // to storage that the caller frees once this returns.
  try {
    pool.group.wait();
  } catch (...) {
    ran = false;
  }
  return ran;
}

// The probe itself: makes up to wanted - 1 threads, all alive at once.
int32_t ProbeThreads(int32_t wanted) {
  // The library makes its threads with this stack. The probe's threads
  // take the same, so that the library's reuse the stacks that the C
  // library keeps of them (a stack of another size would only take room).
  size_t stack = 0;
  try {
    stack = tbb::global_control::active_value(
        tbb::global_control::thread_stack_size);
  } catch (...) {
    return 1;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return 1;
  }
  if (stack > 0) {
    pthread_attr_setstacksize(&attributes, stack);
  }
  ProbeGate gate;
  gate.margin = stack;
  pthread_t probes[kMaxProbed];
  int32_t made = 0;
  while (made + 1 < wanted &&
         pthread_create(&probes[made], &attributes, WaitAtGate, &gate) == 0) {
    ++made;
  }
  pthread_attr_destroy(&attributes);
  pthread_mutex_lock(&gate.lock);
  gate.opened = true;
  pthread_cond_broadcast(&gate.opened_cond);
  pthread_mutex_unlock(&gate.lock);
  for (int32_t t = 0; t < made; ++t) {
    pthread_join(probes[t], nullptr);
  }
  return made + 1;
}

}  // namespace

int32_t StartableThreads(int32_t wanted, int32_t limit) {
  if (limit > 0) {
    wanted = std::min(wanted, limit);
  }
  wanted = std::min(wanted, kMaxProbed);
  if (wanted <= 1) {
    return 1;
  }
  ThreadHold* const hold = current_hold;
  if (hold == nullptr) {
    return ProbeThreads(wanted);
  }
  // Under a hold the library's threads of the last round are still alive:
  // a second probe would count fewer than there are, and costs as much as
  // the first. A count found for as many threads or more stands.
  if (hold->probed > 0 && hold->probed_limit == limit &&
      wanted <= hold->probed_wanted) {
    return std::min(wanted, hold->probed);
  }
  const int32_t found = ProbeThreads(wanted);
  hold->probed_wanted = wanted;
  hold->probed_limit = limit;
  hold->probed = found;
  return found;
}

ThreadHold* HoldThreads() {
  auto* hold = new (std::nothrow) ThreadHold;
  if (hold == nullptr) {
    return nullptr;
  }
  try {
    hold->scheduler = tbb::task_scheduler_handle{tbb::attach{}};
  } catch (...) {
    delete hold;
    return nullptr;
  }
  hold->outer = current_hold;
  current_hold = hold;
  return hold;
}

void EndThreadHold(ThreadHold* hold) {
  if (hold == nullptr) {
    return;
  }
  current_hold = hold->outer;
  if (hold->scheduler) {
    tbb::finalize(hold->scheduler, std::nothrow);
  }
  delete hold;
}

namespace {

// Calls body() in an arena of `threads` threads (a count that can be
// made); false when the library raised before or around it. More threads
// than cores are the user's to ask for. The limit is the process's, the
// smallest one set by runs at the same time, so it is set only beyond the
// cores, where it can hold no run below them. The library's threads end
// with the call, so that none is still ending when the process exits.
// While other runs of the process (or a hold) go on the threads stay, and
// finalize says so; nothing then is wrong.
template <typename Body>
bool RunInArena(int32_t threads, const Body& body) {
  bool ran = true;
  tbb::task_scheduler_handle scheduler;
  try {
    scheduler = tbb::task_scheduler_handle{tbb::attach{}};
    std::optional<tbb::global_control> allowed;
    if (threads > tbb::info::default_concurrency()) {
      allowed.emplace(tbb::global_control::max_allowed_parallelism,
                      static_cast<size_t>(threads));
    }
    tbb::task_arena arena(threads);
    arena.execute(body);
  } catch (...) {
    ran = false;
  }
  if (scheduler) {
    tbb::finalize(scheduler, std::nothrow);
  }
  return ran;
}

}  // namespace

bool RunOrderedTasks(int32_t threads, const OrderedTasks& tasks) {
  // A thread the library cannot make ends the process from a thread of
  // its own, where nothing can catch it: a run asks only for the threads
  // that can be made.
  threads = StartableThreads(threads, tasks.thread_limit);
  bool ran = true;
  // Made outside the arena, as a pool made inside it took the 1M-row run
  // at 15 workers 1.02 of the time (4 series of 15 pairs).
  TaskPool pool;
  Release();
  const bool arena_ran = RunInArena(threads, [&] {
    if (tasks.next == nullptr) {
      ran = ClaimInOrder(threads, tasks, pool);
      return;
    }
    // As many pieces under way as there are threads: the order in which
    // pieces start is the list's, and so, nearly, is the order they end.
    try {
      tbb::parallel_pipeline(
          static_cast<size_t>(threads),
          tbb::make_filter<void, int32_t>(
              tbb::filter_mode::serial_in_order,
              [&](tbb::flow_control& control) -> int32_t {
                // One call at a time, each after the one before.
                Acquire();
                const int32_t index = tasks.next(tasks.state);
                Release();
                if (index < 0) {
                  control.stop();
                  return 0;
                }
                return index;
              }) &
              tbb::make_filter<int32_t, void>(
                  tbb::filter_mode::parallel, [&](int32_t index) {
                    Acquire();
                    tasks.run(tasks.state, index, ThreadIndex(), &pool);
                    Release();
                  }));
    } catch (...) {
      ran = false;
    }
    // Pieces handed on before a failure still run to their end: they
    // write to storage that the caller frees once this returns.
    try {
      pool.group.wait();
    } catch (...) {
      ran = false;
    }
  });
  Acquire();
  return ran && arena_ran;
}

bool AddTask(TaskPool* pool, void (*run)(void* arg, int32_t thread),
             void* arg) {
  Release();
  try {
    pool->group.run([run, arg] {
      Acquire();
      run(arg, ThreadIndex());
      Release();
    });
  } catch (...) {
    return false;
  }
  return true;
}

bool RunWithTeam(int32_t threads, int32_t thread_limit,
                 void (*body)(void* state, TaskTeam* team), void* state) {
  // As in RunOrderedTasks: only threads that can be made are asked for.
  TaskTeam team{StartableThreads(threads, thread_limit)};
  // The body raises nothing: its rounds catch what the library raises.
  return RunInArena(team.threads, [&] { body(state, &team); });
}

bool RunTeamRound(TaskTeam* team, int32_t count,
                  void (*run)(void* state, int32_t index), void* state) {
  (void)team;  // the round runs in the team's arena, which calls it
  bool ran = true;
  Release();
  try {
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, count, 1),
        [&](const tbb::blocked_range<int32_t>& range) {
          for (int32_t index = range.begin(); index < range.end(); ++index) {
            Acquire();
            run(state, index);
            Release();
          }
        },
        tbb::simple_partitioner());
  } catch (...) {
    ran = false;
  }
  Acquire();
  return ran;
}
