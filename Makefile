# Two entry points: `make run` starts the app, `make test` runs every test.
# Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all setup web build run test test-unit test-web test-e2e bench clean

all: build

setup:
	@bash scripts/setup.sh

web: setup
	cd web && npm run build --silent

build: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zarn-vantor

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd web && npm test --silent
	bash e2e/run.sh $(BUILD)

bench: build
	./$(BUILD)/zv-bench
	xvfb-run -a -s "-screen 0 1600x1000x24" ./$(BUILD)/zv-ipc-bench
	bash e2e/run.sh $(BUILD) bench/chat_render.bench.mjs

clean:
	rm -rf $(BUILD)
