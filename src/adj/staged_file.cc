/*
 * Writes an output through a temporary file that is put in place at the end, or directly when it
 * is standard output, a device or a FIFO. The calls go open, write to the stream, close, then
 * commit or abandon, with StagedFile carrying the state between them. NameSameFile stands apart
 * and compares two paths.
 */
#include "adj/staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_paths.h"

bool OpenStagedFile(const std::string& path, StagedFile* staged) {
  *staged = StagedFile{};
  if (path == "-") {
    staged->to_stdout = true;
    staged->result.in_place = true;
    staged->file = stdout;
    return true;
  }
  if (!StartResultFile(path, &staged->result)) {
    return false;
  }
  if (staged->result.in_place) {
    // A device or a FIFO, written as named.
    staged->file = std::fopen(staged->result.write_path.c_str(), "w");
    return staged->file != nullptr;
  }
  // Through the descriptor that made the file: its name is never opened
  // again.
  const int fd = TakeWriteFd(staged->result);
  staged->file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (staged->file == nullptr) {
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (fd >= 0) {
      close(fd);
    }
    AbandonResultFile(&staged->result);
    return false;
  }
  return true;
}

bool CloseStagedFile(StagedFile* staged) {
  if (staged->file == nullptr) {
    return false;
  }
  bool written = std::fflush(staged->file) == 0 && !std::ferror(staged->file);
  if (!staged->to_stdout) {
    // fclose stands first so that it runs after a failed flush too.
    written = std::fclose(staged->file) == 0 && written;
  }
  staged->file = nullptr;
  return written;
}

bool CommitStagedFile(StagedFile* staged) {
  const bool renamed = CommitResultFile(&staged->result);
  staged->result.write_path.clear();
  return renamed;
}

void AbandonStagedFile(StagedFile* staged) {
  if (staged->file != nullptr) {
    CloseStagedFile(staged);
  }
  AbandonResultFile(&staged->result);
  staged->result.write_path.clear();
}

bool NameSameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  // If just one exists, they differ. If neither does, directory and base name decide, so two names
  // for a file yet to be created still match.
  if (a_exists || b_exists) {
    return a_exists && b_exists && SameFile(sa, sb);
  }
  struct stat da;
  struct stat db;
  return BaseNameOf(a) == BaseNameOf(b) &&
         stat(DirectoryOf(a).c_str(), &da) == 0 &&
         stat(DirectoryOf(b).c_str(), &db) == 0 && SameFile(da, db);
}
