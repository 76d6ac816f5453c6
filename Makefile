# `make run` and `make test` do all set-up on a fresh machine.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
# Most tests spend their time waiting (for children, sockets, displays, deadlines), not
# computing: twice as many tests as cores in flight keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
ASAN_OPTIONS_CI ?= detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
UBSAN_OPTIONS_CI ?= print_stacktrace=1:halt_on_error=1
LSAN_OPTIONS_CI ?= suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

SANITIZE_DIR ?= build-asan
TSAN_DIR ?= build-tsan
# A race report ends its test at once (exit code 66); the suppressions name system libraries only.
TSAN_OPTIONS_CI ?= halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$(CURDIR)/tests/tsan.supp$(if $(SYMBOLIZER),:external_symbolizer_path=$(SYMBOLIZER))
# Reports name functions and lines only through the symbolizer (Debian's `llvm`).
SYMBOLIZER ?= $(shell command -v llvm-symbolizer)
FUZZ_SECONDS ?= 600
# The C++ suites that run under the sanitizers (the window and page suites do not).
SANITIZE_TARGETS = ostrel_unit_tests ostrel_shell_unit_tests ostrel_integration_tests ostrel_display_tests
# The suites that link no GTK (ThreadSanitizer cannot see GTK's and GLib's own locks).
TSAN_TARGETS = ostrel_unit_tests ostrel_integration_tests

.PHONY: all deps page configure build run test sanitize-build sanitize tsan-build tsan fuzz bench clean format

all: build

deps:
	bash scripts/install-deps.sh

page: deps
	bash scripts/build-page.sh

# More options for the first configure (CI passes -DCMAKE_UNITY_BUILD=ON); the cache keeps them.
CMAKE_ARGS ?=

configure: page
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/ostrel-companion

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS)

# ASan+UBSan build of the C++ suites and the fuzz targets, in its own build folder. Its
# compile is kept short for CI: -O1, line tables only (enough for the reports' stack traces),
# every library's files compiled eight at a time, and the embedded page copied from the plain
# build when that one is current.
sanitize-build: page
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
	  -DOSTREL_REUSE_PAGE_FROM=$(CURDIR)/$(BUILD_DIR)/src/generated
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $(SANITIZE_TARGETS) fuzz_targets

# One ctest run for every suite (the display suite turns leak checks off for itself, see
# tests/CMakeLists.txt), so no suite waits for another's last test.
sanitize: sanitize-build
	ASAN_OPTIONS=$(ASAN_OPTIONS_CI) UBSAN_OPTIONS=$(UBSAN_OPTIONS_CI) LSAN_OPTIONS=$(LSAN_OPTIONS_CI) \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(TEST_JOBS)

# ThreadSanitizer build of the suites below the shell, in its own folder (TSan and ASan cannot
# share one), compiled the same short way as the sanitizer build. It needs no page.
tsan-build: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TSAN=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)

tsan: tsan-build
	TSAN_OPTIONS=$(TSAN_OPTIONS_CI) ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(TEST_JOBS)

# Every fuzz target for FUZZ_SECONDS each (CI passes a short time).
fuzz: sanitize-build
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(SANITIZE_DIR)

# Our figures against the peers' in the same run (not part of `make test`).
bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench/all
	bash bench/run.sh $(BUILD_DIR)

format:
	find src tests bench tools fuzz -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
