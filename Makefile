# Two entry points for a fresh machine: `make example` and `make check`.
# `make test` runs the two test workflows alone, `make style` the style check
# alone (on the release build's compile_commands.json).
.PHONY: build example test style check test-mpi check-mpi test-python clean

# Builds and test runs use every core. The presets cannot say "all cores"
# (their job counts are fixed numbers), so the counts come from nproc here,
# through the variables that `cmake --build` and ctest read when no count is
# given. This keeps CMake's default generator, so an existing build tree
# stays usable. Either can be set in the environment instead; a direct
# `cmake --build --preset ...` without them builds serially.
NPROC := $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(NPROC)
export CTEST_PARALLEL_LEVEL ?= $(NPROC)

build:
	bash tools/install_deps.sh check
	cmake --preset release >/dev/null
	cmake --build --preset release

# The example needs the program alone: no GoogleTest, no tests built.
example:
	bash tools/install_deps.sh example
	cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build build/example --target dazizer
	cd examples && ../build/example/dazizer baskets.dat 0 2 2 baskets.patterns.txt; \
	  echo "exit status $$?"; cat baskets.patterns.txt; \
	  diff -q baskets.patterns.txt expected/baskets.patterns.txt && echo "as expected"
	cd examples && ../build/example/dazizer square.adj 1 2 2 square.patterns.txt; \
	  echo "exit status $$?"; cat square.patterns.txt; \
	  diff -q square.patterns.txt expected/square.patterns.txt && echo "as expected"

test:
	bash tools/install_deps.sh check
	cmake --workflow --preset release
	cmake --workflow --preset sanitize
	cmake --workflow --preset tsan

style:
	bash tools/check_style.sh build/release

# Every test, the MPI build's too, then the style check of both builds: the
# tests first, so that a style finding never hides a test result.
check: test test-mpi test-python
	bash tools/check_style.sh build/release
	bash tools/check_style.sh build/mpi

# The MPI build (Open MPI): its tests run the program under mpirun against
# the plain one, in a release and an AddressSanitizer + UBSan build. Not
# under ThreadSanitizer: Open MPI is not instrumented, and its progress
# threads and shared-memory transport race in its eyes beyond what
# suppressions can name. Leaks are not checked there either: Open MPI's
# plug-ins leave their allocations at MPI_Finalize, in modules unloaded by
# then; the sanitize workflow checks the engine's own leaks. Both build the
# programs and the MPI tests alone: the rest is the other workflows'.
test-mpi:
	bash tools/install_deps.sh mpi
	cmake --workflow --preset mpi
	cmake --workflow --preset mpi-sanitize

# The Python package, built by Debian's interpreter (/usr/bin/python3, not
# whatever python3 comes first on PATH) into a fresh venv that sees Debian's
# numpy, pandas, SciPy, networkx and pytest, offline; its tests compare with
# the release build's program, so they run after `test`.
PYTHON_VENV := build/python-venv
test-python:
	bash tools/install_deps.sh python
	rm -rf $(PYTHON_VENV) python/build python/dazizer.egg-info
	/usr/bin/python3 -m venv --system-site-packages $(PYTHON_VENV)
	$(PYTHON_VENV)/bin/pip install --no-build-isolation --no-index ./python
	$(PYTHON_VENV)/bin/python -m pytest python

# The style check of the MPI layer and its tests, which only the MPI build
# compiles.
check-mpi: test-mpi
	bash tools/check_style.sh build/mpi

clean:
	rm -rf build
