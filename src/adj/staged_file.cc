#include "adj/staged_file.h"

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
char pending[kMaxPendingFiles][PATH_MAX + 32];

void RemovePendingAndDie(int signal_number) {
  for (char* path : pending) {
    if (path[0] != '\0') {
      unlink(path);
    }
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallHandlers() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// A free slot for `path`; false when there is none or it does not fit.
bool AddPending(const std::string& path) {
  if (path.size() >= sizeof pending[0]) {
    return false;
  }
  for (char* slot : pending) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      return true;
    }
  }
  return false;
}

void DropPending(const std::string& path) {
  for (char* slot : pending) {
    if (path == slot) {
      slot[0] = '\0';
    }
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

bool OpenStagedFile(const std::string& path, StagedFile* staged) {
  *staged = StagedFile{};
  if (path == "-") {
    staged->in_place = true;
    staged->to_stdout = true;
    staged->final_path = path;
    staged->write_path = path;
    staged->file = stdout;
    return true;
  }
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode)) {
    // A device, a FIFO or whatever else: written in place, as asked.
    staged->in_place = true;
    staged->final_path = path;
    staged->write_path = path;
    staged->file = std::fopen(path.c_str(), "w");
    return staged->file != nullptr;
  }
  staged->final_path = exists ? FinalTarget(path) : path;
  std::string temp = DirectoryOf(staged->final_path) + "/.dazizer-adj-XXXXXX";
  if (temp.size() >= sizeof pending[0]) {
    return false;
  }
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    return false;
  }
  // The permissions a plain create would give: the earlier file's, or the
  // default of a new file under the umask.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  staged->file = fdopen(fd, "w");
  if (staged->file == nullptr || !AddPending(temp)) {
    if (staged->file != nullptr) {
      std::fclose(staged->file);
      staged->file = nullptr;
    } else {
      close(fd);
    }
    unlink(temp.c_str());
    return false;
  }
  InstallHandlers();
  staged->write_path = temp;
  return true;
}

bool CloseStagedFile(StagedFile* staged) {
  if (staged->file == nullptr) {
    return false;
  }
  bool written = std::fflush(staged->file) == 0 && !std::ferror(staged->file);
  if (!staged->to_stdout) {
    written = std::fclose(staged->file) == 0 && written;
  }
  staged->file = nullptr;
  return written;
}

bool CommitStagedFile(StagedFile* staged) {
  if (staged->in_place) {
    return true;
  }
  const bool renamed =
      rename(staged->write_path.c_str(), staged->final_path.c_str()) == 0;
  if (!renamed) {
    unlink(staged->write_path.c_str());
  }
  DropPending(staged->write_path);
  staged->write_path.clear();
  return renamed;
}

void AbandonStagedFile(StagedFile* staged) {
  if (staged->file != nullptr) {
    CloseStagedFile(staged);
  }
  if (!staged->in_place && !staged->write_path.empty()) {
    unlink(staged->write_path.c_str());
    DropPending(staged->write_path);
  }
  staged->write_path.clear();
}

bool NameSameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && SameFile(sa, sb);
  }
  struct stat da;
  struct stat db;
  return BaseNameOf(a) == BaseNameOf(b) &&
         stat(DirectoryOf(a).c_str(), &da) == 0 &&
         stat(DirectoryOf(b).c_str(), &db) == 0 && SameFile(da, db);
}
