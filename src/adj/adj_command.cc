/*
 * Turns the command line into one conversion and its exit status. RunAdjCommand answers help,
 * version and usage errors itself and hands the rest to Convert. Convert checks the file names
 * before it opens any of them, reads the edges, builds the rows, writes the outputs and prints the
 * counts, going on only while the Status is ok. RunAdjCommand prints the message of a failed
 * Status on standard error.
 */
#include "adj/adj_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string>

#include "adj/adj_options.h"
#include "adj/adjacency_build.h"
#include "adj/adjacency_writer.h"
#include "adj/edge_list_reader.h"
#include "adj/staged_file.h"
#include "base/standard_descriptors.h"
#include "base/status.h"

namespace {

std::string ShownName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// Files that would destroy one another: an output over the edge list, or
// the map over the adjacency file.
Status CheckFileNames(const AdjOptions& options) {
  // Here "-" stands for a stream and not a path, so it is left out of the comparisons with the
  // edge file.
  const bool edges_named = options.edge_file != "-";
  if (edges_named && options.adj_file != "-" &&
      NameSameFile(options.adj_file, options.edge_file)) {
    return Failure("Error: ADJ_FILE " + options.adj_file + " is the edge file");
  }
  if (options.map_file.empty()) {
    // Bipartite ids are always renumbered, so a missing map name is refused before reading. For a
    // one-mode list Convert can tell only after the build.
    if (options.bipartite) {
      return Failure(
          "Error: --bipartite writes a map file: name it with --map when "
          "ADJ_FILE is -");
    }
    return OkStatus();
  }
  if (edges_named && options.map_file != "-" &&
      NameSameFile(options.map_file, options.edge_file)) {
    return Failure("Error: MAP_FILE " + options.map_file + " is the edge file");
  }
  if (NameSameFile(options.map_file, options.adj_file)) {
    return Failure("Error: MAP_FILE " + options.map_file + " is ADJ_FILE");
  }
  return OkStatus();
}

Status ReadEdges(const AdjOptions& options, EdgeList* edges) {
  const bool from_stdin = options.edge_file == "-";
  FILE* file = from_stdin ? stdin : std::fopen(options.edge_file.c_str(), "r");
  const std::string name = ShownName(options.edge_file);
  if (file == nullptr) {
    return Failure("Error: cannot open file " + name + " for reading");
  }
  const EdgeReadResult read = ReadEdgeList(file, edges);
  // Standard input was not opened here, so it is left open.
  if (!from_stdin) {
    std::fclose(file);
  }
  const std::string line = std::to_string(read.line);
  switch (read.error) {
    case EdgeReadError::kNone:
      return OkStatus();
    case EdgeReadError::kTooFewNumbers:
      return Failure("Error: line " + line + " of " + name +
                     " has fewer than two numbers");
    case EdgeReadError::kNumberTooLarge:
      return Failure("Error: line " + line + " of " + name +
                     " has a number above 2147483647");
    case EdgeReadError::kReadFailed:
      return Failure("Error: cannot read file " + name);
    case EdgeReadError::kOutOfMemory:
      break;
  }
  return Failure(kOutOfMemoryMessage);
}

// Writes one output to its temporary file and closes it.
Status Stage(const std::string& path, const Adjacency& adjacency, bool is_map,
             bool bipartite, StagedFile* staged) {
  const std::string shown = path == "-" ? "standard output" : path;
  if (!OpenStagedFile(path, staged)) {
    return Failure("Error: cannot open file " + shown + " for writing");
  }
  const bool written = is_map ? WriteIdMap(staged->file, adjacency, bipartite)
                              : WriteAdjacency(staged->file, adjacency);
  // The close stands first so that it runs after a failed write too; buffered bytes may fail only
  // then.
  if (!CloseStagedFile(staged) || !written) {
    return Failure("Error: cannot write file " + shown);
  }
  return OkStatus();
}

// Both outputs written whole, then renamed into place: the map first, so
// that a new adjacency file never stands beside an old map.
Status WriteOutputs(const AdjOptions& options, const Adjacency& adjacency) {
  const bool with_map = adjacency.original_ids != nullptr;
  StagedFile adj_file;
  StagedFile map_file;
  // Both outputs are staged before either is committed, so a failure to write the map leaves the
  // adjacency file uncommitted.
  Status status =
      Stage(options.adj_file, adjacency, false, options.bipartite, &adj_file);
  if (status.ok() && with_map) {
    status =
        Stage(options.map_file, adjacency, true, options.bipartite, &map_file);
  }
  if (status.ok() && with_map && !CommitStagedFile(&map_file)) {
    status = Failure("Error: cannot write file " + options.map_file);
  }
  if (status.ok() && !CommitStagedFile(&adj_file)) {
    status = Failure("Error: cannot write file " + options.adj_file);
  }
  // Covers an output at any stage: one never opened is still a default StagedFile, and a committed
  // one has had its write_path cleared.
  if (!status.ok()) {
    AbandonStagedFile(&adj_file);
    AbandonStagedFile(&map_file);
  }
  return status;
}

void PrintSummary(const AdjOptions& options, const Adjacency& adjacency) {
  std::fprintf(stderr,
               "dazizer-adj: %" PRId64 " edges read, %" PRId64
               " self loops, %" PRId64 " duplicates dropped, %" PRId64
               " vertices, %" PRId64 " edges written\n",
               adjacency.edges_read, adjacency.self_loops, adjacency.duplicates,
               adjacency.num_vertices, adjacency.edges_written);
  if (options.bipartite) {
    std::fprintf(stderr,
                 "dazizer-adj: %" PRId64 " left vertices from 0, %" PRId64
                 " right vertices from %" PRId64 ", map in %s\n",
                 adjacency.num_left,
                 adjacency.num_vertices - adjacency.num_left,
                 adjacency.num_left, options.map_file.c_str());
  } else if (adjacency.original_ids != nullptr) {
    std::fprintf(stderr,
                 "dazizer-adj: ids renumbered from 0 in ascending order, "
                 "map in %s\n",
                 options.map_file.c_str());
  }
}

Status Convert(const AdjOptions& options) {
  Status status = CheckFileNames(options);
  if (!status.ok()) {
    return status;
  }
  EdgeList edges;
  status = ReadEdges(options, &edges);
  Adjacency adjacency;
  if (status.ok()) {
    const BuildError built = BuildAdjacency(
        &edges, BuildOptions{options.bipartite, options.map_given}, &adjacency);
    if (built == BuildError::kOutOfMemory) {
      status = Failure(kOutOfMemoryMessage);
    } else if (built == BuildError::kTooManyVertices) {
      status = Failure("Error: more than 2147483647 vertices");
    }
  }
  // The rows have arrays of their own, so the edges can go before writing starts. A failed read
  // comes through here too, as it may leave edges already appended.
  FreeEdgeList(&edges);
  // Only the build shows whether ids were renumbered: ids 1 and 1000 are 2 distinct ids, and 1000
  // is not below 4, so they become 0 and 1 and need a map. Checked before WriteOutputs, so no
  // output is begun without a map name.
  if (status.ok() && adjacency.original_ids != nullptr &&
      options.map_file.empty()) {
    status = Failure(
        "Error: the ids of " + ShownName(options.edge_file) +
        " are renumbered: name the map file with --map when ADJ_FILE is -");
  }
  if (status.ok()) {
    status = WriteOutputs(options, adjacency);
  }
  if (status.ok()) {
    PrintSummary(options, adjacency);
  }
  FreeAdjacency(&adjacency);
  return status;
}

}  // namespace

int RunAdjCommand(int argc, char** argv) {
  // Comes before any file is opened: a new file takes the lowest free descriptor, so with standard
  // error closed at the start an output could become descriptor 2 and receive the messages.
  KeepStandardDescriptorsOpen();
  // A closed pipe is a failed write, reported as such, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  // A file grown beyond the size limit is a failed write (EFBIG) too.
  std::signal(SIGXFSZ, SIG_IGN);
  const AdjOptions options = ParseAdjOptions(argc, argv);
  switch (options.action) {
    case AdjAction::kHelp:
      std::fputs(kAdjHelp, stdout);
      // The text may still sit in the stream's buffer, so success is told only after the flush.
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
    case AdjAction::kVersion:
      std::printf("dazizer-adj %s\n", DAZIZER_VERSION);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
    case AdjAction::kUsageError:
      std::fprintf(stderr, "Error: %s\n%s", options.error.c_str(), kAdjUsage);
      return -1;
    case AdjAction::kConvert:
      break;
  }
  const Status status = Convert(options);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return -1;
  }
  return 0;
}
