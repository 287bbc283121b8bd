# Two entry points for a fresh machine: `make example` and `make check`.
.PHONY: build example check clean

build:
	cmake --preset release >/dev/null
	cmake --build --preset release

example: build
	cd examples && ../build/release/dazizer baskets.dat 0 2 2 baskets.patterns.txt; \
	  echo "exit status $$?"; cat baskets.patterns.txt

check:
	cmake --workflow --preset release
	cmake --workflow --preset sanitize

clean:
	rm -rf build
