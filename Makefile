# The front door: `make run` and `make test` do all the set-up they need.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in the builds this file makes; a plain cmake build keeps
# them as warnings.
WERROR ?= ON
RELEASE_BUILD ?= build-release
CLANG_RELEASE_BUILD ?= build-release-clang

.PHONY: all deps configure build run test test-main test-sanitize release release-clang package test-releases test-debian13 demo screenshots bench fuzz clean

all: build

deps:
	@tools/install-deps.sh

# Configured every time (it is incremental), so that new CMAKE_FLAGS and a new
# KORIV_PANEL_URL in the environment take effect.
configure: deps
	cmake -S . -B $(BUILD) -DKORIV_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target koriv-voip
	./$(BUILD)/koriv-voip

test: test-main test-sanitize release release-clang

# The benchmarks are built too, so that they keep compiling; `make bench` runs them.
test-main: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Unit and integration tests again, under AddressSanitizer and UBSan.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DKORIV_SANITIZE=ON -DKORIV_BENCHMARKS=OFF -DKORIV_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -L 'unit|integration'

# The program alone, built as Debian's packagers build it (their flags with
# all hardening, at Release's -O3), so that such builds stay free of warnings.
release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_WERROR=$(WERROR) \
	  -DKORIV_TESTS=OFF -DKORIV_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	  $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target koriv-voip

# The program alone again, a plain Release build with clang: what GCC accepts
# clang may not.
release-clang: deps
	cmake -S . -B $(CLANG_RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_WERROR=$(WERROR) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORIV_TESTS=OFF -DKORIV_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(CLANG_RELEASE_BUILD) -j $(JOBS) --target koriv-voip

# The Debian package of the Release build, written to $(BUILD)/.
package: release
	cpack --config $(RELEASE_BUILD)/CPackConfig.cmake -B $(BUILD)
	rm -rf $(BUILD)/_CPack_Packages

# The package's dependencies and the package list against the package lists of
# Debian 12 and 13, as apt sees them on an empty system (no root; apt's lists
# are kept in $(BUILD)/release-lists/).
test-releases: package
	/usr/bin/python3 tests/releases/package_lists.py $(BUILD)/koriv-voip_*.deb

# As root: `make test` on a clean Debian 13 root (debootstrap, kept in
# $(BUILD)/debian13/) from a clean clone of HEAD, then the package of `make
# package` installed on a clean Debian 13 root and its window seen under Xvfb.
test-debian13: package
	tests/releases/debian13.sh $(BUILD)

# The program with test domains, on your display, on a demo panel served over
# https on loopback in private namespaces (demo/run.py).
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target koriv-voip-demo
	/usr/bin/python3 demo/run.py $(BUILD)/demo/koriv-voip-demo

# What a user sees, under Xvfb: the local page, the demo panel and a refused
# page, written to $(BUILD)/screenshots/ (docs/screenshot.png is the panel's).
screenshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target koriv-voip-demo koriv-voip-e2e-url-empty
	/usr/bin/python3 tools/screenshots.py $(BUILD) $(BUILD)/screenshots

# A release build of its own (no tests, warnings not fatal), then the side-by-side
# harness, which also runs the Google Benchmark programs and writes BENCHMARKS.md.
# IDLE_MINUTES: how long the idle programs are watched for CPU time and
# wake-ups (5 for the figures of a whole idle stretch; 2 keeps the run short).
IDLE_MINUTES ?= 2
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_TESTS=OFF -DKORIV_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	/usr/bin/python3 bench/side_by_side/run.py --build $(BENCH_BUILD) --output BENCHMARKS.md --idle-minutes $(IDLE_MINUTES)

# The soak: the reloading panel (a native call every second, a notification
# every 10 s, a reload every minute) in our program, in it without its
# web-process extension, in the bare engine and in chromium --app, all at once
# for SOAK_MINUTES; each process's growth in MiB an hour goes into BENCHMARKS.md.
SOAK_MINUTES ?= 20
.PHONY: soak
soak: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_TESTS=OFF -DKORIV_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	/usr/bin/python3 bench/side_by_side/run.py --build $(BENCH_BUILD) --output BENCHMARKS.md --soak-minutes $(SOAK_MINUTES)

# What one installer chunk costs: peak memory of the UI and web processes and
# the rate of the call, for chunks of 1, 16 and 64 MiB of text.
.PHONY: bench-chunk
bench-chunk: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORIV_TESTS=OFF -DKORIV_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target koriv-voip-bench
	/usr/bin/python3 bench/chunk_memory.py --program $(BENCH_BUILD)/bench/koriv-voip-bench

# The fuzz targets, built with clang alone (none of the toolkit's code), each
# run for FUZZ_SECONDS; a finding fails.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DKORIV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(RELEASE_BUILD) $(CLANG_RELEASE_BUILD)
