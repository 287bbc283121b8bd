// LayOutRows on several threads (see branch_layout.h): the same layout,
// place for place and rank for rank, as one worker makes.
#ifndef DAZIZER_MINE_BRANCH_LAYOUT_PARALLEL_H_
#define DAZIZER_MINE_BRANCH_LAYOUT_PARALLEL_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "mine/branch_layout.h"
#include "tree/held_rows.h"

// The parts the rows are cut into, one a thread at a time, a few a
// worker: 1 when one worker lays them out (one worker, too few rows a
// part, or a tally per rank and part that would take more room than the
// rows themselves).
int32_t LayoutPieces(const LayoutWorkers& workers, int32_t num_rows,
                     int32_t num_ranks);

// As LayOutRows, in `pieces` parts (above 1).
bool LayOutRowsInPieces(HeldRows& held, int32_t num_ranks, int64_t max_copied,
                        MemoryLedger& ledger, const LayoutWorkers& workers,
                        int32_t pieces, BranchLayout* layout);

#endif  // DAZIZER_MINE_BRANCH_LAYOUT_PARALLEL_H_
