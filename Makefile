# The two set-up commands: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps) and build with CMake and Ninja.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build run test install bench fuzz sanitize clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPWELL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD)

# Runs tipwell on the bundled example tree.
run: build
	cd examples && ../$(BUILD)/tipwell

# Builds from scratch and runs every test.
test: deps
	rm -rf $(BUILD)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIPWELL_WERROR=ON
	cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	$(BUILD)/tipwell_bench
	bench/compare.sh --build $(BUILD)

fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

# Every test under address,undefined (clang), the walk under thread (g++).
sanitize: deps
	scripts/sanitize

clean:
	rm -rf $(BUILD) build-*
