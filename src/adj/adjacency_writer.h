// The files dazizer-adj writes: the adjacency rows, the neighbours of each
// vertex ascending, each value followed by one blank unless it ends the
// row, each row ended by a line feed (an empty row is a lone line feed);
// and the map from new ids back to the original ones, one vertex a line.
#ifndef DAZIZER_ADJ_ADJACENCY_WRITER_H_
#define DAZIZER_ADJ_ADJACENCY_WRITER_H_

#include <cstdio>

#include "adj/adjacency_build.h"

// False when a write failed.
bool WriteAdjacency(FILE* file, const Adjacency& adjacency);

// "new_id original_id" a line, or with a bipartite numbering
// "new_id L original_id" for the left side and "new_id R original_id" for
// the right. Needs `original_ids`; false when a write failed.
bool WriteIdMap(FILE* file, const Adjacency& adjacency, bool bipartite);

#endif  // DAZIZER_ADJ_ADJACENCY_WRITER_H_
