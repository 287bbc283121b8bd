#include "parallel/ordered_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kCopyBytes = 1 << 20;
constexpr char kSpillName[] = "/.dazizer-spill-XXXXXX";
constexpr int64_t kSpillNameLength = sizeof kSpillName - 1;

bool WriteAll(int fd, const char* bytes, int64_t length, int64_t offset) {
  while (length > 0) {
    const ssize_t written =
        pwrite(fd, bytes, static_cast<size_t>(length), offset);
    if (written <= 0) {
      if (written == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    bytes += written;
    length -= written;
    offset += written;
  }
  return true;
}

// A spill file of the worker's own, made on its first use without a name
// where the file system allows (O_TMPFILE), else unlinked at once: it lives
// as long as its descriptor, and no end of the process leaves it behind.
bool OpenSpill(const OrderedOutput& output, SpillFile& spill) {
  if (spill.fd >= 0) {
    return true;
  }
  char path[PATH_MAX + 32];
  if (output.spill_template_len >= static_cast<int64_t>(sizeof path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path, output.spill_template,
              static_cast<size_t>(output.spill_template_len) + 1);
#ifdef O_TMPFILE
  path[output.spill_template_len - kSpillNameLength] = '\0';
  spill.fd = open(path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spill.fd >= 0) {
    return true;
  }
  path[output.spill_template_len - kSpillNameLength] = '/';
#endif
  spill.fd = mkostemp(path, O_CLOEXEC);
  if (spill.fd < 0) {
    return false;
  }
  unlink(path);
  return true;
}

// The first failed spill's reason, for the message that names the spill
// directory: spills of several workers may fail at once.
void RecordSpillError(OrderedOutput& output, int error) {
  int expected = 0;
  __atomic_compare_exchange_n(&output.spill_errno, &expected,
                              error != 0 ? error : EIO, false, __ATOMIC_RELAXED,
                              __ATOMIC_RELAXED);
}

// Appends to the worker's spill file as bytes of `chunk`, whose spilled
// bytes are all the last of that file.
bool Spill(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
           const char* bytes, int64_t length) {
  SpillFile& spill = output.spills[worker];
  if (!OpenSpill(output, spill) ||
      !WriteAll(spill.fd, bytes, length, spill.size)) {
    RecordSpillError(output, errno);
    return false;
  }
  if (chunk->spill_worker < 0) {
    chunk->spill_worker = worker;
    chunk->spill_offset = spill.size;
  }
  chunk->spill_len += length;
  spill.size += length;
  return true;
}

// With the lock held.
bool ToFile(OrderedOutput& output, const char* bytes, int64_t length) {
  if (length > 0 && std::fwrite(bytes, 1, static_cast<size_t>(length),
                                output.file) != static_cast<size_t>(length)) {
    output.failed = true;
  }
  output.written += length;
  return !output.failed;
}

// Writes out the spilled bytes of the head chunk; with the lock held.
bool SpilledToFile(OrderedOutput& output, OutputChunk* chunk) {
  if (chunk->spill_len == 0) {
    return !output.failed;
  }
  const int fd = output.spills[chunk->spill_worker].fd;
  int64_t offset = chunk->spill_offset;
  int64_t left = chunk->spill_len;
  while (left > 0 && !output.failed) {
    const ssize_t got =
        pread(fd, output.copy_buffer,
              static_cast<size_t>(std::min(left, kCopyBytes)), offset);
    if (got <= 0) {
      output.failed = true;
      break;
    }
    ToFile(output, output.copy_buffer, got);
    offset += got;
    left -= got;
  }
  chunk->spill_len = 0;
  return !output.failed;
}

// The head chunk is finished: it and every finished chunk after it go to
// the file; with the lock held.
void AdvanceHead(OrderedOutput& output) {
  while (output.head != nullptr && output.head->done) {
    OutputChunk* chunk = output.head;
    SpilledToFile(output, chunk);
    ToFile(output, chunk->held, chunk->held_len);
    std::free(chunk->held);
    output.held_bytes -= chunk->held_len;
    chunk->held = nullptr;
    chunk->held_len = 0;
    output.head = chunk->next;
    if (output.head != nullptr) {
      output.head->start = output.written;
    }
  }
}

}  // namespace

bool StartOrderedOutput(OrderedOutput& output, FILE* file, OutputChunk* first,
                        int32_t num_workers, const std::string& spill_dir,
                        int64_t held_bound) {
  output.file = file;
  output.head = first;
  if (first != nullptr) {
    first->start = 0;
  }
  output.num_workers = num_workers;
  output.held_bound = held_bound;
  output.spills = static_cast<SpillFile*>(
      std::malloc(static_cast<size_t>(num_workers) * sizeof(SpillFile)));
  // Filled at once: a finish after a later allocation failed closes only
  // the descriptors that were opened, none of uninitialised memory.
  if (output.spills != nullptr) {
    std::fill(output.spills, output.spills + num_workers, SpillFile{});
  }
  output.copy_buffer = static_cast<char*>(std::malloc(kCopyBytes));
  output.spill_template_len =
      static_cast<int64_t>(spill_dir.size()) + kSpillNameLength;
  output.spill_template = static_cast<char*>(
      std::malloc(static_cast<size_t>(output.spill_template_len) + 1));
  if (output.spills == nullptr || output.copy_buffer == nullptr ||
      output.spill_template == nullptr) {
    // The caller fills the chunks only once the output is ready: the
    // finish must not walk a list of chunks never made.
    output.head = nullptr;
    return false;
  }
  std::memcpy(output.spill_template, spill_dir.data(), spill_dir.size());
  std::memcpy(output.spill_template + spill_dir.size(), kSpillName,
              sizeof kSpillName);
  return true;
}

bool FinishOrderedOutput(OrderedOutput& output) {
  const bool complete = output.head == nullptr;
  if (output.spills != nullptr) {
    for (int32_t w = 0; w < output.num_workers; ++w) {
      if (output.spills[w].fd >= 0) {
        close(output.spills[w].fd);
      }
    }
  }
  // Chunks of a run that stopped early may still hold bytes.
  for (OutputChunk* chunk = output.head; chunk != nullptr;
       chunk = chunk->next) {
    std::free(chunk->held);
    chunk->held = nullptr;
  }
  std::free(output.spills);
  std::free(output.copy_buffer);
  std::free(output.spill_template);
  output.spills = nullptr;
  output.copy_buffer = nullptr;
  output.spill_template = nullptr;
  return complete && !output.failed;
}

void InsertChunks(OrderedOutput& output, OutputChunk* after,
                  OutputChunk* chunks, int32_t count) {
  if (count == 0) {
    return;
  }
  for (int32_t c = 0; c + 1 < count; ++c) {
    chunks[c].next = &chunks[c + 1];
  }
  const std::lock_guard<std::mutex> guard(output.lock);
  chunks[count - 1].next = after->next;
  after->next = &chunks[0];
}

bool WriteChunkBytes(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
                     const char* bytes, int64_t length) {
  {
    const std::lock_guard<std::mutex> guard(output.lock);
    if (output.failed) {
      return false;
    }
    if (output.head == chunk || output.any_order) {
      return SpilledToFile(output, chunk) && ToFile(output, bytes, length);
    }
  }
  // Not the head: only this worker touches the chunk until it is done, and
  // the head never moves past a chunk that is not done.
  if (!Spill(output, chunk, worker, bytes, length)) {
    const std::lock_guard<std::mutex> guard(output.lock);
    output.failed = true;
    return false;
  }
  return true;
}

bool FinishChunk(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
                 const char* bytes, int64_t length) {
  const std::lock_guard<std::mutex> guard(output.lock);
  if (output.failed) {
    return false;
  }
  if (output.head == chunk || output.any_order) {
    SpilledToFile(output, chunk);
    ToFile(output, bytes, length);
  } else if (length > 0 && output.held_bytes + length <= output.held_bound &&
             (chunk->held = static_cast<char*>(
                  std::malloc(static_cast<size_t>(length)))) != nullptr) {
    std::memcpy(chunk->held, bytes, static_cast<size_t>(length));
    chunk->held_len = length;
    output.held_bytes += length;
  } else if (length > 0 && !Spill(output, chunk, worker, bytes, length)) {
    output.failed = true;
  }
  chunk->done = true;
  AdvanceHead(output);
  return !output.failed;
}
