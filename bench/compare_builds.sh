#!/usr/bin/env bash
# Compare two dazizer binaries byte for byte on real data: standard output,
# exit status, the summary line (times masked) and the pattern file (by
# checksum, streamed through a FIFO so no file of gigabytes is written).
#
#   bench/compare_builds.sh OLD_BINARY NEW_BINARY DATA_DIR [CASES_FILE]
#
# NO_FILE=1 compares runs without a pattern file instead. MASK_MEMORY=1
# leaves the memory figures of the summary out, for runs of the new binary
# with several workers (extra options "-j 8" in the cases file).
#
# CASES_FILE has one case a line: "path data_type nmin_sup nmin_size
# [extra new-binary options...]", the path under DATA_DIR or absolute;
# default: the list below. Prints one line per case and exits 1 if any
# case differs or names a file that is not there.
set -u
[[ $# -ge 3 ]] || { echo "usage: $0 OLD NEW DATA_DIR [CASES_FILE]" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2") data=$(realpath "$3")
default_cases='fimi/chess.dat 0 2000 1
fimi/chess.dat 0 1500 3
fimi/mushroom.dat 0 1 1
fimi/mushroom.dat 0 500 2
fimi/retail.dat 0 3 1
fimi/retail.dat 0 20 2
fimi/T10I4D100K.dat 0 4 1
fimi/BMS-WebView-1.dat 0 7 1
graphs/karate.adj 1 1 1
graphs/lesmis.adj 1 2 2
graphs/football.adj 1 3 3
graphs/unicodelang.adj 1 1 1
graphs/crime.adj 1 2 2
graphs/elegans.adj 1 1 1
graphs/gnutella08.adj 1 1 1
graphs/gnutella04.adj 1 2 2
graphs/movielens.adj 1 1 1
graphs/marvel.adj 1 1 1
graphs/southern_women.adj 1 1 1
graphs/florentine.adj 1 1 1'
if [[ $# -ge 4 ]]; then cases=$(cat "$4"); else cases=$default_cases; fi

# The summary line with its two time fields masked, and with MASK_MEMORY=1
# its memory figures too (several workers book more than one).
mask() {
  awk -F'\t' -v memory="${MASK_MEMORY:-0}" 'BEGIN { OFS = "\t" } {
    sub(/^[^ ]*/, "T", $2); sub(/^[^ ]*/, "T", $5)
    if (memory == 1) { $3 = "M"; $4 = "M" }
    print }' "$1"
}

# Runs BINARY ARGS... in a fresh directory; prints "exit stdout-sum
# patterns-sum summary-sum". The pattern file is a pipe into md5sum; with
# NO_FILE=1 the run gets none (and counts only).
run_one() {
  local bin=$1 dir status; shift
  dir=$(mktemp -d)
  if [[ ${NO_FILE:-0} == 1 ]]; then
    (cd "$dir" && "$bin" "$@" > stdout.txt)
    status=$?
    echo none > "$dir/patterns.md5"
  else
    (cd "$dir" && "$bin" "$@" /dev/fd/3 > stdout.txt \
       3> >(md5sum | cut -c1-12 > "$dir/patterns.md5"))
    status=$?
  fi
  for _ in $(seq 100); do [[ -s $dir/patterns.md5 ]] && break; sleep 0.05; done
  echo "$status $(md5sum < "$dir/stdout.txt" | cut -c1-12) $(cat "$dir/patterns.md5") $(mask "$dir/dazizer.sum.txt" 2>/dev/null | md5sum | cut -c1-12)"
  rm -rf "$dir"
}

fail=0
while read -r file type sup size extra; do
  [[ -z $file ]] && continue
  # A case names its file under DATA_DIR, or by an absolute path. A file
  # that is not there would fail alike in both builds and read "same".
  path=$file
  [[ $path == /* ]] || path=$data/$file
  if [[ ! -r $path ]]; then
    echo "MISSING $file $type $sup $size $extra  (no file $path)"
    fail=1
    continue
  fi
  a=$(run_one "$old" "$path" "$type" "$sup" "$size")
  # shellcheck disable=SC2086
  b=$(run_one "$new" $extra "$path" "$type" "$sup" "$size")
  if [[ $a == "$b" ]]; then
    echo "same    $file $type $sup $size $extra  ($a)"
  else
    echo "DIFFER  $file $type $sup $size $extra  old: $a  new: $b"
    fail=1
  fi
done <<< "$cases"
exit $fail
