// The processes' results into rank 0's, and the lead's verdict to all.
#ifndef DAZIZER_MPI_MPI_RESULTS_H_
#define DAZIZER_MPI_MPI_RESULTS_H_

#include "dazizer/dazizer.h"
#include "run/cluster.h"

// Cluster's share_verdict and combine; `raw` is the process's MpiState.
void MpiShareVerdict(void* raw, ClusterVerdict* verdict);
void MpiCombine(void* raw, dazizer::Result* result);

#endif  // DAZIZER_MPI_MPI_RESULTS_H_
