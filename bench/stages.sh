#!/usr/bin/env bash
# Where a run's time goes: the stage times of `dazizer --stages` (the
# median of RUNS runs, default 3) and the whole run's wall time and peak
# resident memory, with one worker and with N, for each case.
#
#   bench/stages.sh DATA_DIR [N]
#
# N defaults to the cores of this machine. The cases are files under
# DATA_DIR (fimi/*.dat, graphs/*.adj) unless CASES lists others, a case a
# line: "FILE TYPE SUP SIZE", FILE absolute or under DATA_DIR, e.g.
#   CASES=$'/work/t1m.dat 0 1000 2\nfimi/retail.dat 0 3 2' bench/stages.sh d
# By default no pattern file is written, as in the README's table; set
# PATTERNS to a path (e.g. /dev/null) to time the writing too, tids
# collected and formatted. Prints a Markdown table.
# Environment: DAZIZER (binary, default build/release/dazizer), RUNS,
# CASES, PATTERNS.
set -u
[[ $# -ge 1 ]] || { echo "usage: $0 DATA_DIR [N]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(realpath "${DAZIZER:-$root/build/release/dazizer}")
data_dir=$(realpath "$1")
workers=${2:-$(nproc)}
runs=${RUNS:-3}
patterns=${PATTERNS:-}
default_cases='fimi/T10I4D100K.dat 0 2 2
fimi/retail.dat 0 3 2
fimi/chess.dat 0 800 2
graphs/youtube.adj 1 1 1
graphs/marvel.adj 1 1 1'
cases=${CASES:-$default_cases}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stages=(count rows layout setup mine write)

source "$root/bench/stats.sh"

header="| case | -j |" rule="|---|---:|"
for s in "${stages[@]}"; do
  header+=" $s s |" rule+="---:|"
done
echo "$header whole s | peak RSS MB |"
echo "$rule---:|---:|"
while read -r file type sup size; do
  [[ -n ${file:-} ]] || continue
  [[ $file == /* ]] || file=$data_dir/$file
  for j in 1 "$workers"; do
    declare -A seen=()
    walls=() rss=()
    for ((r = 0; r < runs; ++r)); do
      # The exit status is the pattern count: only the figures matter here.
      (cd "$scratch" && /usr/bin/time -f "%e %M" -o time.txt "$bin" -q \
        --stages -j "$j" "$file" "$type" "$sup" "$size" ${patterns:+"$patterns"} \
        >/dev/null 2>stages.txt)
      read -r t m < <(tail -n 1 "$scratch/time.txt")
      walls+=("$t") rss+=("$m")
      while read -r word name seconds _; do
        [[ $word == stage ]] && seen[$name]+="$seconds "
      done <"$scratch/stages.txt"
    done
    row="| $(basename "$file") $type $sup $size | $j |"
    for s in "${stages[@]}"; do
      # shellcheck disable=SC2086  # the seconds, a word each
      row+=" $(printf '%.3f' "$(median ${seen[$s]:-0})") |"
    done
    t=$(printf '%.2f' "$(median "${walls[@]}")")
    m=$(median "${rss[@]}")
    row+=" $t | $(awk -v m="$m" 'BEGIN { printf "%.0f", m / 1024 }') |"
    echo "$row"
    unset seen
  done
done <<<"$cases"
