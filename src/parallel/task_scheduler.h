// The scheduling of pieces of work on a number of threads, with oneTBB:
// the pieces of a list are started in their order (a pipeline of one
// serial, ordered stage that hands out the next piece and one parallel
// stage that runs it), and a running piece may add further pieces, which
// idle threads steal. What runs knows the index of its thread, so each
// thread keeps state of its own.
#ifndef DAZIZER_PARALLEL_TASK_SCHEDULER_H_
#define DAZIZER_PARALLEL_TASK_SCHEDULER_H_

#include <cstdint>

struct TaskPool;

struct OrderedTasks {
  // Runs piece `index` of the list on thread `thread` (0 .. threads - 1).
  void (*run)(void* state, int32_t index, int32_t thread, TaskPool* pool);
  void* state;
  int32_t count;
  // When given, the pieces are those it returns in turn (called by one
  // thread at a time) until it returns -1, not 0 .. count - 1.
  int32_t (*next)(void* state) = nullptr;
};

// Runs every piece of `tasks`, and every piece they add, on `threads`
// threads, the calling one among them; returns when all have ended.
void RunOrderedTasks(int32_t threads, const OrderedTasks& tasks);

// Adds a piece: run(arg, thread) is called once on some thread of the pool.
void AddTask(TaskPool* pool, void (*run)(void* arg, int32_t thread), void* arg);

#endif  // DAZIZER_PARALLEL_TASK_SCHEDULER_H_
