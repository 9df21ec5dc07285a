# The two commands that do all the set-up on a fresh Debian machine:
#   make test   install what is missing, build, run the whole suite
#   make run    install what is missing, build the programs and the simulator,
#               start the simulated head unit (PORT=8480, RUN_ROOT=run/disk)
#   make reset  the same on a fresh disk (RUN_ROOT laid out again)
#
# As root the missing Debian packages are installed with apt-get; as another
# user they are named and the build stops.

JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\s*\#' tools/packages.txt | grep -v '^\s*$$')
WIN32_PACKAGES := $(shell grep -v '^\s*\#' tools/packages-win32.txt | grep -v '^\s*$$')
RUN_ROOT ?= run/disk
PORT ?= 8480

# What running needs: the two programs and the simulator.
RUN_TARGETS := QZOrvetta Kickstand headunit-sim

.PHONY: all deps deps-debian deps-win32 build build-run build-win32 test test-debug test-asan test-tsan test-win32 run reset clean format

all: build

# The Debian packages (tools/packages.txt).
deps-debian:
	@sh tools/deb-install $(PACKAGES)

# Everything the whole suite needs: the Debian packages, node and npm, and
# the browser test's npm packages.
deps: deps-debian
	@command -v node >/dev/null && command -v npm >/dev/null || sh tools/deb-install nodejs npm
	@sh tests/browser/setup.sh

# The cross build's packages: mingw-w64 and Wine (wine32 is of the i386
# architecture, which tools/deb-install adds), installed only for the Win32
# leg.
deps-win32:
	@sh tools/deb-install $(WIN32_PACKAGES)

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

build-win32: deps-win32
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

# The Win32 build's tests under Wine, then the integration tests with the
# Win32 programs on the simulator in lockstep, as the native ones (one Wine
# prefix per simulator running at a time, kept in build-win32/wine-slots).
# A test program under Wine now and then dies of SIGSEGV at its exit, after
# its test has passed (about 1 start in 100 on a loaded machine, inside
# Wine): a failed test there runs once more, and passes only if it passes
# then. The integration tests with the Windows programs get the same second
# run as a guard: their known stalls under Wine (a program's exit waiting on
# winpthreads' key lock, a stale queue kick after a suspend) are mended, and
# 6 runs of 6 of them passed at the first try on a busy machine.
test-win32: build-win32 build
	ctest --preset win32 -j $(JOBS) --repeat until-pass:2
	QZ_PROGRAMS_DIR=$(CURDIR)/build-win32/bin \
	    QZ_WINE_PREFIXES=$(CURDIR)/build-win32/wine-slots \
	    ctest --preset debug -L integration -j $(JOBS) --repeat until-pass:2

# The whole suite: the debug build, then AddressSanitizer+UBSan (clang) and
# ThreadSanitizer (gcc), so both compilers build everything with -Werror;
# then the Win32 build (mingw-w64, -Werror too) and its leg under Wine: its
# tests, then the integration tests with the Windows programs.
test: test-debug test-asan test-tsan
	$(MAKE) test-win32
	@echo "make test: all suites passed"

# Only what running needs: no tests, no benchmarks, no npm.
build-run: deps-debian
	@if [ ! -f build/build.ninja ]; then \
	    echo "make run: first build: configuring build/ (cmake --preset debug), then compiling"; \
	    echo "make run: only $(RUN_TARGETS) (a few minutes once; later runs rebuild what changed)"; \
	fi
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS) --target $(RUN_TARGETS)

# The disk at RUN_ROOT persists between runs (settings, registry, start
# list); make reset lays it out afresh.
# PROGRAMS=win32 runs the Win32 programs (build-win32/bin) under Wine.
PROGRAMS ?=
ifeq ($(PROGRAMS),win32)
RUN_DEPS := build-run build-win32
RUN_PROGRAMS := --programs build-win32/bin
else
RUN_DEPS := build-run
RUN_PROGRAMS :=
endif

run: $(RUN_DEPS)
	@mkdir -p $(dir $(RUN_ROOT))
	@if [ -d $(RUN_ROOT)/Apps ]; then echo "make run: the unit's disk is $(RUN_ROOT) (kept from the last run; make reset for a fresh one)"; \
	else echo "make run: laying out a fresh disk at $(RUN_ROOT)"; fi
	build/bin/headunit-sim --root $(RUN_ROOT) --port $(PORT) --gps-drive $(RUN_PROGRAMS)

# Only a folder that holds a unit's disk is removed.
reset:
	@if [ -e $(RUN_ROOT) ] && [ ! -d $(RUN_ROOT)/Apps/Orvetta ]; then \
	    echo "make reset: $(RUN_ROOT) does not hold a unit's disk (no Apps/Orvetta): not removed"; exit 1; \
	fi
	rm -rf $(RUN_ROOT)
	@$(MAKE) --no-print-directory run

format:
	find base platform shell controller pages osd dvrlink gps settings launcher sim tools tests bench fuzz \
	    -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-release build-asan build-tsan build-clang build-fuzz build-win32
