# The two set-up commands: `make demo` and `make check`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
# What the demo runs: the program (with its window module) and the drawer of the example's pictures.
DEMO_TARGETS ?= quenbel make-example-pictures
FUZZ_SECONDS ?= 4
FUZZ_JOBS  ?= 6

.PHONY: all deps configure build demo check test asan tsan fuzz-build fuzz-smoke fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/run-demo $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENBEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the suites without the window (Qt is not built for it); run by hand, as it
# takes several times the other builds.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBEL_TSAN=ON -DQUENBEL_GUI=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The fuzz targets are built with -O1, as libFuzzer advises: at -O0 several ran at a few hundred
# executions a second.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUENBEL_SANITIZE=ON -DQUENBEL_FUZZ=ON -DQUENBEL_GUI=OFF -DBUILD_TESTING=OFF \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -O1" "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -O1"
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-smoke: fuzz-build
	@scripts/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A real campaign: every target (or those FUZZ_TARGETS names) at once for FUZZ_SECONDS on FUZZ_JOBS
# cores; FUZZ_MERGE=1 adds to fuzz/corpus the finds that reach new edges.
fuzz: fuzz-build
	@scripts/fuzz-campaign $(if $(filter 1,$(FUZZ_MERGE)),--merge) $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

check: test asan fuzz-smoke

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
