# The project's commands. `make run` and `make test` are all a fresh Debian machine needs; a
# plain `make` builds, as `make build` does.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
BENCH := build/bench

# What a build needs from Debian, what the tests need besides, what the benchmarks need (the
# terminal emulator library of the pseudo-terminal figures, and Python for the script that runs
# them and prints the table) and what a package needs (dpkg-shlibdeps, which runs file(1) on
# the programs).
BUILD_PACKAGES := cmake g++ make pkg-config nlohmann-json3-dev libtracefs-dev libtraceevent-dev
TEST_PACKAGES := clang-format libgtest-dev libgmock-dev libvterm-dev strace util-linux man-db groff-base \
                 mandoc e2fsprogs btrfs-progs mount fuse3 libfuse3-dev
BENCH_PACKAGES := libvterm-dev python3
PACKAGE_PACKAGES := dpkg-dev file

.DEFAULT_GOAL := build
.PHONY: run build build-deps test test-deps install bench bench-deps package package-deps \
        missing-packages format clean

# Installs the packages of the list that are not installed, when root, and nothing else: each
# is asked of dpkg first, none that is installed is named to apt-get, and nothing installed is
# removed. A missing package that needs a newer version of an installed one (a -dev package
# needs its library at exactly its own version) brings that upgrade alone, named before it is
# made. Otherwise says the exact line to run as root.
define install_missing
	@missing=""; for package in $(1); do \
	  [ "$$(dpkg-query -W -f='$${Status}' "$$package" 2>/dev/null)" = "install ok installed" ] || \
	    missing="$$missing $$package"; \
	done; \
	if [ -n "$$missing" ]; then \
	  install="apt-get install -y --no-install-recommends --no-upgrade --no-remove$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Packages are missing. Install them as root:"; \
	    echo "  apt-get update && $$install"; exit 1; \
	  fi; \
	  apt-get update || exit 1; \
	  plan=$$($$install --simulate) || exit 1; \
	  upgraded=$$(printf '%s\n' "$$plan" | grep -E '^Inst [^ ]+ \['); \
	  if [ -n "$$upgraded" ]; then \
	    echo "Installing$$missing needs newer versions of these installed packages:"; \
	    printf '%s\n' "$$upgraded"; \
	  fi; \
	  DEBIAN_FRONTEND=noninteractive $$install; \
	fi
endef

# The Release build of the programs that run, install and package, with the distribution's
# hardening.
define build_release
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DIDLEWAKE_TESTS=OFF -DIDLEWAKE_HARDENING=ON
	cmake --build $(RELEASE) -j $(JOBS)
endef

run: build
	$(RELEASE)/programs/readdelay

build: build-deps
	$(build_release)

test: test-deps
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=Debug -DIDLEWAKE_TESTS=ON -DIDLEWAKE_SANITIZE=ON \
	      -DIDLEWAKE_WERROR=ON
	cmake --build $(TEST) -j $(JOBS)
	ctest --test-dir $(TEST) --output-on-failure -j $(JOBS)

build-deps:
	$(call install_missing,$(BUILD_PACKAGES))

test-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES))

# Release build of the programs and the benchmarks, then every figure in one table. Takes
# about a minute and a half; a missed goal shows in the table and does not fail.
bench: bench-deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DIDLEWAKE_TESTS=OFF -DIDLEWAKE_HARDENING=ON \
	      -DIDLEWAKE_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	/usr/bin/python3 bench/run_bench.py $(BENCH)

bench-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(BENCH_PACKAGES))

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

# The Debian package, $(RELEASE)/idlewake_<version>_<arch>.deb, the same bit for bit for the
# same commit from any folder: every time stamp in it is SOURCE_DATE_EPOCH, the last commit's
# time (the newest changelog entry's date outside git) unless the caller sets it.
package: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || \
  date -d "$$(sed -n 's/^ -- .*>  //p' packaging/changelog.in | head -n 1)" +%s)
package: package-deps
	$(build_release)
	cpack -G DEB --config $(RELEASE)/CPackConfig.cmake -B $(RELEASE)

package-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(PACKAGE_PACKAGES))

# Any other Debian packages, the same way: `make missing-packages PACKAGES="clang lintian"`.
missing-packages:
	$(call install_missing,$(PACKAGES))

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
