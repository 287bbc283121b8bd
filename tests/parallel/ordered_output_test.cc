// The pattern file written in order from many pieces, driven directly:
// pieces that spill more than once, and many pieces spliced in at once.
#include "parallel/ordered_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/binary_run.h"

namespace {

// What `file` holds, read from its start.
std::string FileBytes(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

bool Write(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
           const std::string& bytes) {
  return WriteChunkBytes(output, chunk, worker, bytes.data(),
                         static_cast<int64_t>(bytes.size()));
}

bool Finish(OrderedOutput& output, OutputChunk* chunk, int32_t worker,
            const std::string& bytes) {
  return FinishChunk(output, chunk, worker, bytes.data(),
                     static_cast<int64_t>(bytes.size()));
}

// A waiting piece whose bytes go to its worker's spill file in several
// writes, after another piece's, keeps them all, from the first one's
// offset on; so does one whose last bytes spill too (no memory to hold
// them).
TEST(OrderedOutputTest, WaitingPieceSpillsMoreThanOnce) {
  for (const int64_t held_bound : {int64_t{1} << 20, int64_t{0}}) {
    SCOPED_TRACE(held_bound);
    ScratchDir dir;
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutputChunk chunks[4];
    for (int c = 0; c + 1 < 4; ++c) {
      chunks[c].next = &chunks[c + 1];
    }
    OrderedOutput output;
    ASSERT_TRUE(
        StartOrderedOutput(output, file, &chunks[0], 2, dir.path, held_bound));
    // Worker 1 mines chunks 1 and 2 while chunk 0 runs on worker 0: both
    // spill into its one file, chunk 2 behind chunk 1.
    EXPECT_TRUE(Write(output, &chunks[1], 1, "b1 "));
    EXPECT_TRUE(Write(output, &chunks[1], 1, "b2 "));
    EXPECT_TRUE(Finish(output, &chunks[1], 1, "b3\n"));
    EXPECT_TRUE(Write(output, &chunks[2], 1, "c1 "));
    EXPECT_TRUE(Write(output, &chunks[2], 1, "c2 "));
    EXPECT_TRUE(Write(output, &chunks[2], 1, "c3 "));
    EXPECT_TRUE(Finish(output, &chunks[2], 1, "c4\n"));
    EXPECT_TRUE(Write(output, &chunks[0], 0, "a1 "));
    EXPECT_TRUE(Finish(output, &chunks[0], 0, "a2\n"));
    EXPECT_TRUE(Finish(output, &chunks[3], 0, "d\n"));
    EXPECT_TRUE(FinishOrderedOutput(output));
    EXPECT_EQ(FileBytes(file), "a1 a2\nb1 b2 b3\nc1 c2 c3 c4\nd\n");
    std::fclose(file);
    EXPECT_TRUE(ListDir(dir.path).empty());  // the spill files are unlinked
  }
}

// Many threads splice runs of chunks after the same running chunk at once
// and finish them while it runs: every run arrives whole, the later ones
// of a thread first (each is linked right after that chunk). Under
// ThreadSanitizer this shows a splice made without the list's lock.
TEST(OrderedOutputTest, ManyPiecesSplicedAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 100;
  constexpr int kPerRun = 4;
  ScratchDir dir;
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  OutputChunk ends[2];
  ends[0].next = &ends[1];
  std::vector<OutputChunk> spliced(size_t{kThreads} * kRuns * kPerRun);
  OrderedOutput output;
  ASSERT_TRUE(StartOrderedOutput(output, file, &ends[0], kThreads + 1, dir.path,
                                 kHeldBytesBound));
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&output, &ends, &spliced, t] {
      for (int r = 0; r < kRuns; ++r) {
        OutputChunk* run =
            &spliced[(static_cast<size_t>(t) * kRuns + r) * kPerRun];
        InsertChunks(output, &ends[0], run, kPerRun);
        for (int c = 0; c < kPerRun; ++c) {
          const std::string line = std::to_string(t) + " " + std::to_string(r) +
                                   " " + std::to_string(c) + "\n";
          EXPECT_TRUE(Finish(output, &run[c], t + 1, line));
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(Finish(output, &ends[0], 0, "first\n"));
  EXPECT_TRUE(Finish(output, &ends[1], 0, "last\n"));
  EXPECT_TRUE(FinishOrderedOutput(output));
  const std::string bytes = FileBytes(file);
  std::fclose(file);
  // Each thread's lines, in the order the file has them.
  std::vector<std::string> per_thread(kThreads);
  int t = 0;
  int r = 0;
  int c = 0;
  int lines = 0;
  const char* at = bytes.c_str();
  ASSERT_EQ(bytes.rfind("first\n", 0), 0u);
  at += 6;
  while (std::sscanf(at, "%d %d %d\n", &t, &r, &c) == 3) {
    ASSERT_TRUE(t >= 0 && t < kThreads);
    per_thread[t] += std::to_string(r) + ":" + std::to_string(c) + " ";
    ++lines;
    at = std::strchr(at, '\n') + 1;
  }
  EXPECT_STREQ(at, "last\n");
  EXPECT_EQ(lines, kThreads * kRuns * kPerRun);
  std::string expected;
  for (int run = kRuns - 1; run >= 0; --run) {
    for (int chunk = 0; chunk < kPerRun; ++chunk) {
      expected += std::to_string(run) + ":" + std::to_string(chunk) + " ";
    }
  }
  for (int thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(per_thread[thread], expected) << "thread " << thread;
  }
}

}  // namespace
