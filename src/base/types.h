// The integer aliases that say what an int means in a signature. Every
// folder of the engine uses them; they depend on nothing.
#ifndef DAZIZER_BASE_TYPES_H_
#define DAZIZER_BASE_TYPES_H_

#include <cstdint>

using ItemId = int32_t;   // item id (transaction data) or vertex id (graphs)
using Rank = int32_t;     // index of an entry in the header a tree is built for
using Tid = int32_t;      // 0-based row number of the data file
using Support = int32_t;  // number of rows

// A segment end that is absent: an empty segment has both ends kNoTid.
inline constexpr int32_t kNoTid = -1;

#endif  // DAZIZER_BASE_TYPES_H_
