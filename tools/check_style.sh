#!/usr/bin/env bash
# Style check of the sources with clang-format and clang-tidy. It reports
# findings and changes no file. Exits 0 when there are none, 1 when there are,
# 2 when it cannot run.
#
#   tools/check_style.sh [BUILD_DIR]
#
# - clang-format --dry-run -Werror (rules: .clang-format) on every .h/.cc
#   under src/ tests/ include/ examples/ bench/ fuzz/ python/;
# - clang-tidy (checks: .clang-tidy) on every .cc under src/ include/
#   examples/ fuzz/ tests/ that BUILD_DIR compiles, and on the headers of those
#   directories that they include (never a system header), the tests without
#   the clang-analyzer checks. One clang-tidy per file, JOBS at a time
#   (default: nproc); a finding in a header that several files include is
#   printed once.
#
# BUILD_DIR (default build/release) gives clang-tidy the compile flags, in its
# compile_commands.json; it needs to be configured, not built. An existing
# one is reconfigured first (that picks up new source files); a missing
# build/release is configured with the release preset.
#
# Environment: CLANG_FORMAT, CLANG_TIDY (default clang-format, clang-tidy),
# JOBS.
set -uo pipefail

# The physical path, as CMake writes it into compile_commands.json.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root" || exit 2
build_dir=${1:-build/release}
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

for tool in "$clang_format" "$clang_tidy"; do
  command -v "$tool" >/dev/null || {
    echo "$0: $tool not found (Debian: apt-get install clang-format clang-tidy)" >&2
    exit 2
  }
done

tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT

# The files under the given directories (those that exist) whose path
# matches the find -regex PATTERN, sorted.
list_sources() {
  local pattern=$1 dirs=() d
  shift
  for d in "$@"; do [[ -d $d ]] && dirs+=("$d"); done
  ((${#dirs[@]})) || return 0
  find "${dirs[@]}" -type f -regex "$pattern" | LC_ALL=C sort
}

# A diagnostic's first line: "file:line:col: warning: ..." or, for one
# without a location, "error: ...".
diagnostic='^([^ ]+:[0-9]+:[0-9]+: )?(warning|error): '

# --- clang-format -----------------------------------------------------------
mapfile -t format_files < <(list_sources '.*\.\(h\|cc\)' src tests include examples bench fuzz python)
format_failed=0
if ((${#format_files[@]})); then
  "$clang_format" --dry-run -Werror "${format_files[@]}" >"$tmp/format.log" 2>&1 ||
    format_failed=1
fi
format_findings=$(grep -c -- '\[-Wclang-format-violations\]' "$tmp/format.log")
if ((format_findings)); then
  echo "== clang-format: $format_findings finding(s)"
  cat "$tmp/format.log"
  echo "== clang-format: findings per file"
  grep -- '\[-Wclang-format-violations\]' "$tmp/format.log" | cut -d: -f1 | uniq -c
elif ((format_failed)); then
  cat "$tmp/format.log"
  echo "$0: $clang_format failed" >&2
  exit 2
fi

# --- clang-tidy -------------------------------------------------------------
if [[ -f $build_dir/CMakeCache.txt ]]; then
  cmake -S . -B "$build_dir" >/dev/null || exit 2
elif [[ $build_dir == build/release ]]; then
  cmake --preset release >/dev/null || exit 2
fi
database=$build_dir/compile_commands.json
[[ -f $database ]] || {
  echo "$0: no compile_commands.json in $build_dir" >&2
  exit 2
}

tidy_files=()
while IFS= read -r file; do
  if grep -qF "\"file\": \"$root/$file\"" "$database"; then
    tidy_files+=("$file")
  else
    echo "== clang-tidy: $file skipped: $build_dir does not compile it"
  fi
done < <(list_sources '.*\.cc' src include examples fuzz tests)
((${#tidy_files[@]})) || {
  echo "$0: $build_dir compiles none of the files (configured from another path?)" >&2
  exit 2
}

# Headers of this checkout only: its absolute path, regex-quoted.
quoted_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
header_filter="^$quoted_root/(src|include|examples|fuzz|tests)/"

log_of() { printf '%s/%s.log' "$tmp" "$(printf '%s' "$1" | tr / _)"; }
# The tests go without the static analyzer: on GoogleTest's macros it takes
# three times as long as every other check together, for test code.
run_tidy() {
  local log extra=()
  log=$(log_of "$1")
  [[ $1 == tests/* ]] && extra=(--checks=-clang-analyzer-*)
  "$clang_tidy" -p "$build_dir" --quiet --header-filter="$header_filter" \
    "${extra[@]}" "$1" >"$log" 2>&1 || touch "$log.failed"
}
export clang_tidy build_dir header_filter tmp
export -f log_of run_tidy
printf '%s\0' "${tidy_files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'run_tidy "$1"' _

# One block per diagnostic: its first line and the lines after it (code,
# notes); a block whose first line was printed already is left out.
for file in "${tidy_files[@]}"; do
  echo '@@ next file'
  cat "$(log_of "$file")"
done | grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' |
  awk -v diagnostic="$diagnostic" '
    /^@@ next file$/ { keep = 1; next }
    $0 ~ diagnostic { keep = !seen[$0]++ }
    keep { print }
  ' >"$tmp/tidy.report"
tidy_findings=$(grep -cE "$diagnostic" "$tmp/tidy.report")
tidy_failed=0
compgen -G "$tmp/*.failed" >/dev/null && tidy_failed=1
if ((tidy_findings)); then
  echo "== clang-tidy: $tidy_findings finding(s) in ${#tidy_files[@]} file(s)"
  cat "$tmp/tidy.report"
  echo "== clang-tidy: findings per check"
  grep -E "$diagnostic" "$tmp/tidy.report" |
    sed -nE 's/.*\[([^],]+)(,[^]]*)?\]$/\1/p' | sort | uniq -c | sort -rn
elif ((tidy_failed)); then
  cat "$tmp/tidy.report"
  echo "$0: $clang_tidy failed without a finding" >&2
  exit 2
fi

if ((format_findings || tidy_findings)); then
  echo "== style check: FAILED: clang-format $format_findings finding(s)," \
    "clang-tidy $tidy_findings"
  exit 1
fi
echo "== style check: clean (${#format_files[@]} file(s) formatted," \
  "${#tidy_files[@]} tidied)"
