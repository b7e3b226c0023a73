# The two everyday commands: `make run` and `make test`. `make bench` runs the benchmarks.
JOBS        ?= $(shell nproc)
BUILD_DIR   ?= build
TEST_DIR    ?= build-test
BENCH_DIR   ?= build-bench
INCLUDES_DIR ?= build-includes
CMAKE_FLAGS ?=
PREFIX      ?= /usr/local
# Units are compiled in batches of 16 (with a precompiled header per library): each batch
# instantiates the JSON and coroutine templates once, which more than halves a clean build.
# Pass CMAKE_FLAGS=-DCMAKE_UNITY_BUILD=OFF to build file by file.
BATCHES     := -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16

.PHONY: setup run build install uninstall test includes bench demo clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRVO_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(BATCHES) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/mirvo_vpn

# The whole loop on one machine: a v2ray server and the subscription in a network namespace, the
# program in a second one on the current display (see README, "Trying the whole loop").
demo: build
	bash scripts/demo.sh

# Puts the program under PREFIX with its desktop entry and mirvo:// handler. The prefix is set
# when configuring: the desktop entry and the program's library path name it. It installs what
# `make build` built and builds nothing itself: run as root, a build would leave root's files in
# the user's tree.
install:
	@test -x $(BUILD_DIR)/bin/mirvo_vpn -a -f $(BUILD_DIR)/cmake_install.cmake || { \
	  echo "make install: nothing is built in $(BUILD_DIR). Build as yourself first, then install:" >&2; \
	  echo "    make build && sudo make install" >&2; exit 1; }
	cmake --install $(BUILD_DIR)

# Removes everything `make install` put down (the files in $(BUILD_DIR)/install_manifest.txt and
# the program's emptied folders); the users' own autostart entries and data stay.
uninstall:
	cmake -P $(BUILD_DIR)/uninstall.cmake

# The include check compiles only the units changed since its last pass in $(INCLUDES_DIR) (in a
# fresh clone: since the branch left its upstream, or the newest commit).
test: setup
	bash scripts/check_coroutine_pitfalls.sh
	bash scripts/check_qml_pitfalls.sh
	bash scripts/check_includes.sh $(INCLUDES_DIR) $(JOBS) --changed
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRVO_SANITIZE=ON $(BATCHES) $(CMAKE_FLAGS)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# Every file compiled on its own, for syntax only: what the batches of `make test` hide (a missing
# include) fails here. Results are kept by ccache, so a second run checks only what changed.
# `make test` runs the same check over the units changed since the last one that passed.
includes: setup
	bash scripts/check_includes.sh $(INCLUDES_DIR) $(JOBS)

bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRVO_BUILD_TESTS=OFF -DMIRVO_BUILD_BENCH=ON $(BATCHES) $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	for b in $(BENCH_DIR)/bin/bench_*; do $$b; done

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(BENCH_DIR) $(INCLUDES_DIR)
