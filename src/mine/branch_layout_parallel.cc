// The rows laid out by several threads, each taking a part (a piece) of
// the places in every round: the keys made and radix-sorted, the runs of
// equal leads sorted (or, for many ranks, each piece sorted and the
// pieces merged), then the rows placed in two rounds, as a row's place in
// the ranks depends on the rows before it: the first finds what each row
// shares with the one before and the ranks each piece stores, the second,
// from the sum of those, copies the ranks and tallies each piece's nodes
// and rows per rank; the tallies summed, the nodes' places are listed
// piece by piece. The order is a total one and every sum is taken in
// place order, so the layout is exactly that of one worker. Each thread
// first touches the pages it fills, so the kernel's zeroing of them is
// shared out too.
//
// Invariant: a round reads only what earlier rounds wrote, and writes
// only its piece's places, tallies and (in the sums) ranks.
// Design and measurements: doc/design/initial-tree.md.
#include "mine/branch_layout_parallel.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/radix_sort.h"
#include "mine/branch_layout_steps.h"
#include "threads/task_scheduler.h"

namespace {

using layout_steps::RowOf;

// Pieces a worker takes, claimed as threads come free: the rows' costs
// differ (a long run of equal leads is sorted by the piece it starts in),
// and with one piece a thread the slowest held up every round. Four took
// the 1M-row file's layout at 1000 from 41 to 30 ms with 15 workers.
constexpr int64_t kLayoutPiecesPerWorker = 4;

// A place whose row equals the one before, until its start is known.
constexpr int64_t kSameAsBefore = -1;

// The tallies of one piece per rank: ranks copied of the rank's branch
// (see PlaceRows of branch_layout.cc), nodes started, rows holding it.
constexpr size_t kTallyBytesPerRank = 2 * sizeof(int64_t) + sizeof(Support);

struct Work {
  HeldRows* held = nullptr;  // released before the nodes are listed
  int32_t num_rows = 0;
  int32_t num_ranks = 0;
  int64_t max_copied = 0;
  MemoryLedger* ledger = nullptr;
  BranchLayout* layout = nullptr;
  TaskTeam* team = nullptr;
  int32_t pieces = 1;
  bool ok = true;  // no round failed, no reservation
  uint64_t* keys = nullptr;
  uint64_t* scratch = nullptr;  // as many keys
  int32_t rank_bits = 0;
  // The radix pass or merge round under way.
  uint64_t* from = nullptr;
  uint64_t* to = nullptr;
  int32_t shift = 0;
  int32_t width = 0;
  int64_t* digit_starts = nullptr;  // per piece, 1 << kMaxRadixDigitBits
  int32_t merged = 1;               // pieces per sorted run, when merging
  // Per piece: the ranks it stores, then the first place of them.
  int64_t* piece_ranks = nullptr;
  // Per piece and rank: the tallies, then (nodes) the first place of the
  // piece's nodes of the rank among the rank's nodes.
  int64_t* piece_nodes = nullptr;
  int64_t* piece_copied = nullptr;
  Support* piece_rows = nullptr;
  int64_t* piece_largest = nullptr;  // per piece of ranks, in the sums
  int64_t* run_bounds = nullptr;     // per piece, in the sort
};

int64_t PieceBegin(const Work& work, int32_t piece) {
  return int64_t{work.num_rows} * piece / work.pieces;
}

int64_t RankBegin(const Work& work, int32_t piece) {
  return int64_t{work.num_ranks} * piece / work.pieces;
}

bool Round(Work& work, int32_t count, void (*run)(void*, int32_t)) {
  work.ok = work.ok && RunTeamRound(work.team, count, run, &work);
  return work.ok;
}

void MakeKeys(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  const auto end = static_cast<int32_t>(PieceBegin(work, piece + 1));
  const bool leads = layout_steps::KeysHoldLeads(work.rank_bits);
  for (auto row = static_cast<int32_t>(PieceBegin(work, piece)); row < end;
       ++row) {
    work.keys[row] =
        leads ? layout_steps::LeadKey(*work.held, row, work.rank_bits)
              : static_cast<uint64_t>(row);
  }
}

void CountDigits(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  const int64_t begin = PieceBegin(work, piece);
  int64_t* counts = work.digit_starts + (int64_t{piece} << kMaxRadixDigitBits);
  std::fill(counts, counts + (int64_t{1} << work.width), 0);
  CountRadixDigits(work.from + begin, PieceBegin(work, piece + 1) - begin,
                   work.shift, work.width, counts);
}

void ScatterDigits(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  const int64_t begin = PieceBegin(work, piece);
  ScatterRadixDigits(work.from + begin, PieceBegin(work, piece + 1) - begin,
                     work.shift, work.width,
                     work.digit_starts + (int64_t{piece} << kMaxRadixDigitBits),
                     work.to);
}

void CopyBack(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  std::copy(work.from + PieceBegin(work, piece),
            work.from + PieceBegin(work, piece + 1),
            work.keys + PieceBegin(work, piece));
}

// The keys by their leads, a stable radix pass a digit, each pass counted
// and scattered piece by piece: the keys of a digit go in piece order.
bool SortLeads(Work& work) {
  const int64_t count = work.num_rows;
  const int32_t low_bit = layout_steps::kRowBits;
  const int32_t bits = 2 * work.rank_bits;
  const int32_t digit_bits = RadixDigitBits(count, bits);
  work.from = work.keys;
  work.to = work.scratch;
  for (int32_t shift = low_bit; shift < low_bit + bits; shift += digit_bits) {
    work.shift = shift;
    work.width = RadixPassWidth(digit_bits, shift, low_bit, bits);
    if (!Round(work, work.pieces, CountDigits)) {
      return false;
    }
    int64_t at = 0;
    for (int64_t d = 0; d < (int64_t{1} << work.width); ++d) {
      for (int32_t piece = 0; piece < work.pieces; ++piece) {
        int64_t& start =
            work.digit_starts[(int64_t{piece} << kMaxRadixDigitBits) + d];
        const int64_t digit_count = start;
        start = at;
        at += digit_count;
      }
    }
    if (!Round(work, work.pieces, ScatterDigits)) {
      return false;
    }
    std::swap(work.from, work.to);
  }
  return work.from == work.keys || Round(work, work.pieces, CopyBack);
}

// Where the first run of equal leads that starts in the piece starts: a
// run goes to the piece it starts in. Found before any run is sorted, as
// a run may reach into the next piece.
void FindLeadRuns(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  int64_t at = PieceBegin(work, piece);
  while (at > 0 && at < work.num_rows &&
         layout_steps::SameLead(work.keys[at], work.keys[at - 1])) {
    ++at;
  }
  work.run_bounds[piece] = at;
}

void SortLeadRuns(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  layout_steps::SortEqualLeads(*work.held, work.keys, work.run_bounds[piece],
                               piece + 1 < work.pieces
                                   ? work.run_bounds[piece + 1]
                                   : int64_t{work.num_rows});
}

void SortPiece(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  std::sort(work.keys + PieceBegin(work, piece),
            work.keys + PieceBegin(work, piece + 1),
            layout_steps::WalkOrder{work.held, 0});
}

// Merges the sorted runs of `merged` pieces pairwise, from `from` to `to`.
void MergePair(void* state, int32_t pair) {
  auto& work = *static_cast<Work*>(state);
  const int32_t first = 2 * pair * work.merged;
  const int64_t begin = PieceBegin(work, first);
  const int64_t middle =
      PieceBegin(work, std::min(work.pieces, first + work.merged));
  const int64_t end =
      PieceBegin(work, std::min(work.pieces, first + 2 * work.merged));
  std::merge(work.from + begin, work.from + middle, work.from + middle,
             work.from + end, work.to + begin,
             layout_steps::WalkOrder{work.held, 0});
}

// Keys without leads: each piece sorted, then the pieces merged.
bool SortWholeRows(Work& work) {
  if (!Round(work, work.pieces, SortPiece)) {
    return false;
  }
  work.from = work.keys;
  work.to = work.scratch;
  for (work.merged = 1; work.merged < work.pieces; work.merged *= 2) {
    const int32_t pairs =
        (work.pieces + 2 * work.merged - 1) / (2 * work.merged);
    if (!Round(work, pairs, MergePair)) {
      return false;
    }
    std::swap(work.from, work.to);
  }
  return work.from == work.keys || Round(work, work.pieces, CopyBack);
}

// What each row of the piece shares with the one before, its tid, and
// whether it equals that row; the ranks the piece stores.
void ShareRows(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  const HeldRows& held = *work.held;
  const auto begin = static_cast<int32_t>(PieceBegin(work, piece));
  const auto end = static_cast<int32_t>(PieceBegin(work, piece + 1));
  const Rank* before = nullptr;
  int32_t before_len = 0;
  if (begin > 0) {
    const int32_t row = RowOf(work.keys[begin - 1]);
    before = held.ranks + held.starts[row];
    before_len = HeldRowLength(held, row);
  }
  int64_t used = 0;
  for (int32_t k = begin; k < end; ++k) {
    layout_steps::PrefetchRowsAhead(held, work.keys, k);
    const int32_t row = RowOf(work.keys[k]);
    const Rank* ranks = held.ranks + held.starts[row];
    const int32_t len = HeldRowLength(held, row);
    const int32_t shared =
        layout_steps::SharedRanks(ranks, len, before, before_len);
    LaidOutRow& placed = work.layout->rows[k];
    placed.shared_ranks = shared;
    placed.tid = held.tids[row];
    if (shared == len && before_len == len) {
      placed.start = kSameAsBefore;
    } else {
      placed.start = 0;
      used += len + 1;
    }
    before = ranks;
    before_len = len;
  }
  work.piece_ranks[piece] = used;
}

// Copies the piece's rows to their places in the ranks, from the first
// place of the piece's, and tallies them per rank.
template <typename Stored>
void StoreRows(Work& work, int32_t piece, Stored* stored) {
  const HeldRows& held = *work.held;
  const auto begin = static_cast<int32_t>(PieceBegin(work, piece));
  const auto end = static_cast<int32_t>(PieceBegin(work, piece + 1));
  const size_t tally = static_cast<size_t>(piece) * work.num_ranks;
  int64_t* nodes = work.piece_nodes + tally;
  int64_t* copied = work.piece_copied + tally;
  Support* rows = work.piece_rows + tally;
  std::fill(nodes, nodes + work.num_ranks, 0);
  std::fill(copied, copied + work.num_ranks, 0);
  std::fill(rows, rows + work.num_ranks, 0);
  int64_t used = work.piece_ranks[piece];
  for (int32_t k = begin; k < end; ++k) {
    layout_steps::PrefetchRowsAhead(held, work.keys, k);
    const int32_t row = RowOf(work.keys[k]);
    const Rank* ranks = held.ranks + held.starts[row];
    const int32_t len = HeldRowLength(held, row);
    LaidOutRow& placed = work.layout->rows[k];
    if (placed.start == kSameAsBefore) {
      // The row before, if in an earlier piece, is the last one stored
      // before this piece's, and of the same length.
      placed.start =
          k == begin ? used - (len + 1) : work.layout->rows[k - 1].start;
    } else {
      placed.start = layout_steps::StoreRowRanks(ranks, len, stored, &used);
    }
    for (int32_t at = 0; at < len; ++at) {
      ++rows[ranks[at]];
    }
    for (int32_t at = placed.shared_ranks; at < len; ++at) {
      copied[ranks[at]] += len + 1;
      ++nodes[ranks[at]];
    }
  }
}

void StorePieceRows(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  if (work.layout->short_ranks != nullptr) {
    StoreRows(work, piece, work.layout->short_ranks);
  } else {
    StoreRows(work, piece, work.layout->row_ranks);
  }
}

// For the piece's ranks: the tallies summed over the pieces, in piece
// order, each piece's nodes turned into its first place among the rank's
// (from the rank's first node, added later), and the largest branch.
void SumTallies(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  BranchLayout& layout = *work.layout;
  const int64_t num_ranks = work.num_ranks;
  int64_t largest = 0;
  for (int64_t r = RankBegin(work, piece); r < RankBegin(work, piece + 1);
       ++r) {
    int64_t nodes = 0;
    int64_t copied = 0;
    Support rows = 0;
    for (int32_t p = 0; p < work.pieces; ++p) {
      int64_t& piece_nodes = work.piece_nodes[p * num_ranks + r];
      const int64_t count = piece_nodes;
      piece_nodes = nodes;
      nodes += count;
      copied += work.piece_copied[p * num_ranks + r];
      rows += work.piece_rows[p * num_ranks + r];
    }
    layout.first_node[r + 1] = nodes;
    layout.rank_rows[r] = rows;
    largest = std::max(largest, copied);
  }
  work.piece_largest[piece] = largest;
}

// The places of the piece's nodes, rank by rank after those of the
// pieces before.
template <typename Stored>
void ListPieceNodes(Work& work, int32_t piece) {
  BranchLayout& layout = *work.layout;
  int64_t* next =
      work.piece_nodes + static_cast<size_t>(piece) * work.num_ranks;
  for (Rank r = 0; r < work.num_ranks; ++r) {
    next[r] += layout.first_node[r];
  }
  const auto end = static_cast<int32_t>(PieceBegin(work, piece + 1));
  for (auto k = static_cast<int32_t>(PieceBegin(work, piece)); k < end; ++k) {
    const Stored* row = LaidOutRanks<Stored>(layout, k);
    for (const Stored* on = row + layout.rows[k].shared_ranks; *on != kListEnd;
         ++on) {
      layout.node_places[next[*on]++] = k;
    }
  }
}

void ListNodes(void* state, int32_t piece) {
  auto& work = *static_cast<Work*>(state);
  if (work.layout->short_ranks != nullptr) {
    ListPieceNodes<int16_t>(work, piece);
  } else {
    ListPieceNodes<Rank>(work, piece);
  }
}

// Everything after the sort: the rows placed, their nodes listed.
bool PlaceAndList(Work& work) {
  BranchLayout& layout = *work.layout;
  if (!Round(work, work.pieces, ShareRows)) {
    return false;
  }
  int64_t used = 0;
  for (int32_t piece = 0; piece < work.pieces; ++piece) {
    const int64_t stored = work.piece_ranks[piece];
    work.piece_ranks[piece] = used;
    used += stored;
  }
  layout.num_row_ranks = used;
  if (!Round(work, work.pieces, StorePieceRows) ||
      !Round(work, work.pieces, SumTallies)) {
    return false;
  }
  layout.first_node[0] = 0;
  for (Rank r = 0; r < work.num_ranks; ++r) {
    layout.first_node[r + 1] += layout.first_node[r];
  }
  layout.largest_branch_ranks =
      *std::max_element(work.piece_largest, work.piece_largest + work.pieces);
  std::free(work.keys);  // with the scratch
  work.keys = nullptr;
  if (!layout_steps::WidenIfCopiedBeyond(work.max_copied, *work.held,
                                         *work.ledger, work.layout)) {
    return false;
  }
  layout.node_places = layout_steps::TakeNodePlaces(
      *work.held, layout.first_node[work.num_ranks], *work.ledger);
  return layout.node_places != nullptr && Round(work, work.pieces, ListNodes);
}

void LayOutWithTeam(void* state, TaskTeam* team) {
  auto& work = *static_cast<Work*>(state);
  work.team = team;
  const bool sorted =
      layout_steps::KeysHoldLeads(work.rank_bits)
          ? Round(work, work.pieces, MakeKeys) && SortLeads(work) &&
                Round(work, work.pieces, FindLeadRuns) &&
                Round(work, work.pieces, SortLeadRuns)
          : Round(work, work.pieces, MakeKeys) && SortWholeRows(work);
  work.ok = sorted && PlaceAndList(work);
}

}  // namespace

