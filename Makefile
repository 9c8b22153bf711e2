# Two entry points: `make run` starts the app, `make test` runs every test.
# Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all setup web configure build run test test-unit test-web test-e2e bench clean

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

bench: build
	./$(BUILD)/zv-bench
	xvfb-run -a -s "-screen 0 1600x1000x24" ./$(BUILD)/zv-ipc-bench
	bash e2e/run.sh $(BUILD) bench/chat_render.bench.mjs bench/idle_footprint.bench.mjs bench/turn_latency.bench.mjs \
		bench/unlock_history.bench.mjs

clean:
	rm -rf $(BUILD)
