#!/usr/bin/env bash
# Print the performance table of the README: one row per case, timed with one
# worker and with every core (-j 0), in Markdown.
#
#   bench/table.sh DATA_DIR [CASES]
#
# DATA_DIR holds fimi/ and graphs/. CASES is a file of lines
# `relative/path data_type nmin_sup nmin_size` (`#` starts a comment); the
# default list is the README's. Each case runs RUNS times (default 3) with
# `-j 1` and RUNS times with `-j 0`, without a pattern file, each run in a
# fresh temporary working directory (where its dazizer.sum.txt goes), timed
# as a whole by /usr/bin/time -v. A row gives the file and its size, the
# thresholds, the patterns (the #Bipartites count), the median wall seconds
# with one worker and with all cores, and the median peak resident set size
# of each. A case whose first run with one worker takes longer than
# BENCH_LIMIT seconds (default 60) is stopped and left out, with a note
# under the table. The table opens with the machine (nproc, the CPU model)
# and the command that made it. Per-run figures go to stderr.
#
# Environment:
#   DAZIZER      binary to run (default: build/release/dazizer under the repo root)
#   RUNS         runs of each case and worker count (default 3)
#   BENCH_LIMIT  seconds a run with one worker may take (default 60)
set -u

usage() {
  echo "usage: $0 DATA_DIR [CASES]" >&2
  exit 2
}

[[ $# -eq 1 || $# -eq 2 ]] || usage
data_dir=$(cd "$1" 2>/dev/null && pwd) || { echo "$0: no folder $1" >&2; exit 2; }
cases_file=${2:-}
runs=${RUNS:-3}
limit=${BENCH_LIMIT:-60}
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || usage
[[ $limit =~ ^[0-9]+$ ]] || usage

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${DAZIZER:-$repo_root/build/release/dazizer}
[[ $bin == /* ]] || bin=$PWD/$bin
[[ -x $bin ]] || { echo "$0: no executable binary at $bin" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing" >&2; exit 2; }

default_cases() {
  cat <<'EOF'
fimi/chess.dat 0 800 2
fimi/mushroom.dat 0 1 2
fimi/retail.dat 0 3 2
fimi/T10I4D100K.dat 0 2 2
fimi/BMS-WebView-1.dat 0 5 2
graphs/marvel.adj 1 1 1
graphs/youtube.adj 1 1 1
graphs/email_eu_core.adj 1 1 1
EOF
}

if [[ -n $cases_file ]]; then
  [[ -r $cases_file ]] || { echo "$0: cannot read $cases_file" >&2; exit 2; }
  cases=$(cat "$cases_file")
else
  cases=$(default_cases)
fi

# shellcheck source=bench/stats.sh
source "$(dirname "${BASH_SOURCE[0]}")/stats.sh"

# One run: sets run_wall (s), run_rss (KB) and run_count, or returns 1.
run_once() {
  local workers=$1 data=$2 type=$3 sup=$4 size=$5 stop=$6 work
  work=$(mktemp -d "${TMPDIR:-/tmp}/dazizer-table.XXXXXX")
  local cmd=(/usr/bin/time -v -o "$work/time.txt" "$bin" -j "$workers"
             "$data" "$type" "$sup" "$size")
  [[ -n $stop ]] && cmd=(timeout -k 5 "$stop" "${cmd[@]}")
  (cd "$work" && "${cmd[@]}" >"$work/stdout.txt" 2>"$work/stderr.txt")
  local wall_line
  wall_line=$(grep -m1 'Elapsed (wall clock)' "$work/time.txt" 2>/dev/null)
  run_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' \
    "$work/time.txt" 2>/dev/null)
  run_count=$(awk '/^#Bipartites:/ { print $2 }' "$work/stdout.txt")
  local signal
  signal=$(grep -m1 -o 'terminated by signal [0-9]*' "$work/time.txt" 2>/dev/null)
  rm -rf "$work"
  [[ -n $wall_line && -z $signal && -n $run_count ]] || return 1
  run_wall=$(to_seconds "${wall_line##*: }")
}

# 12345678 -> 12,345,678
group() {
  echo "$1" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta'
}

seconds() {
  awk -v s="$1" 'BEGIN { if (s < 10) printf "%.2f s", s;
                         else printf "%.1f s", s }'
}

megabytes() {
  awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "Machine: $(nproc) cores (\`nproc\`), ${cpu:-unknown CPU} (/proc/cpuinfo)."
echo "No pattern file; medians of $runs runs. Made by \`bench/table.sh DATA_DIR\`"
echo "on $(date -u +%Y-%m-%d)."
echo
echo "| file (size) | thresholds | patterns | 1 worker | all cores (-j 0) | peak RSS (1 / all) |"
echo "|---|---|---:|---:|---:|---:|"

skipped=()
status=0
while read -r rel type sup size; do
  [[ -z ${rel:-} || $rel == \#* ]] && continue
  data=$data_dir/$rel
  name=$(basename "$rel")
  name=${name%.*}
  if [[ ! -r $data ]]; then
    echo "$0: cannot read $data, left out" >&2
    skipped+=("$name ($rel not found)")
    continue
  fi
  bytes=$(stat -c %s "$data")
  file_mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  failed=""
  declare -A walls=() rss=()
  count=""
  for workers in 1 0; do
    w=() m=()
    for ((r = 1; r <= runs; r++)); do
      stop=""
      [[ $workers == 1 && $r == 1 ]] && stop=$limit
      if ! run_once "$workers" "$data" "$type" "$sup" "$size" "$stop"; then
        failed="run $r with -j $workers did not finish"
        [[ -n $stop ]] && failed="over $limit s with one worker"
        break 2
      fi
      printf '%s -j %s run %d: %s patterns, %.2f s, %.1f MB\n' "$name" \
        "$workers" "$r" "$run_count" "$run_wall" \
        "$(awk -v k="$run_rss" 'BEGIN { print k / 1024 }')" >&2
      if [[ -n $count && $count != "$run_count" ]]; then
        echo "$0: $name: pattern counts differ: $count, $run_count" >&2
        status=1
      fi
      count=$run_count
      w+=("$run_wall") m+=("$run_rss")
    done
    walls[$workers]=$(median "${w[@]}")
    rss[$workers]=$(median "${m[@]}")
  done
  if [[ -n $failed ]]; then
    echo "$0: $name: $failed, left out" >&2
    skipped+=("$name at $type $sup $size ($failed)")
    unset walls rss
    continue
  fi
  echo "| $name ($file_mb MB) | $type $sup $size | $(group "$count") |" \
    "$(seconds "${walls[1]}") | $(seconds "${walls[0]}") |" \
    "$(megabytes "${rss[1]}") / $(megabytes "${rss[0]}") MB |"
  unset walls rss
done <<<"$cases"

if ((${#skipped[@]} > 0)); then
  echo
  for s in "${skipped[@]}"; do
    echo "Left out: $s."
  done
fi
exit $status
