#!/usr/bin/env bash
# Installs, from Debian's packages, what building and checking dazizer needs
# and the machine lacks. `example` asks only for the build tools; `check`
# also for GoogleTest, clang-format and clang-tidy. Needs root (or sudo)
# only when something is missing.
#
#   tools/install_deps.sh example|check
set -euo pipefail
want=${1:-check}
missing=()
command -v make >/dev/null || missing+=(make)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[[ -f /usr/include/oneapi/tbb.h ]] || missing+=(libtbb-dev)
if [[ $want == check ]]; then
  [[ -f /usr/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
  command -v clang-format >/dev/null || missing+=(clang-format)
  command -v clang-tidy >/dev/null || missing+=(clang-tidy)
  command -v groff >/dev/null || missing+=(groff-base)
fi
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
  "${missing[@]}" </dev/null
