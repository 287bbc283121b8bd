/*
 * Runs a binary in a scratch directory and collects what it leaves behind: exit status, output and
 * files. ExecArgv builds the argument array before the fork, the child changes to the working
 * directory and execs, and the parent gathers the output through a pipe in RunDazizer or through
 * files in RunProgram. SummaryCounts reduces the newest summary line to its parts that do not
 * depend on timing. CompareWithWorkers builds on both, and must be called while the files of the
 * single-worker run are still in the working directory.
 */
#include "support/binary_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "dazizer-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string; only `exists` tells it apart from an
// empty file.
std::string ReadFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) {
    *exists = static_cast<bool>(in);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The returned pointers refer to the strings in `storage`, which must outlive the array and stay
// unmodified until the exec. The closing null is the end mark execv requires.
std::vector<char*> ExecArgv(const std::string& binary,
                            const std::vector<std::string>& args,
                            std::vector<std::string>* storage) {
  *storage = {binary};
  storage->insert(storage->end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage->size() + 1);
  for (std::string& arg : *storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  return argv;
}

BinaryRun RunDazizer(const std::string& working_dir,
                     const std::vector<std::string>& args,
                     long long address_space_limit) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_strings;
  std::vector<char*> argv = ExecArgv(DAZIZER_BINARY, args, &argv_strings);

  pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // Set in the child, the limit leaves the test process alone and survives the exec. Zero or a
    // negative value sets no limit.
    if (address_space_limit > 0) {
      const rlim_t limit = static_cast<rlim_t>(address_space_limit);
      struct rlimit bounds = {limit, limit};
      if (setrlimit(RLIMIT_AS, &bounds) != 0) {
        _exit(127);
      }
    }
    if (chdir(working_dir.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this write end open, the read loop below would never see end of file.
  close(out_pipe[1]);
  BinaryRun run{-1, ""};
  char chunk[65536];
  ssize_t got;
  // Draining comes before waitpid: a child with more output than the pipe holds blocks until
  // someone reads, so waiting first could hang both.
  while ((got = read(out_pipe[0], chunk, sizeof chunk)) > 0) {
    run.stdout_text.append(chunk, static_cast<size_t>(got));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // -1000 lies outside 0..255, so a child ended by a signal cannot be mistaken for one that
  // exited.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  return run;
}

ProgramRun RunProgram(const std::string& binary, const std::string& working_dir,
                      const std::vector<std::string>& args,
                      const std::string& stdin_bytes) {
  // The streams go through files of a directory of their own: no pipe can
  // fill up while the child writes the other one.
  const ScratchDir streams;
  WriteFile(streams.File("stdin"), stdin_bytes);
  std::vector<std::string> argv_strings;
  std::vector<char*> argv = ExecArgv(binary, args, &argv_strings);
  const std::string in = streams.File("stdin");
  const std::string out = streams.File("stdout");
  const std::string err = streams.File("stderr");

  pid_t child = fork();
  if (child == 0) {
    // The index in the array is the descriptor each file replaces: 0 input, 1 output, 2 error.
    const int fds[3] = {open(in.c_str(), O_RDONLY),
                        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    for (int fd = 0; fd < 3; ++fd) {
      if (fds[fd] < 0 || dup2(fds[fd], fd) < 0) {
        _exit(127);
      }
      close(fds[fd]);
    }
    if (chdir(working_dir.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended, and `streams` deletes them on
  // return, so they are read in between.
  waitpid(child, &status, 0);
  return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1000,
                    ReadFile(out), ReadFile(err)};
}

std::string SummaryCounts(const std::string& working_dir) {
  const std::string text = ReadFile(working_dir + "/dazizer.sum.txt");
  const size_t end = text.empty() ? 0 : text.size() - 1;
  // The search starts before the final newline, to find the one ending the previous line. For
  // "a\nb\n", `end` is 3, the search from 2 finds 1, and the line starts at 2.
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::string line =
      text.substr(start == std::string::npos ? 0 : start + 1);
  std::vector<std::string> groups;
  size_t from = 0;
  // Only text closed by a tab becomes a group; whatever follows the last tab is dropped.
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos;
       from = tab + 1) {
    groups.push_back(line.substr(from, tab - from));
  }
  if (groups.size() < 5) {
    return "malformed: " + line;
  }
  // Group 1 is seconds and trees mined, group 4 the closure time and two
  // counts.
  auto after_first = [](const std::string& group) {
    // Drops the leading time: "0.52 49 49" becomes "49 49".
    const size_t blank = group.find(' ');
    return blank == std::string::npos ? group : group.substr(blank + 1);
  };
  return groups[0] + " | " + after_first(groups[1]) + " | " +
         after_first(groups[4]);
}

// Repeats the run once per worker count and returns one message per difference, or an empty string
// when all agree. An empty `pattern_file` skips the pattern comparison.
std::string CompareWithWorkers(const std::string& working_dir,
                               const std::vector<std::string>& args,
                               const BinaryRun& single,
                               const std::string& pattern_file,
                               const std::vector<int>& workers) {
  // Both references are read before the loop, since each further run adds its own summary line and
  // may rewrite the pattern file.
  const std::string single_counts = SummaryCounts(working_dir);
  const std::string pattern_path = working_dir + "/" + pattern_file;
  const std::string single_patterns =
      pattern_file.empty() ? "" : ReadFile(pattern_path);
  std::string problems;
  for (const int count : workers) {
    std::vector<std::string> with = {"-j", std::to_string(count)};
    with.insert(with.end(), args.begin(), args.end());
    const BinaryRun run = RunDazizer(working_dir, with);
    const std::string label = "  -j " + std::to_string(count) + ": ";
    if (run.exit_status != single.exit_status) {
      problems += label + "exit status " + std::to_string(run.exit_status) +
                  ", one worker " + std::to_string(single.exit_status) + "\n";
    }
    if (run.stdout_text != single.stdout_text) {
      problems += label + "standard output differs:\n" + run.stdout_text;
    }
    const std::string counts = SummaryCounts(working_dir);
    // A run that fails with 255 may have written no summary line, so there is nothing dependable
    // to compare.
    if (single.exit_status != 255 && counts != single_counts) {
      problems += label;
      problems += "summary counts " + counts + ", one worker ";
      problems += single_counts + "\n";
    }
    if (!pattern_file.empty() && ReadFile(pattern_path) != single_patterns) {
      problems += label + "the pattern file differs\n";
    }
  }
  return problems;
}

// Shape "dense" with thresholds 2 and 3 gives "dense_sup2_size3".
std::string ThresholdsCaseName(const std::string& shape, int nmin_sup,
                               int nmin_size) {
  return shape + "_sup" + std::to_string(nmin_sup) + "_size" +
         std::to_string(nmin_size);
}
