# The two commands that do all the set-up on a fresh Debian machine:
#   make test   install what is missing, build, run the whole suite
#   make run    install what is missing, build, start the simulated head unit
#
# As root the missing Debian packages are installed with apt-get; as another
# user they are named and the build stops.

JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\s*\#' tools/packages.txt | grep -v '^\s*$$')
RUN_ROOT ?= run/disk
PORT ?= 8480

.PHONY: all deps build test test-debug test-asan test-tsan run clean format

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "installing:$$missing"; \
	        export DEBIAN_FRONTEND=noninteractive; \
	        apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	    else \
	        echo "missing Debian packages:$$missing"; \
	        echo "install them with: sudo apt-get install$$missing"; exit 1; \
	    fi; \
	fi
	@if ! command -v node >/dev/null || ! command -v npm >/dev/null; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "installing: nodejs npm"; \
	        DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; \
	    else \
	        echo "missing: node and npm (the browser test needs them): sudo apt-get install nodejs npm"; exit 1; \
	    fi; \
	fi
	@sh tests/browser/setup.sh

build: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

test-debug: build
	ctest --preset debug -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The whole suite: the debug build, then AddressSanitizer+UBSan (clang) and
# ThreadSanitizer (gcc), so both compilers build everything with -Werror.
test: test-debug test-asan test-tsan
	@echo "make test: all suites passed"

run: build
	@mkdir -p $(dir $(RUN_ROOT))
	build/bin/headunit-sim --root $(RUN_ROOT) --port $(PORT) --gps-drive

format:
	find base platform shell controller pages osd dvrlink gps settings launcher sim tools tests bench fuzz \
	    -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-release build-asan build-tsan build-clang build-fuzz
