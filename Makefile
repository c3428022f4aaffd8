# The two set-up commands: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps) and build with CMake and Ninja.
# Each purpose has a build folder of its own, so that none rebuilds
# another's: build/release (Release, the program and its man page only),
# build/test (warnings as errors, tests and benchmarks), build/bench
# (Release with the benchmarks); the scripts keep build/asan, build/tsan,
# build/fuzz and build/chroot. `make help` lists the targets.
RELEASE_BUILD ?= build/release
TEST_BUILD ?= build/test
BENCH_BUILD ?= build/bench
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

RELEASE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPWELL_WERROR=OFF \
  -DTIPWELL_TESTS=OFF -DTIPWELL_BENCH=OFF
TEST_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIPWELL_WERROR=ON
BENCH_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPWELL_WERROR=OFF \
  -DTIPWELL_TESTS=OFF -DTIPWELL_BENCH=ON

.PHONY: all help deps test-deps build run test check install uninstall package \
  package-test bench fuzz sanitize format format-check lint clean

all: build ## the same as make build

help: ## lists the targets
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/\1\t\2/p' $(MAKEFILE_LIST) | \
	  awk -F '\t' '{ printf "  make %-13s %s\n", $$1, $$2 }'

deps: ## installs the missing packages that building and running need
	@scripts/install-deps

test-deps: ## also those that the tests, CI, benchmarks and fuzzers need
	@scripts/install-deps --test

build: deps ## builds tipwell and its man page (Release) in build/release
	@cmake -S . -B $(RELEASE_BUILD) $(RELEASE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_BUILD)

run: deps ## builds the binary alone and runs it on the example tree examples/
	@cmake -S . -B $(RELEASE_BUILD) $(RELEASE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_BUILD) --target tipwell
	cd examples && ../$(RELEASE_BUILD)/tipwell

test: test-deps ## builds build/test from scratch and runs every test (as CI does)
	rm -rf $(TEST_BUILD)
	cmake -S . -B $(TEST_BUILD) $(TEST_FLAGS)
	cmake --build $(TEST_BUILD)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

check: test-deps ## rebuilds build/test where needed and runs every test
	@cmake -S . -B $(TEST_BUILD) $(TEST_FLAGS) >/dev/null
	cmake --build $(TEST_BUILD)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# GNU conventions: PREFIX=/usr/local by default, DESTDIR to stage.
install: build ## installs the binary and man page (PREFIX=/usr/local, DESTDIR)
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# Removes the files that `make install` with the same PREFIX and DESTDIR
# puts. The list is the manifest of an install into a scratch folder (paths
# below PREFIX, DESTDIR not in them), so it neither depends on an earlier
# install's manifest nor goes stale. Directories stay: they may hold other
# programs' files.
uninstall: build ## removes what install put (the same PREFIX and DESTDIR)
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR=$$stage cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) >/dev/null && \
	while IFS= read -r f || [ -n "$$f" ]; do \
	  echo "-- Removing: $(DESTDIR)$$f"; rm -f "$(DESTDIR)$$f"; \
	done <$(RELEASE_BUILD)/install_manifest.txt

# CPack in the Release build: build/release/tipwell_<version>_<arch>.deb.
# dpkg-shlibdeps (dpkg-dev) works out its dependencies.
package: build test-deps ## builds build/release/tipwell_<version>_<arch>.deb
	cd $(RELEASE_BUILD) && cpack -G DEB

# Install and uninstall into a scratch DESTDIR, then the package installed
# with apt-get into a Debian chroot that has only the runtime packages.
package-test: test-deps ## tests install, uninstall and the .deb in a chroot (root)
	scripts/package-test

bench: test-deps ## micro-benchmarks, then bench/compare.sh, in build/bench
	@cmake -S . -B $(BENCH_BUILD) $(BENCH_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD)
	$(BENCH_BUILD)/tipwell_bench
	bench/compare.sh --build $(BENCH_BUILD)

fuzz: test-deps ## each libFuzzer target for FUZZ_SECONDS (60) in build/fuzz
	scripts/fuzz $(FUZZ_SECONDS)

# Every test under address,undefined (clang), the walk under thread (g++).
sanitize: test-deps ## every test under the sanitizers, in build/asan and build/tsan
	scripts/sanitize

# The C++ sources that .clang-format lays out. bench/floor/floor.c is left
# out: a stand-alone C program with its own make file and layout.
FORMAT_FILES = $(shell find src tests fuzz bench tools \
  \( -name '*.h' -o -name '*.cc' \) -type f | LC_ALL=C sort)

format: test-deps ## rewrites the C++ sources in place with clang-format
	@clang-format -i $(FORMAT_FILES)

format-check: test-deps ## fails, naming each line, where clang-format would change a source
	@clang-format --dry-run -Werror $(FORMAT_FILES)

# clang-tidy reads build/test's compile_commands.json; the core library is
# built first for the header the build generates (url_host.cc reads it).
# Any finding of a check that .clang-tidy turns on fails.
lint: test-deps ## clang-tidy (.clang-tidy) on src/ with build/test's compile commands
	@cmake -S . -B $(TEST_BUILD) $(TEST_FLAGS) >/dev/null
	@cmake --build $(TEST_BUILD) --target tipwell_core
	run-clang-tidy -quiet -p $(TEST_BUILD) -j $(JOBS) '^$(CURDIR)/src/.*\.cc$$'

clean: ## removes build/ (every build folder and the chroot's cache)
	rm -rf --one-file-system build
