// The top-level ranks that no branch mines (FindAbsorbedRanks), found on
// several threads: the ranks are cut into pieces of whole runs of equal
// support, which mark only ranks of their own. Design:
// doc/design/parallel.md.
#ifndef DAZIZER_PARALLEL_ABSORBED_IN_PARALLEL_H_
#define DAZIZER_PARALLEL_ABSORBED_IN_PARALLEL_H_

#include <cstdint>

#include "mine/branch_layout.h"
#include "mine/top_branch.h"

// The marks FindAbsorbedRanks gives, byte for byte, on at most
// `workers.workers` threads (one for headers too small to share). False
// when the library failed: the marks are then found on the calling thread.
bool FindAbsorbedRanksWithWorkers(const HeaderEntry* top_header,
                                  int32_t num_frequent,
                                  const BranchLayout& layout,
                                  const AbsorbRules& rules,
                                  const LayoutWorkers& workers,
                                  uint8_t* absorbed);

#endif  // DAZIZER_PARALLEL_ABSORBED_IN_PARALLEL_H_
