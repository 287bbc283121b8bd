// The arguments of dazizer-adj and its help text.
#ifndef DAZIZER_ADJ_ADJ_OPTIONS_H_
#define DAZIZER_ADJ_ADJ_OPTIONS_H_

#include <cstdint>
#include <string>

enum class AdjAction : uint8_t {
  kConvert,
  kHelp,
  kVersion,
  kUsageError,  // `error` says why
};

struct AdjOptions {
  AdjAction action = AdjAction::kConvert;
  bool bipartite = false;
  bool map_given = false;  // --map: renumber always, the map file named
  std::string map_file;
  std::string edge_file;  // "-": standard input
  std::string adj_file;   // "-": standard output
  std::string error;
};

extern const char kAdjHelp[];
extern const char kAdjUsage[];

// Options come before the two file names; "--" ends them, and "-" alone is
// a file name.
AdjOptions ParseAdjOptions(int argc, char** argv);

#endif  // DAZIZER_ADJ_ADJ_OPTIONS_H_
