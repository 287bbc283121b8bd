// One mining job from the open files to the released storage: count,
// classify the ids, report the base pattern, then stop early, report the
// single frequent item, or run the mining stage. Every failure comes back
// as the result's error, with the message the program prints for it.
#ifndef DAZIZER_RUN_RUN_JOB_H_
#define DAZIZER_RUN_RUN_JOB_H_

#include <cstdint>
#include <cstdio>

#include "dazizer/dazizer.h"
#include "parallel/parallel_mining.h"

struct RunRequest {
  dazizer::Options options;
  // Rows to read instead of the data file (rows held in memory); the job
  // closes it. Its name in messages is still `options.data_filename`.
  FILE* data_stream = nullptr;
  // The pattern file, open for writing, which the job then owns (a staged
  // file); -1: the job opens `options.output_filename`, which names it in
  // messages either way.
  int output_fd = -1;
  // Where the patterns go; none: the pattern file, if one is named.
  const dazizer::PatternSink* sink = nullptr;
  // Tests: when positive, the reservation with this number fails as if
  // memory had run out.
  int64_t fail_reservation = 0;
  // Tests of parallel runs: cut every branch that can be cut, and keep at
  // most this many bytes of waiting pieces in memory (-1: the usual bound).
  bool split_eagerly = false;
  int64_t held_bound = -1;
  // Tests of parallel runs: at most this many threads can be made, as if
  // the system refused more (0: no limit of its own).
  int32_t thread_limit = 0;
  // A run that is one process of several: where its top-level pieces come
  // from and go (see parallel_mining.h); none: it mines them all.
  const PieceHandout* handout = nullptr;
};

dazizer::Result RunJob(const RunRequest& request);

#endif  // DAZIZER_RUN_RUN_JOB_H_
