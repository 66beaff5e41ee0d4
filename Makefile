# The two entry points: `make run` and `make test`. Both install what is missing first: `make run`
# the packages the program runs and builds with, `make test` those the tests need as well.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-run configure build build-programs run test build-stats clean

all: build

deps:
	@bash scripts/install-deps.sh run build test

deps-run:
	@bash scripts/install-deps.sh run build

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The controller and its programs only: the test programs are most of the build's time.
build-programs: deps-run
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build-programs
	@bash scripts/run-controller.sh $(BUILD_DIR)/bin/kelmar $(ARGS)

# The cores as a CTest resource (build/test-cores.json; see kelmar_add_test): twice as many suites
# as cores may run, the ones that mostly wait beside the others.
test: build
	@n=$(JOBS); [ $$n -ge 2 ] || n=2; \
	  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' $$n \
	  >$(BUILD_DIR)/test-cores.json
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $$((2 * $(JOBS))) \
	  --resource-spec-file test-cores.json $(CTEST_ARGS)

# A clean build into a scratch folder and where its time went (JOBS=2 CCACHE_DISABLE=1 for a new CI machine).
build-stats: deps
	@bash scripts/build-stats.sh -j $(JOBS) -- $(CMAKE_FLAGS)

clean:
	rm -rf $(BUILD_DIR)
