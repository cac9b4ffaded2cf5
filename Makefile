# The commands of the README: make, make test, make demo, make install.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# The build's own make runs nested; its Entering/Leaving lines are noise.
MAKEFLAGS += --no-print-directory

.PHONY: all natalix test demo install uninstall clean configure configure-asan fuzz bench soak

all: natalix

configure:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNATALIX_SANITIZE=ON >/dev/null

# The two programs and NATLIX.DOC, none of the tests: no test library needed.
natalix: configure
	cmake --build build -j $(JOBS) --target natalix natalix-mkbbs natalix-doc

# A normal and a sanitizer build, every test in both.
test: configure configure-asan
	cmake --build build -j $(JOBS)
	cmake --build build-asan -j $(JOBS)
	cd build && ctest --progress --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --progress --output-on-failure -j $(JOBS)

# The libFuzzer targets (tests/fuzz/) in a clang build of their own, each
# run for a bounded time, about a minute in all.
fuzz:
	@cxx=$$(tests/fuzz/toolchain.sh) && \
	  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DNATALIX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target natalix-fuzz
	tests/fuzz/run.sh build-fuzz

# The benchmarks (not part of make test): the micro-benchmarks, then natalix
# against the floor program on fresh copies of a 32767-user tree, a few
# minutes in all. docs/PERFORMANCE.md says how to read what it prints.
bench:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATALIX_BENCH=ON >/dev/null
	cmake --build build -j $(JOBS) --target natalix-bench
	@if [ -x build/natalix-bench-micro ]; then build/natalix-bench-micro; fi
	./bench/run.sh build

# The long form of tests/reliability (not part of make test): a kill at every
# call of a run, hundreds of random kills and paired starts, eight simulated
# nodes over ten runs. It prints its figures ([  FIGURES ] lines); minutes.
soak: configure
	cmake --build build -j $(JOBS) --target test_reliability
	NATALIX_SOAK=1 build/test_reliability

demo: natalix
	./tools/demo.sh

# DESTDIR is prepended to every path (for packaging); the files installed are
# listed in build/install_manifest.txt, which make uninstall reads. An existing
# build is not configured again: under sudo that would leave files in build/
# that the sysop's own make can no longer write.
install: $(if $(wildcard build/CMakeCache.txt),,configure)
	cmake --build build -j $(JOBS) --target natalix natalix-mkbbs natalix-doc
	DESTDIR='$(DESTDIR)' cmake --install build --prefix '$(PREFIX)'

# Removes what the last install from this build put down: its manifest lists
# the paths under PREFIX, so give the same DESTDIR as to make install.
uninstall:
	@manifest=build/install_manifest.txt; \
	if [ ! -f "$$manifest" ]; then echo "make uninstall: no $$manifest, nothing to remove" >&2; exit 1; fi; \
	while IFS= read -r file || [ -n "$$file" ]; do \
	  [ -z "$$file" ] || { rm -f -- '$(DESTDIR)'"$$file" && echo "-- Removed: $(DESTDIR)$$file"; } || exit 1; \
	done < "$$manifest"; \
	docdir=$$(sed -n 's:/README\.md$$::p' "$$manifest" | head -n 1); \
	if [ -n "$$docdir" ]; then rmdir -- '$(DESTDIR)'"$$docdir/examples" '$(DESTDIR)'"$$docdir" 2>/dev/null || true; fi

clean:
	rm -rf build build-asan
