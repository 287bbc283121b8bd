// A fingerprint of the rows a run mines: every row's frequent ranks in row
// order, under its tid. Processes of one run compare theirs, so that one
// that read other data, even the same rows in another order (same items,
// same supports, other tids), is caught before its pieces are taken.
#ifndef DAZIZER_PARALLEL_ROWS_FINGERPRINT_H_
#define DAZIZER_PARALLEL_ROWS_FINGERPRINT_H_

#include <cstdint>

#include "mine/mining_input.h"

// One pass over the laid-out rows and the rows of one rank alone.
uint64_t RowsFingerprint(const MiningInput& input);

#endif  // DAZIZER_PARALLEL_ROWS_FINGERPRINT_H_
