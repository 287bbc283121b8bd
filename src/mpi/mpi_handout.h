// Rank 0's handout of the top-level pieces, in batches: its server thread,
// and the handout's start and next for every process.
#ifndef DAZIZER_MPI_MPI_HANDOUT_H_
#define DAZIZER_MPI_MPI_HANDOUT_H_

#include <mpi.h>

#include <cstdint>

#include "mine/mining_context.h"
#include "mpi/mpi_state.h"

// Rank 0: answers requests and takes reports until every other process
// has reported.
void MpiServe(MpiState& state);

// PieceHandout's next and start; `raw` is the process's MpiState.
int32_t MpiNextPiece(void* raw, bool failed);
void MpiStartMining(void* raw, int32_t count, uint64_t fingerprint,
                    const MiningCounters& before);

// Takes the message of `status`, of `type`, without keeping it: for a
// message this process has no room for, or expects none of.
void MpiDropMessage(const MPI_Status& status, MPI_Datatype type);

#endif  // DAZIZER_MPI_MPI_HANDOUT_H_
