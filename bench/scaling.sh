#!/usr/bin/env bash
# Scaling of one run with the number of workers: wall time, speed-up over
# one worker and peak resident memory, each the median of RUNS runs
# (default 3), without a pattern file or (PATTERNS=/dev/null) with one.
#
#   bench/scaling.sh DATA_FILE DATA_TYPE NMIN_SUP NMIN_SIZE [WORKERS...]
#
# WORKERS defaults to "1 4 8 N" with N the cores of this machine. Prints a
# Markdown table row per worker count. Environment: DAZIZER (binary,
# default build/release/dazizer), RUNS, PATTERNS.
set -u
[[ $# -ge 4 ]] || { echo "usage: $0 DATA TYPE SUP SIZE [WORKERS...]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${DAZIZER:-$root/build/release/dazizer}
data=$(realpath "$1") type=$2 sup=$3 size=$4
shift 4
workers=("$@")
((${#workers[@]} > 0)) || workers=(1 4 8 "$(nproc)")
runs=${RUNS:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| workers | wall s | speed-up | peak RSS MB |"
echo "|---:|---:|---:|---:|"
base=""
for j in "${workers[@]}"; do
  times=() rss=()
  for ((r = 0; r < runs; ++r)); do
    # The exit status is the pattern count: only the figures matter here.
    (cd "$scratch" && /usr/bin/time -f "%e %M" -o time.txt "$bin" -j "$j" \
      "$data" "$type" "$sup" "$size" ${PATTERNS:+"$PATTERNS"} >/dev/null)
    read -r t m < <(tail -n 1 "$scratch/time.txt")
    times+=("$t") rss+=("$m")
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  m=$(printf '%s\n' "${rss[@]}" | median)
  [[ -n $base ]] || base=$t
  awk -v j="$j" -v t="$t" -v b="$base" -v m="$m" \
    'BEGIN { printf "| %d | %.2f | %.2f | %.0f |\n", j, t, b / t, m / 1024 }'
done
