// The outcome of an operation that can fail: empty `message` means success.
// Failures carry the exact message the command line prints, so only it
// turns them into output and an exit status.
#ifndef DAZIZER_BASE_STATUS_H_
#define DAZIZER_BASE_STATUS_H_

#include <string>

struct Status {
  std::string message;  // what the program prints for this failure

  bool ok() const { return message.empty(); }
};

inline Status OkStatus() { return Status{}; }
inline Status Failure(std::string message) {
  return Status{std::move(message)};
}

inline constexpr char kOutOfMemoryMessage[] = "Error: out of memory";

#endif  // DAZIZER_BASE_STATUS_H_
