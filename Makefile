# Pellary: the two commands a fresh machine needs are `make run` and `make test`.
JOBS ?= $(shell nproc)
RUN_DIR ?= $(CURDIR)/run-data
# The sanitizers' reports need line tables only; full debug information makes the test builds
# compile a fifth to a third slower.
SANITIZED_DEBUG = -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

.PHONY: all deps build run test bench fuzz format clean

all: build

deps:
	scripts/deps.sh

build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLARY_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	scripts/run.sh build/release "$(RUN_DIR)"

test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SANITIZED_DEBUG) -DPELLARY_SANITIZE=ON -DPELLARY_TESTS=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
		ctest --output-on-failure -j $(JOBS) --timeout 300
	scripts/fuzz.sh regress
	# The programs as make run builds them: optimised, the libraries linked statically (the sanitized
	# builds link them as shared libraries, each of which must name all it needs).
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLARY_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	# The engine runs a transfer on several threads: the same tests once more under ThreadSanitizer,
	# the window tests aside (Qt's own libraries are not built for it).
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SANITIZED_DEBUG) -DPELLARY_TSAN=ON -DPELLARY_TESTS=ON -DPELLARY_GUI=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -LE gui

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLARY_TESTS=OFF -DPELLARY_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/*_bench; do $$b; done

fuzz: deps
	scripts/fuzz.sh run 600

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
