// The MPI cluster's wiring: MPI started and ended, and the handout and the
// cluster's calls pointed at the parts of the layer (mpi_handout.cc,
// mpi_assembly.cc, mpi_results.cc), which share the state of
// mpi_state.h.
#include "mpi/mpi_cluster.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "mpi/mpi_assembly.h"
#include "mpi/mpi_handout.h"
#include "mpi/mpi_results.h"
#include "mpi/mpi_state.h"
#include "parallel/parallel_mining.h"
#include "run/cluster.h"

namespace {

// The part file is made before the handout is filled, because handout.file takes the value of
// state.part at that moment. If making it failed, part_unmade turns the first MpiNextPiece call
// into a failure. The returned handout lives inside the state, so it lasts until EndMpiCluster.
const PieceHandout* Begin(void* raw, const std::string& part_dir) {
  auto& state = *static_cast<MpiState*>(raw);
  state.part_dir = part_dir;
  if (!part_dir.empty()) {
    MpiMakePartFile(state);
  }
  state.handout.state = &state;
  state.handout.start = MpiStartMining;
  state.handout.next = MpiNextPiece;
  state.handout.finish = MpiFinishMining;
  state.handout.file = state.part;
  return &state.handout;
}

}  // namespace

struct MpiCluster {
  MpiState state;
};

MpiCluster* StartMpiCluster(int* argc, char*** argv, Cluster* cluster) {
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) !=
      MPI_SUCCESS) {
    std::fprintf(stderr, "Error: MPI cannot be started\n");
    return nullptr;
  }
  if (provided < MPI_THREAD_SERIALIZED) {
    std::fprintf(stderr,
                 "Error: this MPI cannot take calls from several threads\n");
    MPI_Finalize();
    return nullptr;
  }
  // One per process, for the whole run: it takes no allocation that could
  // fail, and its own ones (rank 0's records) fail the run as a value.
  static MpiCluster the_cluster;
  MpiCluster* mpi = &the_cluster;
  MpiState& state = mpi->state;
  MPI_Comm_rank(MPI_COMM_WORLD, &state.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &state.size);
  if (const char* countdown = std::getenv(kMpiFailAllocationVariable)) {
    state.faults.fail_countdown = std::strtoll(countdown, nullptr, 10);
  }
  if (state.rank == 0) {
    // Without them rank 0 refuses the run in its verdict.
    state.peers.reset(new (std::nothrow) MpiPeer[state.size]);
  }
  cluster->rank = state.rank;
  cluster->size = state.size;
  cluster->state = &state;
  cluster->share_verdict = MpiShareVerdict;
  cluster->begin = Begin;
  cluster->combine = MpiCombine;
  return mpi;
}

void EndMpiCluster(MpiCluster* mpi) {
  MpiState& state = mpi->state;
  if (state.part != nullptr) {
    std::fclose(state.part);
  }
  std::free(state.mine);
  std::free(state.report);
  std::free(state.owner);
  if (state.peers != nullptr) {
    for (int r = 1; r < state.size; ++r) {
      std::free(state.peers[r].report);
    }
  }
  MPI_Finalize();
}
