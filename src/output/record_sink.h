// Patterns as binary records, for a caller that reads them back in the
// same process: three int32 (the item count, the tid count and what follows
// of the tids), the items, then the tids when they follow. A record may be
// cut anywhere between the buffers it travels in.
#ifndef DAZIZER_OUTPUT_RECORD_SINK_H_
#define DAZIZER_OUTPUT_RECORD_SINK_H_

#include <cstdint>

#include "output/pattern_sink.h"
#include "output/pattern_writer.h"

// What a record holds of its tids.
enum RecordTids : int32_t {
  kRecordNoTids = 0,   // none: the sink wants only the support
  kRecordTidList = 1,  // the tid count's tids follow the items
  kRecordAllRows = 2,  // the rows 0 .. tid count - 1, not spelled out
};

// The sink that writes each pattern as a record into `writer`'s buffer
// (flushed to its file or target when full); with `tids` false, no tids.
PatternSink RecordSink(PatternWriter* writer, bool tids);

// Reads records from the buffers they come in and hands each to a sink.
struct RecordReader {
  char* partial = nullptr;  // a record cut between buffers, its bytes so far
  int64_t partial_len = 0;
  int64_t partial_capacity = 0;
  bool broken = false;  // a record could not be read: the run failed
};

// Hands the records of `bytes` to `sink`, keeping a cut record for the
// next buffer; false when the sink refused one, or a record was malformed
// or could not be held (`broken`).
bool ReadRecords(RecordReader& reader, const char* bytes, int64_t length,
                 const PatternSink& sink);
// True when no cut record is left; frees the reader's storage.
bool FinishRecords(RecordReader& reader);

#endif  // DAZIZER_OUTPUT_RECORD_SINK_H_
