#!/usr/bin/env bash
# Processes against workers on one machine: the MPI build with 1, 2 and 4
# processes of 3 workers each, and the plain build with 3, 6 and 12
# workers, without a pattern file. Prints one markdown row per run: the
# run's seconds (of its summary line: from the start of the job to its
# end, on rank 0), the speed-up of those over the plain build with 3
# workers, the wall seconds of the whole command (mpirun's start-up and
# end included), and the point-to-point messages and bytes all processes
# sent (Open MPI's monitoring); best of REPEAT runs (default 1), with the
# count lines checked equal. The processes are bound to no core: Open
# MPI binds each to one core (two processes or fewer) or one socket by
# default, where its workers would share it.
#
#   bench/mpi_scaling.sh PLAIN_BINARY MPI_BINARY DATA_DIR [CASES_FILE]
#
# CASES_FILE has one case a line: "relative/path data_type nmin_sup
# nmin_size"; default: chess at 500 and youtube and email_eu_core at 1 1.
set -u
[[ $# -ge 3 ]] || { echo "usage: $0 PLAIN MPI DATA_DIR [CASES_FILE]" >&2; exit 2; }
plain=$(realpath "$1") mpi=$(realpath "$2") data=$(realpath "$3")
default_cases='fimi/chess.dat 0 500 2
graphs/youtube.adj 1 1 1
graphs/email_eu_core.adj 1 1 1'
if [[ $# -ge 4 ]]; then cases=$(cat "$4"); else cases=$default_cases; fi
repeat=${REPEAT:-1}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
launch=(mpirun --oversubscribe --allow-run-as-root --bind-to none
        --mca pml_monitoring_enable 1 --mca pml_monitoring_enable_output 3
        --mca pml_monitoring_filename "$dir/traffic")

# Runs the command; sets `best` and `wall` (the run's and the command's
# seconds of the fastest run), `counts` (its count lines) and `traffic`
# (messages and bytes sent).
time_best() {
  best= wall=
  local i start end seconds run
  for ((i = 0; i < repeat; i++)); do
    rm -f "$dir"/traffic.* "$dir/dazizer.sum.txt"
    start=$(date +%s.%N)
    (cd "$dir" && "$@" < /dev/null > stdout.txt 2> stderr.txt)
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc)
    run=$(awk -F'\t' '{ split($2, f, " "); print f[1] }' "$dir/dazizer.sum.txt")
    if [[ -z $best ]] || (($(echo "$run < $best" | bc))); then
      best=$run wall=$seconds
      counts=$(grep -E '^#(closed|Bipartites)' "$dir/stdout.txt" | tr '\n' ' ')
      # Monitoring lines: "E sender receiver N bytes M msgs sent ...".
      traffic=$(cat "$dir"/traffic.* 2>/dev/null | awk '$1 == "E" {
        bytes += $4; msgs += $6 } END { printf "%d | %d", msgs, bytes }')
    fi
  done
}

echo "| file | thresholds | run | run s | speed-up | wall s | messages | bytes |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
while read -r file type sup size; do
  [[ -z $file ]] && continue
  args=("$data/$file" "$type" "$sup" "$size")
  base=
  expected=
  for workers in 3 6 12; do
    time_best "$plain" -j "$workers" "${args[@]}"
    [[ -z $base ]] && base=$best expected=$counts
    [[ $counts == "$expected" ]] || echo "counts differ: $counts" >&2
    printf '| %s | %s %s %s | plain -j %d | %.2f | %.2f | %.2f | | |\n' \
      "$(basename "$file")" "$type" "$sup" "$size" "$workers" "$best" \
      "$(echo "$base / $best" | bc -l)" "$wall"
  done
  for processes in 1 2 4; do
    time_best "${launch[@]}" -n "$processes" "$mpi" -j 3 "${args[@]}"
    [[ $counts == "$expected" ]] || echo "counts differ: $counts" >&2
    printf '| %s | %s %s %s | mpirun -n %d -j 3 | %.2f | %.2f | %.2f | %s |\n' \
      "$(basename "$file")" "$type" "$sup" "$size" "$processes" "$best" \
      "$(echo "$base / $best" | bc -l)" "$wall" "$traffic"
  done
done <<< "$cases"
