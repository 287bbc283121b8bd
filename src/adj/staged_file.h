// An output file of dazizer-adj, written whole or not at all: the bytes go
// to a temporary file beside it, renamed over the final name only when
// everything has been written, so that a failed or interrupted run never
// leaves a half file under that name (and an earlier file stays as it
// was). A device, a FIFO, or "-" (standard output) is written in place.
// A symbolic link to a regular file stays a link, its target replaced.
#ifndef DAZIZER_ADJ_STAGED_FILE_H_
#define DAZIZER_ADJ_STAGED_FILE_H_

#include <cstdio>
#include <string>

struct StagedFile {
  std::string final_path;  // where the bytes end up (a link's target)
  std::string write_path;  // the temporary file, or final_path in place
  bool in_place = false;
  bool to_stdout = false;
  FILE* file = nullptr;  // open between OpenStagedFile and CloseStagedFile
};

// At most this many staged files are pending at once: the signal handlers
// keep their temporary names in fixed buffers.
inline constexpr int kMaxPendingFiles = 2;

// Opens the stream for `path`; false when nothing can be written there.
// Installs the handlers that remove pending temporary files when SIGINT,
// SIGTERM or SIGHUP end the process.
bool OpenStagedFile(const std::string& path, StagedFile* staged);
// Flushes and closes the stream; false when a write failed.
bool CloseStagedFile(StagedFile* staged);
// Renames the temporary file over the final name; false when that fails
// (the temporary file is then removed).
bool CommitStagedFile(StagedFile* staged);
// Closes the stream if open and removes the temporary file, if any.
void AbandonStagedFile(StagedFile* staged);

// Both paths name one file: the same existing file under any names, or
// one name not taken yet in the same directory.
bool NameSameFile(const std::string& a, const std::string& b);

#endif  // DAZIZER_ADJ_STAGED_FILE_H_
