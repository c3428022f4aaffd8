# The two set-up commands: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps) and build with CMake and Ninja.
BUILD ?= build
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps test-deps build run test install uninstall package package-test bench fuzz sanitize clean

all: build

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIPWELL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD)

# Runs tipwell on the bundled example tree.
run: build
	cd examples && ../$(BUILD)/tipwell

# Builds from scratch and runs every test.
test: test-deps
	rm -rf $(BUILD)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIPWELL_WERROR=ON
	cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# GNU conventions: PREFIX=/usr/local by default, DESTDIR to stage.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes the files that `make install` with the same PREFIX and DESTDIR
# puts. The list is the manifest of an install into a scratch folder (paths
# below PREFIX, DESTDIR not in them), so it neither depends on an earlier
# install's manifest nor goes stale. Directories stay: they may hold other
# programs' files.
uninstall: build
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR=$$stage cmake --install $(BUILD) --prefix $(PREFIX) >/dev/null && \
	while IFS= read -r f || [ -n "$$f" ]; do \
	  echo "-- Removing: $(DESTDIR)$$f"; rm -f "$(DESTDIR)$$f"; \
	done <$(BUILD)/install_manifest.txt

# The Debian package, from a Release build of its own: writes
# $(PACKAGE_BUILD)/tipwell_<version>_<architecture>.deb.
package: test-deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTIPWELL_WERROR=OFF -DTIPWELL_TESTS=OFF -DTIPWELL_BENCH=OFF >/dev/null
	cmake --build $(PACKAGE_BUILD)
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Install and uninstall into a scratch DESTDIR, then the package installed
# with apt-get into a Debian chroot that has only the runtime packages.
package-test: test-deps
	scripts/package-test

bench: build test-deps
	$(BUILD)/tipwell_bench
	bench/compare.sh --build $(BUILD)

fuzz: test-deps
	scripts/fuzz $(FUZZ_SECONDS)

# Every test under address,undefined (clang), the walk under thread (g++).
sanitize: test-deps
	scripts/sanitize

clean:
	rm -rf $(BUILD) build-*
