#include "output/record_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/grow_buffer.h"

namespace {

constexpr int64_t kHeaderBytes = 3 * sizeof(int32_t);
// Records are handed on in blocks of this much, a quarter of the writer's
// buffer: the rest of it is never written, and so takes no memory (15
// workers: 11 MB less, at the same speed).
constexpr int64_t kRecordBlockBytes = kPatternBufferBytes / 4;

// Copies `length` bytes into the writer's buffer, flushing each block.
void Put(PatternWriter& writer, const void* bytes, int64_t length) {
  const char* from = static_cast<const char*>(bytes);
  while (length > 0) {
    if (writer.used >= kRecordBlockBytes && !FlushWriter(writer)) {
      return;
    }
    const int64_t room = kRecordBlockBytes - writer.used;
    const int64_t part = std::min(room, length);
    std::memcpy(writer.buffer + writer.used, from, static_cast<size_t>(part));
    writer.used += part;
    from += part;
    length -= part;
  }
}

void PutRecord(PatternWriter& writer, const ItemId* items, int32_t item_count,
               int32_t kind, const Tid* tids, int32_t tid_count) {
  const int32_t header[3] = {item_count, tid_count, kind};
  Put(writer, header, kHeaderBytes);
  Put(writer, items, int64_t{item_count} * 4);
  if (kind == kRecordTidList) {
    Put(writer, tids, int64_t{tid_count} * 4);
  }
}

bool TakeWithTids(void* state, const ItemId* items, int32_t item_count,
                  const Tid* tids, int32_t tid_count) {
  auto& writer = *static_cast<PatternWriter*>(state);
  PutRecord(writer, items, item_count,
            tids != nullptr ? kRecordTidList : kRecordAllRows, tids, tid_count);
  return !writer.failed;
}

bool TakeWithoutTids(void* state, const ItemId* items, int32_t item_count,
                     const Tid*, int32_t tid_count) {
  auto& writer = *static_cast<PatternWriter*>(state);
  PutRecord(writer, items, item_count, kRecordNoTids, nullptr, tid_count);
  return !writer.failed;
}

// The bytes of the record that starts with `header`; -1 when malformed.
int64_t RecordBytes(const int32_t header[3]) {
  if (header[0] < 0 || header[1] < 0 || header[2] < kRecordNoTids ||
      header[2] > kRecordAllRows) {
    return -1;
  }
  const int64_t tids = header[2] == kRecordTidList ? header[1] : 0;
  return kHeaderBytes + (int64_t{header[0]} + tids) * 4;
}

// Hands on one whole record, whose bytes are 4-aligned.
bool Deliver(const char* record, const PatternSink& sink) {
  const auto* header = reinterpret_cast<const int32_t*>(record);
  const auto* items = header + 3;
  const Tid* tids = header[2] == kRecordTidList ? items + header[0] : nullptr;
  return sink.take(sink.state, items, header[0], tids, header[1]);
}

}  // namespace

PatternSink RecordSink(PatternWriter* writer, bool tids) {
  return tids ? PatternSink{TakeWithTids, writer, true}
              : PatternSink{TakeWithoutTids, writer, false};
}

namespace {

// The bytes of the record whose first bytes `reader.partial` holds: its
// header's alone while that is cut; -1 when malformed.
int64_t PartialNeeds(const RecordReader& reader) {
  if (reader.partial_len < kHeaderBytes) {
    return kHeaderBytes;
  }
  int32_t header[3];
  std::memcpy(header, reader.partial, kHeaderBytes);
  return RecordBytes(header);
}

// Completes the cut record from `bytes`; false when the sink refused it or
// it could not be read.
bool CompletePartial(RecordReader& reader, const char*& bytes, int64_t& length,
                     const PatternSink& sink) {
  while (reader.partial_len > 0 && length > 0) {
    const int64_t needed = PartialNeeds(reader);
    if (needed < 0 || !GrowBuffer(reader.partial, reader.partial_capacity,
                                  needed, INT64_MAX)) {
      reader.broken = true;
      return false;
    }
    const int64_t part = std::min(length, needed - reader.partial_len);
    std::memcpy(reader.partial + reader.partial_len, bytes,
                static_cast<size_t>(part));
    reader.partial_len += part;
    bytes += part;
    length -= part;
    if (reader.partial_len == needed && PartialNeeds(reader) == needed) {
      reader.partial_len = 0;
      return Deliver(reader.partial, sink);
    }
  }
  return true;
}

}  // namespace

bool ReadRecords(RecordReader& reader, const char* bytes, int64_t length,
                 const PatternSink& sink) {
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(int32_t) != 0) {
    // Records are read in place as int32 arrays: an unaligned buffer is
    // read from an aligned copy.
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
    if (copy == nullptr) {
      reader.broken = true;
      return false;
    }
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    const bool read = ReadRecords(reader, copy, length, sink);
    std::free(copy);
    return read;
  }
  const char* const start = bytes;
  if (!CompletePartial(reader, bytes, length, sink)) {
    return false;
  }
  if ((bytes - start) % alignof(int32_t) != 0) {
    return ReadRecords(reader, bytes, length, sink);
  }
  while (length >= kHeaderBytes) {
    const int64_t needed = RecordBytes(reinterpret_cast<const int32_t*>(bytes));
    if (needed < 0) {
      reader.broken = true;
      return false;
    }
    if (needed > length) {
      break;
    }
    if (!Deliver(bytes, sink)) {
      return false;
    }
    bytes += needed;
    length -= needed;
  }
  // A record cut at the end waits for the next buffer.
  if (length > 0) {
    if (!GrowBuffer(reader.partial, reader.partial_capacity,
                    std::max(length, kHeaderBytes), INT64_MAX)) {
      reader.broken = true;
      return false;
    }
    std::memcpy(reader.partial, bytes, static_cast<size_t>(length));
    reader.partial_len = length;
  }
  return true;
}

bool FinishRecords(RecordReader& reader) {
  const bool complete = reader.partial_len == 0 && !reader.broken;
  std::free(reader.partial);
  reader = RecordReader{};
  return complete;
}
