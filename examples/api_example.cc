// Mines a data file through the library and prints each closed itemset
// with its number of rows:  dazizer_api_example baskets.dat 2 2
#include <cstdio>
#include <cstdlib>

#include "dazizer/dazizer.h"

// The mining call in main hands each pattern to Print on the calling thread, so the pattern lines
// come out first and the total, taken from the returned statistics, last.
static bool Print(void*, const int32_t* items, int32_t item_count,
                  const int32_t*, int32_t tid_count) {
  for (int32_t i = 0; i < item_count; ++i) {
    std::printf("%d ", items[i]);
  }
  std::printf("(%d rows)\n", tid_count);
  // Returning false would stop the run and make it fail with a sink error.
  return true;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s data_file nmin_sup nmin_size\n", argv[0]);
    return 2;
  }
  dazizer::Options options;
  options.data_filename = argv[1];
  options.nmin_sup = std::atoi(argv[2]);
  options.nmin_size = std::atoi(argv[3]);
  // Print ignores its state argument, so null will do.
  const dazizer::PatternSink sink{Print, nullptr};
  const dazizer::Result result = dazizer::Mine(options, &sink);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return 1;
  }
  // int64_t is long on some platforms, hence the cast to match %lld.
  std::printf("%lld closed itemsets\n",
              static_cast<long long>(result.stats.counters.num_bipartites));
  return 0;
}
