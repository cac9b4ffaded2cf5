# The benchmarks (make bench): micro-benchmarks of the hot paths, the floor
# program and the tree editor that the whole-run benchmark (bench/run.sh)
# needs. None of them is built by default or run by ctest: timings are
# measured here, never asserted in a test.
option(NATALIX_BENCH "Define the benchmark targets (make bench)" ${BUILD_TESTING})

if(NATALIX_BENCH)
  # The floor is plain POSIX: it shares no code with the program it is
  # measured against.
  add_executable(natalix-floor EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/floor/floor.cpp)

  add_executable(natalix-bench-tree EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/tree.cpp)
  target_link_libraries(natalix-bench-tree PRIVATE natalix_bbsdata)

  add_custom_target(natalix-bench DEPENDS natalix natalix-mkbbs natalix-floor natalix-bench-tree)

  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(NOTICE "natalix: Google Benchmark not found (Debian: apt-get install libbenchmark-dev); "
                   "the micro-benchmarks are not built, the whole-run benchmark still is.")
  else()
    file(GLOB micro_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/micro/*.cpp)
    add_executable(natalix-bench-micro EXCLUDE_FROM_ALL ${micro_srcs})
    target_link_libraries(natalix-bench-micro PRIVATE natalix_bbsdata natalix_host benchmark::benchmark)
    add_dependencies(natalix-bench natalix-bench-micro)
  endif()
endif()
