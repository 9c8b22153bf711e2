# Two entry points: `make run` starts the app, `make test` runs every test.
# Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all setup web configure build run test test-unit test-web test-e2e test-sanitize bench clean

all: build

setup:
	@bash scripts/setup.sh

# The interface on its own (the C++ build also runs this when the interface's sources changed).
web: setup
	bash scripts/web_build.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zarn-vantor

# Every suite runs even when an earlier one fails; one result line each, failure at the end.
test: build
	@bash scripts/test.sh $(BUILD) $(JOBS) unit web e2e

test-unit: build
	@bash scripts/test.sh $(BUILD) $(JOBS) unit

test-web: setup
	@bash scripts/test.sh $(BUILD) $(JOBS) web

test-e2e: build
	@bash scripts/test.sh $(BUILD) $(JOBS) e2e

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of their own (not part
# of `make test`). FILTER picks tests (a gtest filter); leaks are not reported unless ASAN_OPTIONS says otherwise.
SANITIZE_BUILD ?= build-asan
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=$${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=$${UBSAN_OPTIONS:-print_stacktrace=1} \
		./$(SANITIZE_BUILD)/zv_tests $(if $(FILTER),--gtest_filter='$(FILTER)')

# Every bench: the core's and the window bridge's (Google Benchmark), then each window bench in bench/.
bench: build
	./$(BUILD)/zv-bench
	xvfb-run -a -s "-screen 0 1600x1000x24" ./$(BUILD)/zv-ipc-bench
	bash e2e/run.sh $(BUILD) $(sort $(wildcard bench/*.bench.mjs))

clean:
	rm -rf $(BUILD)
