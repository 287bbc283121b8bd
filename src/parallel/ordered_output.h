// The pattern file of a run mined in pieces by several workers: the bytes
// of the pieces reach the file in the order one miner would have written
// them. The piece at the head of that order writes straight to the file.
// Every other piece keeps its finished bytes in memory while all that is
// held stays within a bound, and beyond it in a spill file of its worker.
// A spill file has no name (O_TMPFILE) where the file system allows, and
// is unlinked as soon as it is made elsewhere, so that no end of the run,
// however abrupt, leaves it behind.
#ifndef DAZIZER_PARALLEL_ORDERED_OUTPUT_H_
#define DAZIZER_PARALLEL_ORDERED_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// The bytes of one piece of work, in a list in output order.
struct OutputChunk {
  OutputChunk* next = nullptr;
  bool done = false;     // the piece has handed over its last bytes
  char* held = nullptr;  // finished bytes kept in memory
  int64_t held_len = 0;
  // Bytes in the spill file of `spill_worker`, from `spill_offset`.
  int32_t spill_worker = -1;
  int64_t spill_offset = 0;
  int64_t spill_len = 0;
  // Bytes written to the file before the chunk's, set when it becomes the
  // head.
  int64_t start = 0;
};

struct SpillFile {
  int fd = -1;
  int64_t size = 0;
};

struct OrderedOutput {
  std::mutex lock;  // the list, the held bytes and the pattern file
  FILE* file = nullptr;
  OutputChunk* head = nullptr;  // the first chunk not yet written out
  SpillFile* spills = nullptr;  // one per worker
  int32_t num_workers = 0;
  // The spill directory + "/.dazizer-spill-XXXXXX", made once at the
  // start: a spill is opened with the lock held, where nothing may throw
  // (a failed allocation of a std::string would leave the lock held).
  char* spill_template = nullptr;
  int64_t spill_template_len = 0;
  int spill_errno = 0;  // why the first spill that failed did, or 0
  int64_t held_bytes = 0;
  int64_t held_bound = 0;
  char* copy_buffer = nullptr;  // spilled bytes on their way to the file
  // The file keeps no bytes (the null device): the order does not matter,
  // and every piece writes its bytes as they come.
  bool any_order = false;
  bool failed = false;  // a write or a spill failed
  int64_t written = 0;  // bytes handed to the file
};

// The bytes a run may hold in memory for pieces waiting on earlier ones.
inline constexpr int64_t kHeldBytesBound = int64_t{64} << 20;

// Sets up `output` for `num_workers` workers writing to `file` (everything
// written before the pieces already in it) from `first`; spill files go to
// `spill_dir`. False when memory has run out.
bool StartOrderedOutput(OrderedOutput& output, FILE* file, OutputChunk* first,
                        int32_t num_workers, const std::string& spill_dir,
                        int64_t held_bound);
// Closes the spill files and frees what the output holds; false when any
// write failed or a chunk was never written out.
bool FinishOrderedOutput(OrderedOutput& output);

// Links `count` chunks after `after`, in order.
void InsertChunks(OrderedOutput& output, OutputChunk* after,
                  OutputChunk* chunks, int32_t count);

// Bytes of the running piece of `chunk`, mined by `worker`. False once the
// output has failed.
bool WriteChunkBytes(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
                     const char* bytes, int64_t length);
// The piece of `chunk` has ended with these bytes: they, and every finished
// chunk after it, are written out once the chunks before it are. False
// once the output has failed.
bool FinishChunk(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
                 const char* bytes, int64_t length);

#endif  // DAZIZER_PARALLEL_ORDERED_OUTPUT_H_
