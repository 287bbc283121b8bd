// The program of the MPI build: each process of the job runs the command
// line as one of the cluster. Only rank 0 prints on standard output.
#include <cstdio>

#include "mpi/mpi_cluster.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  Cluster cluster;
  MpiCluster* mpi = StartMpiCluster(&argc, &argv, &cluster);
  if (mpi == nullptr) {
    return -1;
  }
  if (cluster.rank != 0 && std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fclose(stdout);
  }
  const int status = RunCommandLine(argc, argv, &cluster);
  EndMpiCluster(mpi);
  return status;
}
