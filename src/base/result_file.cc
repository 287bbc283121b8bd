#include "base/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/file_paths.h"

namespace {

// The temporary files not yet renamed or removed, for the signal handlers:
// fixed buffers, as a handler may not allocate.
char pending[kMaxPendingResults][PATH_MAX + 32];

void RemovePendingAndDie(int signal_number) {
  for (const char* path : pending) {
    if (path[0] != '\0') {
      unlink(path);
    }
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A free slot; none when every one is taken.
char* FreeSlot() {
  for (char* slot : pending) {
    if (slot[0] == '\0') {
      return slot;
    }
  }
  return nullptr;
}

void DropPending(const std::string& path) {
  for (char* slot : pending) {
    if (path == slot) {
      slot[0] = '\0';
    }
  }
}

// SIGPIPE is ignored by the command line: a closed pipe fails a write.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void InstallHandlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// Held back while the temporary file is made and recorded: a signal in
// between would end the run with the file left behind.
void HoldEndingSignals(sigset_t* before) {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kEndingSignals) {
    sigaddset(&held, signal_number);
  }
  sigprocmask(SIG_BLOCK, &held, before);
}

// A temporary file beside the final path, with the permissions a plain
// create would give, recorded for the handlers; false when it cannot be
// made.
bool MakePendingFile(const std::string& final_path, bool exists,
                     const struct stat& target, std::string* temp) {
  *temp = DirectoryOf(final_path) + "/.dazizer-XXXXXX";
  char* slot = FreeSlot();
  if (slot == nullptr || temp->size() >= sizeof pending[0]) {
    return false;
  }
  const int fd = mkstemp(temp->data());
  if (fd < 0) {
    return false;
  }
  // The earlier file's permissions, or the default of a new file under the
  // umask.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
    if (fchown(fd, target.st_uid, target.st_gid) != 0) {
      // Only root may give a file away; the mode is kept all the same.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  close(fd);
  std::memcpy(slot, temp->c_str(), temp->size() + 1);
  return true;
}

// The file a path names after its symbolic links, or the path itself when
// it names nothing yet.
std::string FinalTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

}  // namespace

bool StartResultFile(const std::string& path, ResultFile* result) {
  *result = ResultFile{};
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode)) {
    // A device, a FIFO or whatever else: written in place, as asked.
    result->in_place = true;
    result->final_path = path;
    result->write_path = path;
    return true;
  }
  result->final_path = exists ? FinalTarget(path) : path;
  sigset_t before;
  HoldEndingSignals(&before);
  InstallHandlers();
  std::string temp;
  const bool made = MakePendingFile(result->final_path, exists, target, &temp);
  // A signal held meanwhile is taken now, and removes the file.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!made) {
    return false;
  }
  result->write_path = temp;
  return true;
}

bool CommitResultFile(ResultFile* result) {
  if (result->in_place) {
    return true;
  }
  // The tests' way to a failed commit in either program: no file system
  // at hand refuses a rename on demand.
  const bool renamed =
      std::getenv(kFailCommitVariable) == nullptr &&
      rename(result->write_path.c_str(), result->final_path.c_str()) == 0;
  if (!renamed) {
    unlink(result->write_path.c_str());
  }
  DropPending(result->write_path);
  return renamed;
}

void AbandonResultFile(ResultFile* result) {
  if (!result->in_place && !result->write_path.empty()) {
    unlink(result->write_path.c_str());
    DropPending(result->write_path);
  }
}
