#!/usr/bin/env bash
# Benchmark the release binary on one data file and one pair of thresholds.
#
#   bench/run_bench.sh DATA_FILE DATA_TYPE NMIN_SUP NMIN_SIZE [RUNS]
#
# Runs the binary RUNS times (default 3) without a pattern file and RUNS times
# with the pattern file /dev/null, each run in a fresh temporary working
# directory (so dazizer.sum.txt lands there), timed as a whole by
# /usr/bin/time -v. Prints one Markdown table row per mode: patterns (the
# "#Bipartites" count), median wall seconds, median peak RSS in MB and
# patterns per second (patterns / median wall seconds). Per-run figures and
# warnings go to stderr.
#
# The pattern file is only ever /dev/null: on dense data a real pattern file
# grows to many GB.
#
# Environment:
#   DAZIZER       binary to run (default: build/release/dazizer under the repo root)
#   BENCH_HEADER  1 (default) prints the table header first, 0 prints rows only
#   BENCH_TIMEOUT seconds after which a run is stopped (default: none); a
#                 stopped run makes its row read "timeout"
set -u

usage() {
  echo "usage: $0 DATA_FILE DATA_TYPE NMIN_SUP NMIN_SIZE [RUNS]" >&2
  exit 2
}

[[ $# -eq 4 || $# -eq 5 ]] || usage
data_arg=$1 data_type=$2 nmin_sup=$3 nmin_size=$4 runs=${5:-3}
for n in "$data_type" "$nmin_sup" "$nmin_size" "$runs"; do
  [[ $n =~ ^[0-9]+$ ]] || usage
done
((runs >= 1)) || usage

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${DAZIZER:-$repo_root/build/release/dazizer}
[[ $bin == /* ]] || bin=$PWD/$bin
[[ -x $bin ]] || { echo "$0: no executable binary at $bin" >&2; exit 2; }
[[ -r $data_arg ]] || { echo "$0: cannot read $data_arg" >&2; exit 2; }
data=$(cd "$(dirname "$data_arg")" && pwd)/$(basename "$data_arg")
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing" >&2; exit 2; }
timeout_s=${BENCH_TIMEOUT:-}

# shellcheck source=bench/stats.sh
source "$(dirname "${BASH_SOURCE[0]}")/stats.sh"

if [[ ${BENCH_HEADER:-1} != 0 ]]; then
  echo "| file | type | sup | size | pattern file | patterns | wall s (median) | peak RSS MB (median) | patterns/s |"
  echo "|---|---:|---:|---:|---|---:|---:|---:|---:|"
fi

status=0
for mode in none devnull; do
  walls=() rss=() counts=() failed=""
  for ((r = 1; r <= runs; r++)); do
    work=$(mktemp -d "${TMPDIR:-/tmp}/dazizer-bench.XXXXXX")
    args=("$data" "$data_type" "$nmin_sup" "$nmin_size")
    [[ $mode == devnull ]] && args+=(/dev/null)
    cmd=(/usr/bin/time -v -o "$work/time.txt" "$bin" "${args[@]}")
    [[ -n $timeout_s ]] && cmd=(timeout -k 5 "$timeout_s" "${cmd[@]}")
    (cd "$work" && "${cmd[@]}" >"$work/stdout.txt" 2>"$work/stderr.txt")

    wall_line=$(grep -m1 'Elapsed (wall clock)' "$work/time.txt" 2>/dev/null)
    rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt" 2>/dev/null)
    exit_code=$(awk -F': ' '/Exit status/ { print $2 }' "$work/time.txt" 2>/dev/null)
    signal=$(grep -m1 -o 'terminated by signal [0-9]*' "$work/time.txt" 2>/dev/null)
    count=$(awk '/^#Bipartites:/ { print $2 }' "$work/stdout.txt")

    if grep -q 'Error' "$work/stdout.txt" "$work/stderr.txt"; then
      echo "warning: run $r ($mode): 'Error' in output:" >&2
      grep -h 'Error' "$work/stdout.txt" "$work/stderr.txt" | head -5 >&2
    fi
    if [[ -z $wall_line ]]; then
      echo "run $r ($mode): did not finish (stopped after ${timeout_s:-?} s)" >&2
      failed=timeout
    elif [[ -n $signal ]]; then
      echo "run $r ($mode): $signal" >&2
      failed="crash ($signal)"
    elif [[ -z $count ]]; then
      echo "run $r ($mode): no #Bipartites line, exit status $exit_code" >&2
      head -5 "$work/stdout.txt" "$work/stderr.txt" >&2
      failed="failed (exit $exit_code)"
    else
      wall=$(to_seconds "${wall_line##*: }")
      walls+=("$wall") rss+=("$rss_kb") counts+=("$count")
      if [[ $exit_code != $((count % 256)) ]]; then
        echo "warning: run $r ($mode): exit status $exit_code, expected $((count % 256))" >&2
      fi
      printf 'run %d (%s): %s patterns, %.2f s, %.1f MB\n' \
        "$r" "$mode" "$count" "$wall" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" >&2
    fi
    rm -rf "$work"
    [[ -n $failed ]] && break
  done

  label="none"
  [[ $mode == devnull ]] && label="/dev/null"
  name=$(basename "$data")
  if [[ -n $failed ]]; then
    echo "| $name | $data_type | $nmin_sup | $nmin_size | $label | $failed | - | - | - |"
    status=1
    continue
  fi
  if [[ $(printf '%s\n' "${counts[@]}" | sort -u | wc -l) -ne 1 ]]; then
    echo "warning: pattern counts differ between runs: ${counts[*]}" >&2
  fi
  patterns=${counts[0]}
  med_wall=$(median "${walls[@]}")
  med_rss=$(median "${rss[@]}")
  awk -v f="$name" -v t="$data_type" -v s="$nmin_sup" -v z="$nmin_size" \
    -v m="$label" -v p="$patterns" -v w="$med_wall" -v k="$med_rss" 'BEGIN {
      rate = (w > 0) ? sprintf("%.0f", p / w) : "-"
      printf "| %s | %s | %s | %s | %s | %s | %.2f | %.1f | %s |\n",
             f, t, s, z, m, p, w, k / 1024, rate }'
done
exit $status
