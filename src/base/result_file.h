// A result file (the pattern file, the converter's adjacency and map files)
// is written whole or not at all: the program writes a temporary file
// beside it and puts it in place of the final name only when the run has
// succeeded, so a failed or interrupted run leaves an earlier result as it
// was. Only regular files (and names not taken yet) are replaced this way;
// a device, a FIFO or a link to one (/dev/null, a pipe) is written in
// place, and nothing is ever renamed over it. A symbolic link to a regular
// file stays a link, its target replaced.
//
// The temporary file is written through the descriptor that made it, never
// opened again by name: in a directory others may write, the name could
// meanwhile lead elsewhere. Where the file system allows, it has no name at
// all until the commit (O_TMPFILE), so that no end of the process, not even
// SIGKILL, leaves it behind; elsewhere it is named `.dazizer-XXXXXX`, and
// the handlers of the usual ending signals remove it.
#ifndef DAZIZER_BASE_RESULT_FILE_H_
#define DAZIZER_BASE_RESULT_FILE_H_

#include <string>

// Result files pending at once: the signal handlers keep their temporary
// names in fixed buffers.
inline constexpr int kMaxPendingResults = 2;

struct ResultFile {
  std::string final_path;  // where the result goes (a link's target)
  // The temporary file's name, empty while it has none; the final path
  // itself when written in place.
  std::string write_path;
  // Open for writing the temporary file, from start to commit or abandon;
  // -1 when written in place. The writer takes a duplicate (TakeWriteFd).
  int fd = -1;
  bool in_place = false;
};

enum class Staging { kUnnamedWherePossible, kNamed };

// Prepares the result for the file `path`; false when no file can be
// written there, or kMaxPendingResults are pending already. Installs the
// handlers of the ending signals (see InstallEndingHandlers). kNamed, for
// tests, always gives the temporary file a name.
bool StartResultFile(const std::string& path, ResultFile* result,
                     Staging staging = Staging::kUnnamedWherePossible);
// A descriptor of the temporary file of its own, for a stream to own and
// close; -1 when written in place, or none can be made.
int TakeWriteFd(const ResultFile& result);
// Puts the temporary file in place of the final name; false when that
// fails, when its name no longer leads to the file written, or when the
// environment sets kFailCommitVariable (a test's injection point); the
// temporary file is then removed.
bool CommitResultFile(ResultFile* result);
inline constexpr char kFailCommitVariable[] = "DAZIZER_TEST_FAIL_COMMIT";
// Removes the temporary file, if any.
void AbandonResultFile(ResultFile* result);

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and the
// other signals whose default is to end the process remove the pending
// temporary files and call `hook` (when set: async-signal-safe) before the
// process ends of the signal. SIGPIPE is not among them: the command line
// ignores it, so a closed pipe is a failed write and ends the run as one.
void InstallEndingHandlers();
void SetEndingHook(void (*hook)());
// Removes the pending temporary files; async-signal-safe, for a process
// that ends abruptly.
void RemovePendingResultFiles();

#endif  // DAZIZER_BASE_RESULT_FILE_H_
