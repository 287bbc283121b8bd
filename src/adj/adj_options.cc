/*
 * Turns the argument list into one AdjOptions value and prints nothing itself: the outcome, errors
 * included, is left in `action` for the caller to act on. A single pass takes the options, then
 * exactly two file names must remain. The map name is settled last because its default is built
 * from ADJ_FILE.
 */
#include "adj/adj_options.h"

#include <cstring>

// Printed after a usage error; kAdjHelp repeats these lines at its top, so a change to the syntax
// belongs in both.
const char kAdjUsage[] =
    "Usage: dazizer-adj [--bipartite] [--map MAP_FILE] EDGE_FILE ADJ_FILE\n"
    "       dazizer-adj --help | --version\n";

const char kAdjHelp[] =
    "Usage: dazizer-adj [--bipartite] [--map MAP_FILE] EDGE_FILE ADJ_FILE\n"
    "       dazizer-adj --help | --version\n"
    "\n"
    "Turns an edge list into an adjacency file for dazizer's graph mode:\n"
    "row v lists the neighbours of vertex v in ascending order, every edge\n"
    "at both ends, without self loops or repeats, one row per vertex\n"
    "0..n-1 (an empty row for an id without edges).\n"
    "\n"
    "Arguments:\n"
    "  EDGE_FILE   two vertex ids a line; any byte that is not a digit\n"
    "              separates numbers; numbers after the first two (weights,\n"
    "              timestamps) are ignored; blank lines and lines starting\n"
    "              with # or % are skipped; - reads standard input\n"
    "  ADJ_FILE    the adjacency file, written whole or not at all; -\n"
    "              writes standard output\n"
    "\n"
    "Options (before the arguments; -- ends them):\n"
    "  --bipartite       the ids of a line are a left and a right vertex,\n"
    "                    in separate id spaces: the left ids become 0..L-1,\n"
    "                    the right ids L..L+R-1; the map file is written\n"
    "  --map MAP_FILE    renumber the ids even when they are dense, and\n"
    "                    name the map file (default: ADJ_FILE.map)\n"
    "  -h, --help        print this help and exit 0\n"
    "  --version         print the version and exit 0\n"
    "\n"
    "Ids are kept while the largest is below twice the number of distinct\n"
    "ids; otherwise, or with --map, the distinct ids become 0..n-1 in\n"
    "ascending order, and the map file gets \"new_id original_id\" a line\n"
    "(\"new_id L original_id\" or \"new_id R original_id\" with\n"
    "--bipartite).\n"
    "\n"
    "Standard error tells the edges read, self loops and duplicates (an\n"
    "edge listed again, either way round) dropped, vertices and edges\n"
    "written. Exit status: 0 on success, 255 on any error (unreadable\n"
    "input, a line with fewer than two numbers or a number above\n"
    "2147483647, unwritable output, memory exhausted).\n";

namespace {

// Works on a copy, so fields parsed before the error stay set; the file names may still be empty,
// and `action` must be looked at first.
AdjOptions UsageError(AdjOptions options, std::string error) {
  options.action = AdjAction::kUsageError;
  options.error = std::move(error);
  return options;
}

}  // namespace

AdjOptions ParseAdjOptions(int argc, char** argv) {
  AdjOptions options;
  int at = 1;
  // The test of the second character lets a lone "-" end the options. In "--map m - -" the loop
  // stops at the first "-", leaving two names.
  for (; at < argc && argv[at][0] == '-' && argv[at][1] != '\0'; ++at) {
    const char* option = argv[at];
    if (std::strcmp(option, "--") == 0) {
      ++at;
      break;
    }
    // Help and version return at once, so later arguments are not checked, while an unknown option
    // before them is still reported.
    if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
      options.action = AdjAction::kHelp;
      return options;
    }
    if (std::strcmp(option, "--version") == 0) {
      options.action = AdjAction::kVersion;
      return options;
    }
    if (std::strcmp(option, "--bipartite") == 0) {
      options.bipartite = true;
      continue;
    }
    const char* map = nullptr;
    if (std::strcmp(option, "--map") == 0) {
      // Takes the next argument whatever it looks like: "--map --bipartite" names a file
      // "--bipartite". At the end of the list the empty string leads to the same error as
      // "--map=".
      map = at + 1 < argc ? argv[++at] : "";
    } else if (std::strncmp(option, "--map=", 6) == 0) {
      map = option + 6;
    } else {
      return UsageError(options, std::string("unknown option ") + option);
    }
    if (map[0] == '\0') {
      return UsageError(options, "--map needs a file name");
    }
    options.map_given = true;
    options.map_file = map;
  }
  // An option placed after the file names counts as a name, so "a b --bipartite" leaves three and
  // is refused.
  if (argc - at != 2) {
    return UsageError(options,
                      "two file names are needed, EDGE_FILE and "
                      "ADJ_FILE");
  }
  options.edge_file = argv[at];
  options.adj_file = argv[at + 1];
  if (options.edge_file.empty() || options.adj_file.empty()) {
    return UsageError(options, "an empty file name");
  }
  // Set before anyone knows whether a map is needed. For "-" the name stays empty, which the
  // conversion reads as no place for a map.
  if (!options.map_given && options.adj_file != "-") {
    options.map_file = options.adj_file + ".map";
  }
  return options;
}
