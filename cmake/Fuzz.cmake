# libFuzzer targets (tests/fuzz/), built in a build of their own with clang:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DNATALIX_FUZZ=ON -DBUILD_TESTING=OFF
# make fuzz does this and runs them (tests/fuzz/run.sh).
option(NATALIX_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(NATALIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "natalix: NATALIX_FUZZ needs clang++ (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()

  set(natalix_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

  # The rooms' code carries the coverage libFuzzer steers by; the fuzzer's
  # own main is linked only into the targets.
  foreach(room host recfile bbsdata journal reports birthday run)
    target_compile_options(natalix_${room} PRIVATE -fsanitize=fuzzer-no-link ${natalix_fuzz_sanitizers})
  endforeach()

  # Every other program of this build links the instrumented rooms too.
  get_property(natalix_fuzz_others DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(other IN LISTS natalix_fuzz_others)
    get_target_property(kind ${other} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      target_link_options(${other} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    endif()
  endforeach()

  add_custom_target(natalix-fuzz)
  function(natalix_fuzz_target name)
    add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${natalix_fuzz_sanitizers})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
    add_dependencies(natalix-fuzz fuzz_${name})
  endfunction()

  natalix_fuzz_target(configuration natalix_run)
  natalix_fuzz_target(greeting natalix_birthday)
  natalix_fuzz_target(identity natalix_run)
  natalix_fuzz_target(marker natalix_run)
  natalix_fuzz_target(records natalix_bbsdata)
  natalix_fuzz_target(bulletin_name natalix_run)
  natalix_fuzz_target(journal natalix_journal)
  # The undo and the resume on an edited journal, over a tree the real
  # programs make and run once.
  natalix_fuzz_target(journal_commands natalix_run)
  target_compile_definitions(fuzz_journal_commands PRIVATE
    NATALIX_BINARY="$<TARGET_FILE:natalix>" NATALIX_MKBBS="$<TARGET_FILE:natalix-mkbbs>")
  add_dependencies(fuzz_journal_commands natalix natalix-mkbbs)
endif()
