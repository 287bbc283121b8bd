#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and fuzzes each for SECONDS (default 60),
# starting from the corpus in fuzz/corpus. New inputs go to a scratch copy,
# never into the repo; a crashing input goes to build/fuzz-artifacts. Exits
# non-zero on the first crash, leak, timeout or oversized allocation;
# prints "skipped" and exits 0 when clang is missing.
#
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v clang++ >/dev/null || { echo "fuzz: clang++ missing, skipped"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sources=$(ls "$root"/src/*/*.cc | grep -v -e '/src/run/main.cc$' -e '/src/adj/' -e '/src/mpi/')
for target in reader run workers; do
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root/src" -I"$root/include" \
    -DDAZIZER_VERSION='"fuzz"' $sources "$root/fuzz/fuzz_$target.cc" \
    -ltbb -o "$out/fuzz_$target"
  mkdir -p "$out/corpus_$target"
  cp "$root/fuzz/corpus/$target/"* "$out/corpus_$target/"
  # Inputs are data files: a few KB show every path, and keep runs fast.
  # A finding goes to build/fuzz-artifacts (ignored by git), and the report
  # is shown from its first line, which a plain tail would cut off.
  mkdir -p "$root/build/fuzz-artifacts"
  if ! "$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$root/build/fuzz-artifacts/${target}-" \
    "$out/corpus_$target" >"$out/log_$target" 2>&1; then
    sed -n '/ERROR:/,$p' "$out/log_$target" | head -60
    tail -5 "$out/log_$target"
    echo "fuzz: $target failed" >&2
    exit 1
  fi
  tail -3 "$out/log_$target"
done
