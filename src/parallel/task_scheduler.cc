// oneTBB's own synchronisation is invisible to ThreadSanitizer (the library
// is not instrumented), so this file is built without instrumentation and
// tells the sanitizer what the library guarantees: everything before a
// piece is handed out happens before it runs, everything a piece does
// happens before the run returns, and the calls that pick the pieces come
// one after another. The pieces themselves are checked as
// they are.
#include "parallel/task_scheduler.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <optional>

#ifdef DAZIZER_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

struct TaskPool {
  tbb::task_group group;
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

}  // namespace

void RunOrderedTasks(int32_t threads, const OrderedTasks& tasks) {
  // More threads than cores are the user's to ask for. The limit is the
  // process's, the smallest one set by runs at the same time, so it is set
  // only beyond the cores, where it can hold no run below them.
  std::optional<tbb::global_control> allowed;
  if (threads > tbb::info::default_concurrency()) {
    allowed.emplace(tbb::global_control::max_allowed_parallelism,
                    static_cast<size_t>(threads));
  }
  tbb::task_arena arena(threads);
  TaskPool pool;
  Release();
  arena.execute([&] {
    int32_t next = 0;
    // As many pieces under way as there are threads: the order in which
    // pieces start is the list's, and so, nearly, is the order they end.
    tbb::parallel_pipeline(
        static_cast<size_t>(threads),
        tbb::make_filter<void, int32_t>(
            tbb::filter_mode::serial_in_order,
            [&](tbb::flow_control& control) -> int32_t {
              // One call at a time, each after the one before.
              int32_t index = -1;
              if (tasks.next != nullptr) {
                Acquire();
                index = tasks.next(tasks.state);
                Release();
              } else if (next < tasks.count) {
                index = next++;
              }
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
    pool.group.wait();
  });
  Acquire();
}

void AddTask(TaskPool* pool, void (*run)(void* arg, int32_t thread),
             void* arg) {
  Release();
  pool->group.run([run, arg] {
    Acquire();
    run(arg, ThreadIndex());
    Release();
  });
}
