// Runs the built dazizer binary as a separate process in a directory of its
// own, for end-to-end tests.
#ifndef DAZIZER_TESTS_SUPPORT_BINARY_RUN_H_
#define DAZIZER_TESTS_SUPPORT_BINARY_RUN_H_

#include <string>
#include <vector>

struct BinaryRun {
  int exit_status;  // 0..255 as the shell sees it; -1 shows as 255
  std::string stdout_text;
};

// A fresh, empty directory under the system's temporary directory, removed
// with its contents when the object goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path;
  std::string File(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; `exists`, when given, tells whether it could be read.
std::string ReadFile(const std::string& path, bool* exists = nullptr);
bool FileExists(const std::string& path);

// The names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

// The name of a test case of a data shape at two thresholds:
// "dense_sup2_size1".
std::string ThresholdsCaseName(const std::string& shape, int nmin_sup,
                               int nmin_size);

// Runs dazizer with `args` (argument 0 excluded) in `working_dir`; with
// `address_space_limit` above 0, the process may map at most that many
// bytes.
BinaryRun RunDazizer(const std::string& working_dir,
                     const std::vector<std::string>& args,
                     long long address_space_limit = 0);

// `binary` and `args` as execv takes them: the pointers point into
// `storage`, which must outlive them.
std::vector<char*> ExecArgv(const std::string& binary,
                            const std::vector<std::string>& args,
                            std::vector<std::string>* storage);

struct ProgramRun {
  int exit_status;  // 0..255 as the shell sees it; -1000 when signalled
  std::string stdout_text;
  std::string stderr_text;
};

// Runs `binary` with `args` (argument 0 excluded) in `working_dir`, with
// `stdin_bytes` as its standard input, and keeps both of its outputs.
ProgramRun RunProgram(const std::string& binary, const std::string& working_dir,
                      const std::vector<std::string>& args,
                      const std::string& stdin_bytes = "");

// The counts of the last summary line in `working_dir`: everything but the
// times and the memory figures.
std::string SummaryCounts(const std::string& working_dir);

// The worker counts every run of the oracle tests is repeated with: a few,
// and more workers than the random data has top-level branches.
inline const std::vector<int> kWorkerCounts = {3, 40};

// Runs `args` again in `working_dir` with each of `workers` workers (`-j
// N`) and says how each run differs from `single`, the run of one worker:
// its exit status, standard output, the counts of its summary line, and
// the bytes of `pattern_file` when one is named. Empty when all agree.
std::string CompareWithWorkers(const std::string& working_dir,
                               const std::vector<std::string>& args,
                               const BinaryRun& single,
                               const std::string& pattern_file,
                               const std::vector<int>& workers);

#endif  // DAZIZER_TESTS_SUPPORT_BINARY_RUN_H_
