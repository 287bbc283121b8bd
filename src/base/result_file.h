// A result file (the pattern file, the converter's adjacency and map files)
// is written whole or not at all: the program writes a temporary file
// beside it and renames it over the final name only when the run has
// succeeded, so a failed or interrupted run leaves an earlier
// result as it was. Only regular files (and names not taken yet) are
// replaced this way; a device, a FIFO or a link to one (/dev/null, a pipe)
// is written in place, and nothing is ever renamed over it. A symbolic
// link to a regular file stays a link, its target replaced.
#ifndef DAZIZER_BASE_RESULT_FILE_H_
#define DAZIZER_BASE_RESULT_FILE_H_

#include <string>

// Result files pending at once: the signal handlers keep their temporary
// names in fixed buffers.
inline constexpr int kMaxPendingResults = 2;

struct ResultFile {
  std::string final_path;  // where the result goes (a link's target)
  std::string write_path;  // where the run writes: the temporary file, or
                           // the final path itself when written in place
  bool in_place = false;
};

// Prepares the result for the file `path`; false when no file can be
// written there, or kMaxPendingResults are pending already. Installs the
// handlers that remove the temporary file when SIGINT, SIGTERM or SIGHUP end
// the process (a closed pipe, with SIGPIPE ignored, is a failed write and ends
// the run as one).
bool StartResultFile(const std::string& path, ResultFile* result);
// Renames the temporary file over the final name; false when that fails,
// or when the environment sets kFailCommitVariable (a test's injection
// point), and then the temporary file is removed.
bool CommitResultFile(ResultFile* result);
inline constexpr char kFailCommitVariable[] = "DAZIZER_TEST_FAIL_COMMIT";
// Removes the temporary file, if any.
void AbandonResultFile(ResultFile* result);

#endif  // DAZIZER_BASE_RESULT_FILE_H_
