// Pattern reports and the pattern file. Every closed pattern passes through
// `ReportPattern`, which counts it and, when it meets both thresholds,
// writes it as two lines: the itemset (count, then the items in prefix
// order) and the tids (support, then the tids in collection order), every
// number followed by one blank.
#ifndef DAZIZER_MINE_PATTERN_WRITER_H_
#define DAZIZER_MINE_PATTERN_WRITER_H_

#include <cstdint>
#include <cstdio>

#include "run/run_state.h"

struct PatternWriter {
  FILE* file;
  char* buffer;  // formatted bytes not yet handed to `file`
  int64_t used;
  bool failed;   // a write to `file` failed
  // The text of tid t and its blank, for t below `tid_text_size`, and its
  // length: tid lines are most of the output on dense data.
  uint64_t* tid_text;
  uint8_t* tid_text_len;
  int32_t tid_text_size;
};

// Creates or truncates `path`; none when it cannot be created.
PatternWriter* OpenWriter(const char* path);
// Formats the tids 0 .. num_rows - 1 once, as far as a table of bounded
// size holds them; larger tids are formatted as they come.
void PrepareTidText(PatternWriter& writer, int32_t num_rows);
// Flushes, closes and frees the writer; false when any write failed.
bool CloseWriter(PatternWriter* writer);

void WriteItemset(PatternWriter& writer, int32_t count, const int32_t* values);
// With values none, writes the tids 0 .. count - 1.
void WriteTidList(PatternWriter& writer, int32_t count, const int32_t* values);

// Counts the pattern in `prefix` in `num_closed` and `max_pattern_len`;
// when it has `nmin_size` items and `nmin_sup` rows, also in
// `num_bipartites`, and writes it when a pattern file is open. tids may be
// none: all rows.
void ReportPattern(RunState& run, Support support, const Tid* tids);

#endif  // DAZIZER_MINE_PATTERN_WRITER_H_
