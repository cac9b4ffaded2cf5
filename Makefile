# The commands of the README: make, make test, make demo, make install.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# The build's own make runs nested; its Entering/Leaving lines are noise.
MAKEFLAGS += --no-print-directory

.PHONY: all natalix test demo install uninstall clean configure configure-test configure-asan fuzz bench soak fresh deb

# tools/setup.sh installs the Debian packages a target needs that are
# missing (make itself aside), and fails naming the package when it cannot.
SETUP = sh tools/setup.sh
# The Google Benchmark targets are make bench's alone; a missing GoogleTest
# stops make test before anything is built and is no news to make.
CONFIGURE = cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATALIX_BENCH=OFF

all: natalix

configure:
	$(CONFIGURE) -DNATALIX_WITHOUT_GTEST=quiet >/dev/null

# The test builds fail on a warning.
configure-test:
	$(CONFIGURE) -DNATALIX_WITHOUT_GTEST=fail -DNATALIX_WERROR=ON >/dev/null

configure-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNATALIX_SANITIZE=ON -DNATALIX_BENCH=OFF \
	      -DNATALIX_WITHOUT_GTEST=fail -DNATALIX_WERROR=ON >/dev/null

# The two programs and NATLIX.DOC, none of the tests: no test library needed.
natalix:
	@$(SETUP)
	@$(MAKE) configure
	cmake --build build -j $(JOBS) --target natalix natalix-mkbbs natalix-doc

# A normal and a sanitizer build, every test in both: one line per test
# program, a failing one in full, and at the end the checks that did not run.
test:
	@$(SETUP) test
	@$(MAKE) configure-test configure-asan
	cmake --build build -j $(JOBS)
	cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  tools/test.sh $(JOBS) build build-asan

# The libFuzzer targets (tests/fuzz/) in a clang build of their own, each
# run for a bounded time, about a minute in all.
fuzz:
	@$(SETUP) fuzz
	@cxx=$$(tests/fuzz/toolchain.sh) && \
	  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DNATALIX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target natalix-fuzz
	tests/fuzz/run.sh build-fuzz

# The benchmarks (not part of make test): the micro-benchmarks, then natalix
# against the floor program on fresh copies of a 32767-user tree, a few
# minutes in all. docs/PERFORMANCE.md says how to read what it prints.
bench:
	@$(SETUP) bench
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATALIX_BENCH=ON -DNATALIX_WITHOUT_GTEST=quiet >/dev/null
	cmake --build build -j $(JOBS) --target natalix-bench
	@if [ -x build/natalix-bench-micro ]; then build/natalix-bench-micro; fi
	./bench/run.sh build

# The long form of tests/reliability (not part of make test): a kill at every
# call of a run, hundreds of random kills and paired starts, eight simulated
# nodes over ten runs. It prints its figures ([  FIGURES ] lines); minutes.
soak:
	@$(SETUP) test
	@$(MAKE) configure-test
	cmake --build build -j $(JOBS) --target test_reliability
	NATALIX_SOAK=1 build/test_reliability

demo:
	@$(SETUP) demo
	@$(MAKE) natalix
	./tools/demo.sh

# DESTDIR is prepended to every path (for packaging); the binaries are
# stripped. The install keeps its list of files and directories with itself,
# in PREFIX/share/natalix/install-manifest under DESTDIR, which make
# uninstall reads (no build needed). An existing build is not configured
# again: under sudo that would leave files in build/ that the sysop's own
# make can no longer write.
install: $(if $(wildcard build/CMakeCache.txt),,configure)
	cmake --build build -j $(JOBS) --target natalix natalix-mkbbs natalix-doc
	@DESTDIR='$(DESTDIR)' tools/install.sh install build '$(PREFIX)'

# Removes what the install with the same DESTDIR and PREFIX put down, and
# the directories it made that are empty then.
uninstall:
	@DESTDIR='$(DESTDIR)' tools/install.sh uninstall build '$(PREFIX)'

# The Debian package (debian/), lintian-clean, in build/deb/ (tools/deb.sh).
deb:
	@$(SETUP) deb
	@tools/deb.sh $(JOBS)

clean:
	@for point in build/fresh/root/dev build/fresh/root/proc; do \
	  if mountpoint -q $$point 2>/dev/null; then umount -l $$point; fi; done
	rm -rf --one-file-system build build-asan build-fuzz

# The README's set-up lines and its two commands, run as root in a minimal
# Debian 12 made by debootstrap under build/fresh/ (tools/fresh.sh).
fresh:
	bash tools/fresh.sh
