# The two commands of this project, each doing its own set-up:
#   make test   installs what is missing, builds everything, runs all tests
#   make demo   runs a traced application session and shows its trace
#               (make demo DB=postgresql: against a PostgreSQL server of its own)
# and, for measuring, make bench; make fuzz SECONDS=N runs each fuzz target
# for N seconds; make tracereport builds the report natively alone
# (build/host/bin/tracereport).
BUILD ?= build
DB ?= sqlite
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all test demo tracereport bench fuzz setup configure build host clean

all: build

setup:
	@sh tools/setup.sh

configure: setup
	@cmake --no-warn-unused-cli -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@sh tools/prepare-wine.sh $(BUILD)
	@cmake --build $(BUILD) -j $(JOBS)

# The portable parts built natively (build/host), and again with the
# sanitizers and the fuzz targets (build/sanitize, clang).
host: setup
	@cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS)
	@cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(BUILD)/sanitize -j $(JOBS)

test: build host
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS) --no-tests=ignore
	@cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS) --no-tests=ignore
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo builds only what it runs: the packer, the bare launcher, the
# stand-ins of the runtime and the heap library, the trace driver, the ODBC
# driver and the report; no test program, and no Wine prefix but its own,
# which Wine creates while the build runs.
DEMO_TARGETS = apppack appstub_image qvvm90 jkorheap qvtrc90 odbc_driver tracereport

demo:
	@sh tools/setup.sh demo
	@$(MAKE) --no-print-directory configure
	@prefix="$$(cd $(BUILD) && pwd)/wineprefix-demo"; \
	  sh tools/prepare-wine.sh $(BUILD) "$$prefix" & wine=$$!; \
	  cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS); built=$$?; \
	  wait $$wine; [ $$built -eq 0 ]
	@DB=$(DB) sh tools/demo.sh $(BUILD)

# The report over trace files built natively, alone: build/host/bin/tracereport.
tracereport: setup
	@cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS) --target tracereport

# The fuzz targets' long form: each runs for SECONDS (default 60).
SECONDS ?= 60
fuzz: host
	@sh tools/fuzz.sh $(SECONDS) $(BUILD)

bench: build host
	@sh tools/setup.sh bench
	@sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
