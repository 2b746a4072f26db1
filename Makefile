# The project's commands. `make run` and `make test` are all a fresh Debian machine needs.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
BENCH := build/bench

# What the tests need from Debian, by package and by a file each package installs.
TEST_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libvterm-dev strace util-linux
TEST_FILES := /usr/bin/cmake /usr/bin/g++ /usr/include/gtest/gtest.h /usr/include/gmock/gmock.h \
              /usr/include/vterm.h /usr/bin/strace /usr/bin/fincore

.PHONY: run build test test-deps install bench package format clean

run: build
	$(RELEASE)/programs/readdelay

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DIDLEWAKE_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

test: test-deps
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=Debug -DIDLEWAKE_SANITIZE=ON
	cmake --build $(TEST) -j $(JOBS)
	ctest --test-dir $(TEST) --output-on-failure -j $(JOBS)

# Installs what is missing when root; otherwise says the exact line to run.
test-deps:
	@missing=""; for f in $(TEST_FILES); do [ -e $$f ] || missing=yes; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(TEST_PACKAGES); \
	  else \
	    echo "The tests need packages that are missing. Install them with:"; \
	    echo "  sudo apt-get install -y $(TEST_PACKAGES)"; exit 1; \
	  fi; \
	fi

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
