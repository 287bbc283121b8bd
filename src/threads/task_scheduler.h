// The scheduling of pieces of work on a number of threads, with oneTBB:
// the pieces of a list are started in their order (each thread claims the
// next from one counter; pieces given by a `next` go through a pipeline
// of one serial, ordered stage that hands out the next piece and one
// parallel stage that runs it), and a running piece may add further
// pieces, which idle threads steal. What runs knows the index of its
// thread, so each thread keeps state of its own. Design:
// doc/design/parallel.md.
//
// This file is the boundary with the library, which reports failures as
// exceptions (a failed allocation, a thread that cannot be made), while
// the rest of the program is built without them: it alone catches them,
// and hands them on as a value. A run takes the threads it can make: they
// are counted before the library is asked for them.
#ifndef DAZIZER_THREADS_TASK_SCHEDULER_H_
#define DAZIZER_THREADS_TASK_SCHEDULER_H_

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
  // Tests: at most this many threads can be made (0: as many as the system
  // allows).
  int32_t thread_limit = 0;
};

// Runs every piece of `tasks`, and every piece they add, on at most
// `threads` threads, the calling one among them (fewer when no more can be
// made); returns when all have ended. False when the library failed (its
// memory ran out): pieces not started by then never run.
bool RunOrderedTasks(int32_t threads, const OrderedTasks& tasks);

// Adds a piece: run(arg, thread) is called once on some thread of the pool.
// False when the library could not take it (its memory ran out): it never
// runs.
bool AddTask(TaskPool* pool, void (*run)(void* arg, int32_t thread), void* arg);

// A team of threads for a few rounds of pieces, one round after another,
// made once for all of them: the stages before mining take a handful of
// short rounds, each of which would otherwise make and end its threads.
struct TaskTeam;

// Calls body(state, team) on the calling thread with a team of at most
// `threads` threads, the calling one among them (fewer when no more can be
// made; `thread_limit` as in OrderedTasks). False when the library failed
// before the body could run.
bool RunWithTeam(int32_t threads, int32_t thread_limit,
                 void (*body)(void* state, TaskTeam* team), void* state);

// Runs run(state, index) once for each index of 0 .. count - 1 on the
// team's threads and returns when all have ended. False when the library
// failed (its memory ran out): some pieces may not have run.
bool RunTeamRound(TaskTeam* team, int32_t count,
                  void (*run)(void* state, int32_t index), void* state);

// How many of `wanted` threads (the calling one among them) can run at
// once, at most `limit` when it is positive: the others are made, and end,
// to find out. At least 1.
int32_t StartableThreads(int32_t wanted, int32_t limit);

// Keeps the library's threads alive from one round of pieces to the next,
// on the calling thread, until EndThreadHold: a run's stages would
// otherwise each make, probe and end their own threads, some milliseconds
// a stage (doc/design/parallel.md). While the hold is on, a count of
// startable threads is taken once and reused. Null when the library
// failed: the rounds then go on as without it.
struct ThreadHold;
ThreadHold* HoldThreads();

// Ends the hold (null is none): the threads end before this returns, when
// no other run of the process holds them.
void EndThreadHold(ThreadHold* hold);

#endif  // DAZIZER_THREADS_TASK_SCHEDULER_H_
