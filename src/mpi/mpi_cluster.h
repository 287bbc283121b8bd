// The processes of an MPI job as the cluster of one command-line run (see
// run/cluster.h). Rank 0 hands out the top-level pieces, in the
// one-process order, in runs of consecutive pieces to the process that
// asks when it has a worker free; a thread of its own answers while its
// workers mine. Each process writes its pieces, in order, to a part file
// of its own, unlinked as soon as it is made; once every process has
// reported, rank 0 pulls the pieces, in order, into the pattern file.
// Every process then sends rank 0 its result: its counts, and the reason
// it failed, if it did. Design: doc/design/mpi.md.
#ifndef DAZIZER_MPI_MPI_CLUSTER_H_
#define DAZIZER_MPI_MPI_CLUSTER_H_

#include "run/cluster.h"

struct MpiCluster;

// Starts MPI and fills `cluster`; null, with the reason printed on
// standard error, when MPI cannot serve calls from changing threads.
MpiCluster* StartMpiCluster(int* argc, char*** argv, Cluster* cluster);
// Ends MPI and frees the state.
void EndMpiCluster(MpiCluster* mpi);

#endif  // DAZIZER_MPI_MPI_CLUSTER_H_
