# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all natalix test demo clean configure configure-asan

all: natalix

configure:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNATALIX_SANITIZE=ON >/dev/null

natalix: configure
	cmake --build build -j $(JOBS)

# A normal and a sanitizer build, every test in both.
test: natalix configure-asan
	cmake --build build-asan -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

demo: natalix
	./tools/demo.sh

clean:
	rm -rf build build-asan
