// A tree whose rows disagree with the support its caller counted (the data
// file changed between the passes) stops the miner with the reason; it
// never yields a pattern of the wrong rows.
#include "mine/tid_collectors.h"

#include <gtest/gtest.h>

#include "support/tree_fixture.h"

namespace {

bool TakeAll(void*, const ItemId*, int32_t, const Tid*, int32_t) {
  return true;
}

TEST(TidCollectorsTest, RowsOtherThanTheSupportStopTheMiner) {
  struct Case {
    const char* name;
    Support support;  // the support the caller believes in
    Support collected;
    bool fails;
  };
  const Case cases[] = {
      {"as counted", 2, 2, false},
      {"fewer rows than counted", 3, 2, true},
      {"more rows than counted", 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFixture tree(2, 4);
    tree.AddRow({0, 1}, 0);
    tree.AddRow({0, 1}, 1);
    MiningContext& miner = tree.miner;
    miner.sink = PatternSink{TakeAll, nullptr};
    miner.prefix_len = 1;
    const FPNode* rank1 = tree.header[1].nodes;
    EXPECT_EQ(CollectNodeTids(miner, c.support, rank1, miner.tid_buffer),
              c.collected);
    EXPECT_EQ(miner.failed, c.fails);
    EXPECT_EQ(miner.failure, c.fails ? MinerFailure::kInconsistentSupport
                                     : MinerFailure::kNone);
  }
}

}  // namespace
