// One pass over the bytes, a read buffer and a small state per line: no
// line buffer, so a line of any length costs nothing, and only the edges
// take memory (the array at most doubles past what the file holds).
#include "adj/edge_list_reader.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

namespace {

constexpr int64_t kMaxId = std::numeric_limits<int32_t>::max();
constexpr size_t kReadBufferBytes = size_t{1} << 18;
constexpr int64_t kInitialEdges = 256;
constexpr unsigned char kByteOrderMark[3] = {0xef, 0xbb, 0xbf};

enum class LineState : uint8_t {
  kStart,    // blanks, tabs and carriage returns so far
  kFields,   // taking the first two numbers
  kComment,  // skipped to its end
  kRest,     // the edge is taken; the rest of the line is ignored
};

struct LineParse {
  LineState state = LineState::kStart;
  bool second = false;  // the first number is taken, in `first`
  bool in_number = false;
  int64_t value = 0;
  int32_t first = 0;
};

bool AppendEdge(EdgeList* list, int32_t first, int32_t second) {
  if (list->count == list->capacity) {
    const int64_t capacity =
        list->capacity == 0 ? kInitialEdges : 2 * list->capacity;
    if (static_cast<uint64_t>(capacity) >
        std::numeric_limits<size_t>::max() / sizeof(Edge)) {
      return false;
    }
    auto* grown = static_cast<Edge*>(std::realloc(
        list->edges, static_cast<size_t>(capacity) * sizeof(Edge)));
    if (grown == nullptr) {
      return false;
    }
    list->edges = grown;
    list->capacity = capacity;
  }
  list->edges[list->count++] = Edge{first, second};
  return true;
}

// Takes the number just ended; false when memory has run out.
bool TakeNumber(EdgeList* list, LineParse* line) {
  const auto value = static_cast<int32_t>(line->value);
  line->value = 0;
  line->in_number = false;
  if (!line->second) {
    line->first = value;
    line->second = true;
    return true;
  }
  line->state = LineState::kRest;
  return AppendEdge(list, line->first, value);
}

// The end of a line (its line feed, or the end of the data).
EdgeReadError EndLine(EdgeList* list, LineParse* line) {
  EdgeReadError error = EdgeReadError::kNone;
  if (line->state == LineState::kFields) {
    if (line->in_number && !TakeNumber(list, line)) {
      error = EdgeReadError::kOutOfMemory;
    } else if (line->state == LineState::kFields) {
      error = EdgeReadError::kTooFewNumbers;
    }
  }
  *line = LineParse{};
  return error;
}

}  // namespace

EdgeReadResult ReadEdgeList(FILE* file, EdgeList* list) {
  EdgeReadResult result;
  result.line = 1;
  auto* buffer = static_cast<unsigned char*>(std::malloc(kReadBufferBytes));
  if (buffer == nullptr) {
    result.error = EdgeReadError::kOutOfMemory;
    return result;
  }
  LineParse line;
  int mark_bytes = 0;  // bytes of the byte order mark matched; 3: done
  for (;;) {
    const size_t got = std::fread(buffer, 1, kReadBufferBytes, file);
    if (got == 0) {
      if (std::ferror(file) != 0) {
        result.error = EdgeReadError::kReadFailed;
      } else {
        result.error = EndLine(list, &line);
      }
      break;
    }
    for (size_t at = 0; at < got; ++at) {
      const unsigned byte = buffer[at];
      if (mark_bytes < 3) [[unlikely]] {
        if (byte == kByteOrderMark[mark_bytes]) {
          ++mark_bytes;
          continue;
        }
        // A partial mark is bytes of the first line like any other.
        if (mark_bytes > 0) {
          line.state = LineState::kFields;
        }
        mark_bytes = 3;
      }
      if (byte == '\n') {
        result.error = EndLine(list, &line);
        if (result.error != EdgeReadError::kNone) {
          break;
        }
        ++result.line;
        continue;
      }
      if (line.state == LineState::kStart) {
        if (byte == ' ' || byte == '\t' || byte == '\r') {
          continue;
        }
        if (byte == '#' || byte == '%') {
          line.state = LineState::kComment;
          continue;
        }
        line.state = LineState::kFields;
      }
      if (line.state != LineState::kFields) {
        continue;
      }
      const unsigned digit = byte - '0';
      if (digit < 10) {
        // Checked per digit, so the value never passes 10 * 2^31 in int64.
        line.value = line.value * 10 + digit;
        line.in_number = true;
        if (line.value > kMaxId) {
          result.error = EdgeReadError::kNumberTooLarge;
          break;
        }
      } else if (line.in_number && !TakeNumber(list, &line)) {
        result.error = EdgeReadError::kOutOfMemory;
        break;
      }
    }
    if (result.error != EdgeReadError::kNone) {
      break;
    }
  }
  std::free(buffer);
  return result;
}

void FreeEdgeList(EdgeList* list) {
  std::free(list->edges);
  *list = EdgeList{};
}
