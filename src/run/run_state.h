// Global state for a single run: the parameters of the command line, the
// open files, the figures of the counting pass, the current pattern, the
// work arrays and pools of the recursion, and every statistic the run
// summary prints. Every field starts as zero or none.
#ifndef DAZIZER_RUN_RUN_STATE_H_
#define DAZIZER_RUN_RUN_STATE_H_

#include <cstdint>
#include <string>

#include "run/memory_ledger.h"
#include "tree/tree_records.h"

struct TransactionReader;
struct PatternWriter;

struct RunState {
  // Parameters.
  std::string data_filename;    // as given on the command line
  int32_t data_type = 0;        // 0 transaction data, else graph data
  int32_t nmin_sup = 0;         // minimum support; graphs: larger threshold
  int32_t nmin_size = 0;        // minimum pattern size; graphs: the smaller
  std::string output_filename;  // pattern file, when `write_patterns`
  bool write_patterns = false;

  // Open files, owned by the run driver; none when not open.
  TransactionReader* reader = nullptr;
  PatternWriter* writer = nullptr;

  // Figures of the counting pass and the classification.
  int32_t num_items = 0;     // largest id of a long row + 1 (graphs: rows)
  int32_t num_rows = 0;      // rows of the data file, empty ones included
  int32_t max_row_len = 0;   // longest row + 1
  int32_t num_frequent = 0;  // entries of the top-level header
  int32_t base_len = 0;      // items contained in every row
  int32_t header_size = 0;   // entries of the header a tree is built for

  // The current pattern.
  ItemId* prefix = nullptr;    // item ids in the order added; `max_row_len`
  int32_t prefix_len = 0;
  Rank* item_rank = nullptr;   // item id -> top-level rank, -1 for none
  Rank branch_rank = 0;        // graphs: top-level rank of the branch mined
  Tid* tid_buffer = nullptr;   // tids of the pattern being reported
  int32_t tid_buffer_size = 0; // entries: the largest frequent support

  // Work arrays of the recursion, one entry per top-level rank unless noted.
  Rank* row_ranks = nullptr;        // one row or path; `max_row_len` entries
  uint8_t* rank_flags = nullptr;    // counting-sort flags, all 0 between uses
  int32_t* sub_counts = nullptr;    // prefix-path counts, then the rank map;
                                    // all -1 between entries
  Candidate* candidates = nullptr;  // candidates of a conditional header
  Support* closure_sums = nullptr;  // per-rank row sums of a closure check
  Support* below_counts = nullptr;  // counts below one node; 0 between uses
  TidNode* tid_nodes = nullptr;     // one per row: `num_rows` entries
  HeaderEntry* top_header = nullptr;

  // HeaderPool: conditional headers taken and given back stack-wise.
  HeaderEntry* header_pool = nullptr;
  int32_t header_pool_capacity = 0;  // 3 * `num_frequent` entries
  int32_t header_pool_used = 0;      // entries in use from the start

  // NodePool: a chain of pages of kNodesPerPage nodes.
  FPNodePage* first_page = nullptr;
  FPNodePage* current_page = nullptr;
  int32_t page_used = 0;   // nodes taken from `current_page`
  int32_t page_count = 0;  // pages allocated

  // ClosureStore: a table of int pages holding closure lists back to back.
  ClosurePage* closure_pages = nullptr;
  int32_t closure_page_slots = 0;  // length of the table; 1024, doubling
  int32_t closure_page_used = 0;   // ints used in the current page
  int32_t closure_page_index = 0;  // slot of the current page

  // Statistics. Counters that can pass 2^31 on large runs are 64-bit.
  int64_t num_closed = 0;       // closed patterns counted
  int64_t num_bipartites = 0;   // patterns reported
  int32_t max_pattern_len = 0;  // longest pattern counted in `num_closed`
  int64_t num_mine_calls = 0;
  int64_t num_closure_checks = 0;
  int64_t num_closure_nodes = 0;
  double closure_seconds = 0;
  double total_seconds = 0;
  MemoryLedger ledger = {};
  int64_t tree_bytes_built = 0;  // node-page bytes after the top-level build
  int64_t tree_bytes_final = 0;  // node-page bytes after mining
  int64_t closure_bytes = 0;     // closure store bytes at the end
};

#endif  // DAZIZER_RUN_RUN_STATE_H_
