# Installs a text file with every /usr/local in it made the prefix of the
# install, read when the install runs (cmake --install --prefix P): the man
# pages and the examples then name the paths the programs really have.
#
# At configure time: natalix_install_prefixed(DESTINATION [GZIP] FILE...) adds
# the install steps; GZIP installs each file as FILE.gz, compressed as Debian
# compresses man pages (gzip -9n: best, no name or time stamp), when gzip is
# there. At install time this file is included with natalix_in (the source),
# natalix_out (the path under the prefix) and natalix_gzip (gzip or empty) set.
if(NOT DEFINED natalix_in)
  find_program(NATALIX_GZIP gzip)
  function(natalix_install_prefixed destination)
    set(files ${ARGN})
    set(gzip "")
    if(files AND "${ARGV1}" STREQUAL "GZIP")
      list(POP_FRONT files)
      if(NATALIX_GZIP)
        set(gzip "${NATALIX_GZIP}")
      endif()
    endif()
    foreach(file IN LISTS files)
      get_filename_component(name "${file}" NAME)
      if(gzip)
        string(APPEND name ".gz")
      endif()
      install(CODE "
        set(natalix_in \"${file}\")
        set(natalix_out \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
        set(natalix_gzip \"${gzip}\")
        include(\"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")
        unset(natalix_in)")
    endforeach()
  endfunction()
  return()
endif()

file(READ "${natalix_in}" natalix_text)
string(REPLACE "/usr/local" "${CMAKE_INSTALL_PREFIX}" natalix_text "${natalix_text}")
set(natalix_target "$ENV{DESTDIR}${natalix_out}")
message(STATUS "Installing: ${natalix_target}")
get_filename_component(natalix_dir "${natalix_target}" DIRECTORY)
file(MAKE_DIRECTORY "${natalix_dir}")
if(natalix_gzip)
  # The text goes through a file beside the target, so a failed gzip leaves
  # no half-written page under its real name.
  string(REGEX REPLACE "\\.gz$" "" natalix_plain "${natalix_target}")
  file(WRITE "${natalix_plain}.natalix-tmp" "${natalix_text}")
  execute_process(COMMAND "${natalix_gzip}" -9n -c "${natalix_plain}.natalix-tmp"
                  OUTPUT_FILE "${natalix_target}.natalix-tmp" RESULT_VARIABLE natalix_status)
  file(REMOVE "${natalix_plain}.natalix-tmp")
  if(NOT natalix_status EQUAL 0)
    file(REMOVE "${natalix_target}.natalix-tmp")
    message(FATAL_ERROR "gzip failed (${natalix_status}) on ${natalix_in}")
  endif()
  file(RENAME "${natalix_target}.natalix-tmp" "${natalix_target}")
else()
  file(WRITE "${natalix_target}" "${natalix_text}")
endif()
file(CHMOD "${natalix_target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Listed in the install's manifest like every other file, without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${natalix_out}")
