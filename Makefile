# The two commands an operator or developer needs: `make rehearse` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test rehearse deps clean format-check

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	bash tools/sandbox/run.sh ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

rehearse: build
	bash tools/rehearse/rehearse.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Installs the command and its runbook under PREFIX (DESTDIR is honoured),
# and builds the Debian package into BUILD_DIR. Only the command is built.
PREFIX ?= /usr/local

.PHONY: install deb

install: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target migrate-test-avatars-cos
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --component command

deb: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target migrate-test-avatars-cos
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

# Times the avatar preparation against the floor and two peers over three
# generated sets (scripts/bench.sh; RUNS, SETS and BENCH_BUILD_DIR pass
# through). Not part of `make test`: the sets are large and the peers are
# installed only here. `bash scripts/bench.sh --check` checks the thumbnails.
.PHONY: bench

bench: deps
	bash scripts/bench.sh
