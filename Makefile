# The project's commands. `make run` and `make test` are all a fresh Debian machine needs; a
# plain `make` builds, as `make build` does.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
BENCH := build/bench

# What a build needs from Debian, and what the tests need besides, by package and by a file
# each package installs.
BUILD_PACKAGES := cmake g++ make pkg-config nlohmann-json3-dev libtracefs-dev libtraceevent-dev
BUILD_FILES := /usr/bin/cmake /usr/bin/g++ /usr/bin/pkg-config /usr/include/nlohmann/json.hpp \
               /usr/include/tracefs/tracefs.h /usr/include/traceevent/event-parse.h
TEST_PACKAGES := clang-format libgtest-dev libgmock-dev libvterm-dev strace util-linux man-db groff-base \
                 mandoc fdisk e2fsprogs btrfs-progs mount fuse3 libfuse3-dev
TEST_FILES := /usr/bin/clang-format /usr/include/gtest/gtest.h /usr/include/gmock/gmock.h \
              /usr/include/vterm.h /usr/bin/strace /usr/bin/fincore /usr/bin/man /usr/bin/groff \
              /usr/bin/mandoc /sbin/sfdisk /sbin/mkfs.ext4 /sbin/mkfs.btrfs /sbin/losetup \
              /usr/bin/fusermount3 /usr/include/fuse3/fuse.h
# The benchmarks: the terminal emulator library of the pseudo-terminal figures, and Python for
# the script that runs them and prints the table.
BENCH_PACKAGES := libvterm-dev python3
BENCH_FILES := /usr/include/vterm.h /usr/bin/python3
# A package's dependencies come from dpkg-shlibdeps, which runs file(1) on the programs.
PACKAGE_PACKAGES := dpkg-dev file
PACKAGE_FILES := /usr/bin/dpkg-shlibdeps /usr/bin/file

.DEFAULT_GOAL := build
.PHONY: run build build-deps test test-deps install bench bench-deps package package-deps format \
        clean

# Installs what is missing when root; otherwise says the exact line to run as root.
define install_missing
	@missing=""; for f in $(2); do [ -e $$f ] || missing=yes; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && \
	      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(1); \
	  else \
	    echo "Packages are missing. Install them as root:"; \
	    echo "  apt-get update && apt-get install -y --no-install-recommends $(1)"; exit 1; \
	  fi; \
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
	$(call install_missing,$(BUILD_PACKAGES),$(BUILD_FILES))

test-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES),$(BUILD_FILES) $(TEST_FILES))

# Release build of the programs and the benchmarks, then every figure in one table. Takes
# about a minute and a half; a missed goal shows in the table and does not fail.
bench: bench-deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DIDLEWAKE_TESTS=OFF -DIDLEWAKE_HARDENING=ON \
	      -DIDLEWAKE_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	/usr/bin/python3 bench/run_bench.py $(BENCH)

bench-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(BENCH_PACKAGES),$(BUILD_FILES) $(BENCH_FILES))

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
	$(call install_missing,$(BUILD_PACKAGES) $(PACKAGE_PACKAGES),$(BUILD_FILES) $(PACKAGE_FILES))

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
