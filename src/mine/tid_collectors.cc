// Benchmark any change here: collection is the write path of every pattern
// (bench/run_bench.sh with a pattern file).
#include "mine/tid_collectors.h"

#include "tree/tree_build.h"

namespace {

// What a collector does before it walks anything.
enum class Plan {
  kReturnZero,     // below a threshold
  kReturnSupport,  // nothing is written, so the tids are not needed
  kWalk,
  kWalkSquare,   // graphs, equal sides: each tid's rank is tested
  kLengthError,  // graphs, more items than tids: never in a sound tree
};

Plan PlanCollection(const MiningContext& miner, Support support) {
  const Thresholds& limits = miner.limits;
  if (miner.prefix_len < limits.nmin_size || support < limits.nmin_sup) {
    return Plan::kReturnZero;
  }
  if (!limits.graph || miner.prefix_len < support) {
    return SinkNeedsTids(miner.sink) ? Plan::kWalk : Plan::kReturnSupport;
  }
  if (miner.prefix_len > support) {
    return Plan::kLengthError;
  }
  return Plan::kWalkSquare;
}

struct TidSink {
  MiningContext& miner;
  Tid* out;
  int32_t count;
  bool square;
  bool rejected;  // the square rule turned the pattern away
  bool broken;    // the tree held more tids than fit, or a cut segment
};

// Appends the tids of the segment head .. tail; false when collection
// stops.
bool TakeSegment(TidSink& sink, int32_t head, int32_t tail) {
  const TidNode* tid_nodes = sink.miner.tid_nodes;
  const int32_t room = sink.miner.tid_buffer_size;
  for (int32_t at = head;; at = tid_nodes[at].next) {
    if (at < 0 || sink.count == room) {
      sink.broken = true;
      return false;
    }
    Tid tid = tid_nodes[at].tid;
    // A vertex ranked below the branch would mine this square biclique
    // again with its sides exchanged; only that branch reports it. (No tid
    // has the branch's own rank: that would be its vertex in its own row,
    // a self loop, which the graph pass refuses; so `>=` tests the same.)
    if (sink.square && sink.miner.item_rank[tid] > sink.miner.branch_rank) {
      sink.rejected = true;
      return false;
    }
    sink.out[sink.count++] = tid;
    if (at == tail) {
      return true;
    }
  }
}

int32_t Finish(const TidSink& sink, Support support) {
  if (sink.rejected) {
    return 0;
  }
  if (sink.broken || sink.count != support) {
    FailMiner(sink.miner, MinerFailure::kInconsistentSupport);
  }
  return sink.count;
}

// Runs the thresholds; returns true when the walk must be made, else sets
// *result.
bool StartCollection(MiningContext& miner, Support support, bool* square,
                     int32_t* result) {
  switch (PlanCollection(miner, support)) {
    case Plan::kReturnZero:
      *result = 0;
      return false;
    case Plan::kReturnSupport:
      *result = support;
      return false;
    case Plan::kLengthError:
      FailMiner(miner, MinerFailure::kLengthAndSupport);
      *result = 0;
      return false;
    case Plan::kWalk:
      *square = false;
      return true;
    case Plan::kWalkSquare:
      *square = true;
      return true;
  }
  return false;
}

}  // namespace

int32_t CollectNodeTids(MiningContext& miner, Support support,
                        const FPNode* first, Tid* out) {
  int32_t result = 0;
  TidSink sink{miner, out, 0, false, false, false};
  if (!StartCollection(miner, support, &sink.square, &result)) {
    return result;
  }
  for (const FPNode* node = first; node != nullptr; node = node->next_same) {
    if (!TakeSegment(sink, node->tid_head, node->tid_tail)) {
      break;
    }
  }
  return Finish(sink, support);
}

int32_t CollectPairTids(MiningContext& miner, Rank rank, Support support,
                        const FPNode* first, const Rank* const* rows,
                        Tid* out) {
  int32_t result = 0;
  TidSink sink{miner, out, 0, false, false, false};
  if (!StartCollection(miner, support, &sink.square, &result)) {
    return result;
  }
  int64_t k = 0;
  for (const FPNode* node = first; node != nullptr;
       node = node->next_same, ++k) {
    const Rank* row = rows != nullptr ? rows[k] : nullptr;
    if (HasRankAbove(node, row, rank) &&
        !TakeSegment(sink, node->tid_head, node->tid_tail)) {
      break;
    }
  }
  return Finish(sink, support);
}

int32_t CollectHeaderTids(MiningContext& miner, Support support,
                          const HeaderEntry& entry, Tid* out) {
  int32_t result = 0;
  TidSink sink{miner, out, 0, false, false, false};
  if (!StartCollection(miner, support, &sink.square, &result)) {
    return result;
  }
  bool going = entry.tid_head == kNoTid ||
               TakeSegment(sink, entry.tid_head, entry.tid_tail);
  for (const FPNode* node = entry.nodes; going && node != nullptr;
       node = node->next_same) {
    going = TakeSegment(sink, node->tid_head, node->tid_tail);
  }
  return Finish(sink, support);
}