int32_t LayoutPieces(const LayoutWorkers& workers, int32_t num_rows,
                     int32_t num_ranks) {
  const int64_t by_rows = num_rows / std::max(1, workers.least_rows_each);
  // The tallies take at most the room of the laid-out rows, or a MiB.
  const int64_t room = std::max<int64_t>(
      int64_t{1} << 20, int64_t{num_rows} * int64_t{sizeof(LaidOutRow)});
  const int64_t by_room =
      room / (int64_t{std::max(1, num_ranks)} * int64_t{kTallyBytesPerRank});
  const int64_t by_workers =
      workers.workers > 1 ? int64_t{kLayoutPiecesPerWorker} * workers.workers
                          : 1;
  return static_cast<int32_t>(
      std::max<int64_t>(1, std::min({by_workers, by_rows, by_room})));
}

bool LayOutRowsInPieces(HeldRows& held, int32_t num_ranks, int64_t max_copied,
                        MemoryLedger& ledger, const LayoutWorkers& workers,
                        int32_t pieces, BranchLayout* layout) {
  const auto num_rows = static_cast<size_t>(held.num_rows);
  // As one worker reserves them, and the pieces' tallies; none is touched
  // but by the thread that fills it.
  const bool reserved =
      layout_steps::ReserveLayoutArrays(held, num_ranks, ledger, layout);
  Work work;
  work.held = &held;
  work.num_rows = held.num_rows;
  work.num_ranks = num_ranks;
  work.max_copied = max_copied;
  work.ledger = &ledger;
  work.layout = layout;
  work.pieces = pieces;
  work.rank_bits = layout_steps::RankBits(num_ranks);
  work.keys =
      static_cast<uint64_t*>(TryAlloc(ledger, 2 * num_rows * sizeof(uint64_t)));
  work.scratch = work.keys != nullptr ? work.keys + num_rows : nullptr;
  // The tallies, the radix passes' tables, and three figures a piece.
  const size_t tallies = static_cast<size_t>(pieces) * num_ranks;
  const size_t wide_entries =
      2 * tallies + (static_cast<size_t>(pieces) << kMaxRadixDigitBits) +
      3 * static_cast<size_t>(pieces);
  auto* tally_block = static_cast<int64_t*>(TryAlloc(
      ledger, wide_entries * sizeof(int64_t) + tallies * sizeof(Support)));
  bool laid_out = false;
  if (reserved && work.keys != nullptr && tally_block != nullptr) {
    work.piece_nodes = tally_block;
    work.piece_copied = work.piece_nodes + tallies;
    work.digit_starts = work.piece_copied + tallies;
    work.piece_ranks =
        work.digit_starts + (static_cast<size_t>(pieces) << kMaxRadixDigitBits);
    work.piece_largest = work.piece_ranks + pieces;
    work.run_bounds = work.piece_largest + pieces;
    work.piece_rows = reinterpret_cast<Support*>(tally_block + wide_entries);
    laid_out = RunWithTeam(workers.workers, workers.thread_limit,
                           LayOutWithTeam, &work) &&
               work.ok;
  }
  std::free(work.keys);
  std::free(tally_block);
  return laid_out;
}
