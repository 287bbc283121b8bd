// Each process's part file and the end of mining: the reports to rank 0,
// and rank 0 pulling every process's pieces, in order, into the pattern
// file.
#ifndef DAZIZER_MPI_MPI_ASSEMBLY_H_
#define DAZIZER_MPI_MPI_ASSEMBLY_H_

#include <cstdint>
#include <cstdio>

#include "mpi/mpi_state.h"

// Makes the process's part file in state.part_dir, or records that it
// could not.
void MpiMakePartFile(MpiState& state);

// Rank 0 once its own mining is over; false when writing `into` failed.
bool MpiLeadConcludes(MpiState& state, FILE* into);
// A process other than rank 0 once its mining is over, `ok` or not.
void MpiClientConcludes(MpiState& state, bool ok);

// PieceHandout's finish; `raw` is the process's MpiState.
bool MpiFinishMining(void* raw, const int64_t* starts, int32_t count,
                     bool failed, FILE* into);

#endif  // DAZIZER_MPI_MPI_ASSEMBLY_H_
