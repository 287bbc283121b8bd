// An output file of dazizer-adj, open for writing: a result file (written
// whole or not at all, see base/result_file.h), or "-", standard output,
// written in place.
#ifndef DAZIZER_ADJ_STAGED_FILE_H_
#define DAZIZER_ADJ_STAGED_FILE_H_

#include <cstdio>
#include <string>

#include "base/result_file.h"

struct StagedFile {
  ResultFile result;
  bool to_stdout = false;
  FILE* file = nullptr;  // open between OpenStagedFile and CloseStagedFile
};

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
