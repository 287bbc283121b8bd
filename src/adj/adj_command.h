// The command line of dazizer-adj: [--bipartite] [--map MAP_FILE]
// EDGE_FILE ADJ_FILE. Reads the edge list, writes the adjacency file (and
// the id map when ids were renumbered), tells on standard error what was
// read and dropped, and returns the exit status: 0, or -1 on any error.
#ifndef DAZIZER_ADJ_ADJ_COMMAND_H_
#define DAZIZER_ADJ_ADJ_COMMAND_H_

int RunAdjCommand(int argc, char** argv);

#endif  // DAZIZER_ADJ_ADJ_COMMAND_H_
