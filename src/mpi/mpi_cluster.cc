// The MPI cluster's wiring: MPI started and ended, and the handout and the
// cluster's calls pointed at the parts of the layer (mpi_handout.cc,
// mpi_assembly.cc, mpi_results.cc), which share the state of
// mpi_state.h.
#include "mpi/mpi_cluster.h"

#include <mpi.h>

#include <cstdio>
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
  // Serialized is enough: on rank 0 the server thread makes the MPI calls while the workers take
  // pieces under the lock, without messages.
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) !=
      MPI_SUCCESS) {
    std::fprintf(stderr, "Error: MPI cannot be started\n");
    return nullptr;
  }
  // MPI_Init_thread can succeed with a lower level than asked for. MPI is running by now, so this
  // way out has to finalize it.
  if (provided < MPI_THREAD_SERIALIZED) {
    std::fprintf(stderr,
                 "Error: this MPI cannot take calls from several threads\n");
    MPI_Finalize();
    return nullptr;
  }
  auto* mpi = new MpiCluster;
  MpiState& state = mpi->state;
  MPI_Comm_rank(MPI_COMM_WORLD, &state.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &state.size);
  const auto processes = static_cast<size_t>(state.size);
  state.piece_lengths.resize(processes);
  // 0 means no report yet; MpiServe sets 1 for success and 2 for failure.
  state.report_ok.assign(processes, 0);
  state.seen.resize(processes);
  cluster->rank = state.rank;
  cluster->size = state.size;
  cluster->state = &state;
  cluster->share_verdict = MpiShareVerdict;
  cluster->begin = Begin;
  cluster->combine = MpiCombine;
  return mpi;
}

void EndMpiCluster(MpiCluster* mpi) {
  if (mpi->state.part != nullptr) {
    std::fclose(mpi->state.part);
  }
  // The server thread must have been joined by now, as destroying a joinable std::thread ends the
  // program.
  delete mpi;
  MPI_Finalize();
}
