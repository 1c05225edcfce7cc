BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build program run test bench clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the program, its tests, benchmarks and fuzz target.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the window needs: the executable, which brings its core library and
# window module (with the embedded page) along.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target hollin

run: program
	$(BUILD)/hollin

test: build
	scripts/run-tests $(BUILD)

bench: build
	scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
