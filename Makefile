# The two commands of the README are `make run` and `make test`. Each installs what is missing,
# builds, and does its job.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test lint bench install clean run fuzz

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	@scripts/install-deps.sh
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	@scripts/run.sh $(BUILD)

lint: deps
	@scripts/lint.sh

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kestrune_bench kestrune_side_by_side kestrune_http_bench kestrune_https_bench kestrune_messaging_bench kestrune_security_bench z9orvaneproxy kestrune_query_load kestrune_print_bench kestrune_records_load kestrune_xml_bench zeserver zeadmin zesh zelogd create.file sdml tsort cdict help_program
	scripts/bench.sh $(BUILD)

# The fuzzers, ten minutes each (FUZZ_SECONDS), in a clang build of their own (build-fuzz).
FUZZ_SECONDS ?= 600
fuzz: deps
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The installed library and programs are stripped of their debugging symbols, whatever the build.
install: build
	@echo "Installing the $$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt) build in $(BUILD), stripped, into $(or $(PREFIX),/usr/local)"
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local) --strip

clean:
	rm -rf $(BUILD)
