// Built with exceptions, to tell what ended the process: see
// library_failure.h.
#include "run/library_failure.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "base/result_file.h"
#include "base/status.h"

namespace {

void WriteLine(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, left);
    if (written <= 0) {
      return;
    }
    text += written;
    left -= static_cast<size_t>(written);
  }
}

// Any thread may end here while others run: nothing that takes a lock
// (stdio, malloc) is safe, so the line is written as it stands.
[[noreturn]] void EndAsError() {
  // Threads that fail at once: the first tells, the others wait for its end.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) {
      pause();
    }
  }
  RemovePendingResultFiles();
  const char* what = nullptr;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      what = nullptr;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown failure";
    }
  }
  if (what == nullptr) {
    WriteLine(kOutOfMemoryMessage);
  } else {
    WriteLine("Error: cannot run the workers: ");
    WriteLine(what);
  }
  WriteLine("\n");
  _exit(255);
}

}  // namespace

void EndUncaughtFailuresAsErrors() { std::set_terminate(EndAsError); }
