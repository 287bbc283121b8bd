#!/usr/bin/env bash
# Installs, from Debian's packages, what building and checking dazizer needs
# and the machine lacks. `example` asks only for the build tools; `check`
# also for GoogleTest, clang-format and clang-tidy; `python` for that and
# what the Python package builds and is tested with, for Debian's own
# interpreter /usr/bin/python3 (python3-dev, -venv, -pip, -setuptools,
# pybind11-dev, numpy, pandas, SciPy, networkx, pytest); `mpi` for all of
# that and Open MPI (the MPI build and its tests). Needs root (or sudo) only
# when something is missing.
#
#   tools/install_deps.sh example|check|python|mpi
set -euo pipefail
want=${1:-check}
missing=()
command -v make >/dev/null || missing+=(make)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[[ -f /usr/include/oneapi/tbb.h ]] || missing+=(libtbb-dev)
if [[ $want == check || $want == python || $want == mpi ]]; then
  [[ -f /usr/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
  command -v clang-format >/dev/null || missing+=(clang-format)
  command -v clang-tidy >/dev/null || missing+=(clang-tidy)
  command -v groff >/dev/null || missing+=(groff-base)
fi
if [[ $want == python || $want == mpi ]]; then
  # Debian's interpreter, whatever python3 comes first on PATH.
  debian_python=/usr/bin/python3
  [[ -x $debian_python ]] || missing+=(python3)
  compgen -G '/usr/include/python3*/Python.h' >/dev/null || missing+=(python3-dev)
  [[ -f /usr/include/pybind11/pybind11.h ]] || missing+=(pybind11-dev)
  for pair in venv:ensurepip pip:pip setuptools:setuptools numpy:numpy \
    pandas:pandas scipy:scipy networkx:networkx pytest:pytest; do
    "$debian_python" -c "import ${pair#*:}" 2>/dev/null ||
      missing+=("python3-${pair%%:*}")
  done
fi
if [[ $want == mpi ]]; then
  # The header lies under the multiarch directory: any architecture's.
  compgen -G '/usr/lib/*/openmpi/include/mpi.h' >/dev/null ||
    missing+=(libopenmpi-dev)
  command -v mpirun >/dev/null || missing+=(openmpi-bin)
fi
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
  "${missing[@]}" </dev/null
