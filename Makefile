# The front door: `make run` and `make test` do all the set-up they need.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-main test-sanitize bench fuzz clean

all: build

deps:
	@tools/install-deps.sh

# Configured every time (it is incremental), so that new CMAKE_FLAGS and a new
# KORIV_PANEL_URL in the environment take effect.
configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target koriv-voip
	./$(BUILD)/koriv-voip

test: test-main test-sanitize

# The benchmarks are built too, so that they keep compiling; `make bench` runs them.
test-main: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Unit and integration tests again, under AddressSanitizer and UBSan.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DKORIV_SANITIZE=ON -DKORIV_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -L 'unit|integration'

# A release build of its own (no tests, warnings not fatal), then the side-by-side
# harness, which also runs the Google Benchmark programs and writes BENCHMARKS.md.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_TESTS=OFF -DKORIV_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	/usr/bin/python3 bench/side_by_side/run.py --build $(BENCH_BUILD) --output BENCHMARKS.md

# The fuzz targets, built with clang alone (none of the toolkit's code), each
# run for FUZZ_SECONDS; a finding fails.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DKORIV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
