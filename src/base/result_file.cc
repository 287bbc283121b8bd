#include "base/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file_paths.h"

namespace {

// The temporary files not yet renamed or removed, for the signal handlers:
// fixed buffers, as a handler may not allocate.
char pending[kMaxPendingResults][PATH_MAX + 32];

void (*ending_hook)() = nullptr;

void RemovePendingAndDie(int signal_number) {
  RemovePendingResultFiles();
  if (ending_hook != nullptr) {
    ending_hook();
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

// Every signal whose default ends the process and that a user or a batch
// system sends to end a run (SIGKILL cannot be caught: only an unnamed
// file survives it without a trace). SIGABRT is here for the abort of a
// library; SIGPIPE is ignored by the command line, and SIGXFSZ too: a file
// grown beyond the size limit is a failed write.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGPWR,  SIGABRT};

// Held back while a temporary file is named and recorded: a signal in
// between would end the run with the file left behind.
void HoldEndingSignals(sigset_t* before) {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kEndingSignals) {
    sigaddset(&held, signal_number);
  }
  sigprocmask(SIG_BLOCK, &held, before);
}

// The permissions a plain create would give: the earlier file's, or the
// default of a new file under the umask.
void GiveModeOf(int fd, bool exists, const struct stat& target) {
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
}

// Links of an unnamed file are made through /proc/self/fd, which any user
// may follow to a descriptor of their own; without /proc, only a process
// allowed to read any file can link a descriptor directly.
bool CanLinkUnnamed() { return access("/proc/self/fd", X_OK) == 0; }

// A temporary file beside the final path without a name, open for writing;
// -1 when the file system has no such files.
int MakeUnnamedFile(const std::string& final_path) {
#ifdef O_TMPFILE
  if (!CanLinkUnnamed()) {
    return -1;
  }
  return open(DirectoryOf(final_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
              0600);
#else
  (void)final_path;
  return -1;
#endif
}

// A named temporary file beside the final path, open for writing and
// recorded for the handlers (with the ending signals held); -1 when it
// cannot be made.
int MakeNamedFile(const std::string& final_path, std::string* temp) {
  *temp = DirectoryOf(final_path) + "/.dazizer-XXXXXX";
  char* slot = FreeSlot();
  if (slot == nullptr || temp->size() >= sizeof pending[0]) {
    return -1;
  }
  sigset_t before;
  HoldEndingSignals(&before);
  const int fd = mkostemp(temp->data(), O_CLOEXEC);
  if (fd >= 0) {
    std::memcpy(slot, temp->c_str(), temp->size() + 1);
  }
  // A signal held meanwhile is taken now, and removes the file.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return fd;
}

// Gives the unnamed file a fresh name beside the final path, recorded for
// the handlers; false when it cannot be linked.
bool NameUnnamedFile(ResultFile* result) {
  char* slot = FreeSlot();
  if (slot == nullptr) {
    return false;
  }
  char from[64];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", result->fd);
  const std::string directory = DirectoryOf(result->final_path);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            (static_cast<unsigned long long>(getpid()) << 32);
  constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = directory + "/.dazizer-";
    for (int letter = 0; letter < 6; ++letter) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    if (name.size() >= sizeof pending[0]) {
      return false;
    }
    sigset_t before;
    HoldEndingSignals(&before);
    int linked =
        linkat(AT_FDCWD, from, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    if (linked != 0 && errno != EEXIST) {
      linked = linkat(result->fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    }
#endif
    if (linked == 0) {
      std::memcpy(slot, name.c_str(), name.size() + 1);
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (linked == 0) {
      result->write_path = name;
      return true;
    }
    if (error != EEXIST) {
      return false;
    }
  }
  return false;
}

// The temporary name still leads to the file written, not to what someone
// else put there since.
bool NameLeadsToFile(const ResultFile& result) {
  struct stat named;
  struct stat written;
  return lstat(result.write_path.c_str(), &named) == 0 &&
         fstat(result.fd, &written) == 0 && S_ISREG(named.st_mode) &&
         SameFile(named, written);
}

void CloseFd(ResultFile* result) {
  if (result->fd >= 0) {
    close(result->fd);
    result->fd = -1;
  }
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

void RemovePendingResultFiles() {
  for (const char* path : pending) {
    if (path[0] != '\0') {
      unlink(path);
    }
  }
}

void SetEndingHook(void (*hook)()) { ending_hook = hook; }

void InstallEndingHandlers() {
  for (int signal_number : kEndingSignals) {
    // A signal ignored by whoever started the run (nohup) stays ignored,
    // and one handled already (a profiler's, a sanitizer's) stays theirs.
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) == 0 &&
        action.sa_handler != SIG_DFL &&
        action.sa_handler != RemovePendingAndDie) {
      continue;
    }
    action = {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

bool StartResultFile(const std::string& path, ResultFile* result,
                     Staging staging) {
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
  InstallEndingHandlers();
  if (FreeSlot() == nullptr) {
    return false;
  }
  if (staging == Staging::kUnnamedWherePossible) {
    result->fd = MakeUnnamedFile(result->final_path);
  }
  if (result->fd < 0) {
    result->fd = MakeNamedFile(result->final_path, &result->write_path);
  }
  if (result->fd < 0) {
    result->write_path.clear();
    return false;
  }
  GiveModeOf(result->fd, exists, target);
  return true;
}

int TakeWriteFd(const ResultFile& result) {
  return result.fd < 0 ? -1 : fcntl(result.fd, F_DUPFD_CLOEXEC, 0);
}

bool CommitResultFile(ResultFile* result) {
  if (result->in_place) {
    return true;
  }
  if (result->fd < 0 ||
      (result->write_path.empty() && !NameUnnamedFile(result))) {
    CloseFd(result);
    return false;
  }
  // The tests' way to a failed commit in either program: no file system
  // at hand refuses a rename on demand.
  const bool renamed =
      std::getenv(kFailCommitVariable) == nullptr && NameLeadsToFile(*result) &&
      rename(result->write_path.c_str(), result->final_path.c_str()) == 0;
  if (!renamed) {
    unlink(result->write_path.c_str());
  }
  DropPending(result->write_path);
  CloseFd(result);
  return renamed;
}

void AbandonResultFile(ResultFile* result) {
  if (result->in_place) {
    return;
  }
  if (!result->write_path.empty()) {
    unlink(result->write_path.c_str());
    DropPending(result->write_path);
  }
  CloseFd(result);
}
