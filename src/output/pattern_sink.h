// Where reported patterns go: the pattern file, a counter, a collection in
// memory or a caller's callback. A sink is a plain record of a function and
// its state, so the miner calls it without knowing what it is.
#ifndef DAZIZER_OUTPUT_PATTERN_SINK_H_
#define DAZIZER_OUTPUT_PATTERN_SINK_H_

#include <cstdint>

#include "base/types.h"

struct PatternSink {
  // Takes one pattern: its items in prefix order, and its tids in
  // collection order, or none for the rows 0 .. tid_count - 1. False when
  // the sink failed; mining then stops. None: the sink only counts.
  bool (*take)(void* state, const ItemId* items, int32_t item_count,
               const Tid* tids, int32_t tid_count);
  void* state;
  // False: the sink reads no tids (it gets the support alone), so none are
  // collected for it.
  bool wants_tids = true;
};

// A sink that takes nothing: the run only counts its patterns, and no tid
// is collected for it.
inline PatternSink CountingSink() { return PatternSink{nullptr, nullptr}; }

inline bool SinkNeedsTids(const PatternSink& sink) {
  return sink.take != nullptr && sink.wants_tids;
}

#endif  // DAZIZER_OUTPUT_PATTERN_SINK_H_
