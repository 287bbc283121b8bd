// A run with a caller's sink and several workers. The workers mine on
// threads of their own and write their patterns as binary records into the
// ordered output of a parallel run, whose file is a bounded queue in
// memory; the calling thread takes the queue's blocks in order and replays
// their records to the sink. So the sink gets every pattern in the
// one-worker order, from the calling thread, while the workers mine.
#ifndef DAZIZER_RUN_ORDERED_DELIVERY_H_
#define DAZIZER_RUN_ORDERED_DELIVERY_H_

#include <string>

#include "input/transaction_reader.h"
#include "output/pattern_sink.h"
#include "parallel/parallel_mining.h"
#include "run/mining_stage.h"

// Runs the mining stage as RunMiningStage does, with `plan.workers`
// workers, handing each pattern to `sink` on the calling thread. A sink
// that refuses a pattern stops the workers, and the miner fails with
// kSink. Returns an empty string, or the message of a failure of the
// delivery itself (its thread could not be started).
std::string MineDelivered(TransactionReader& reader,
                          const CountFigures& figures, Classification& classes,
                          MiningContext& miner, ParallelPlan plan,
                          const PatternSink& sink, StageFigures* stage);

#endif  // DAZIZER_RUN_ORDERED_DELIVERY_H_
