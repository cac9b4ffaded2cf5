# Installs a text file with every /usr/local in it made the prefix of the
# install, read when the install runs (cmake --install --prefix P): the man
# pages and the examples then name the paths the programs really have.
#
# At configure time: natalix_install_prefixed(DESTINATION FILE...) adds the
# install steps. At install time this file is included with natalix_in (the
# source) and natalix_out (the path under the prefix) set.
if(NOT DEFINED natalix_in)
  function(natalix_install_prefixed destination)
    foreach(file IN LISTS ARGN)
      get_filename_component(name "${file}" NAME)
      install(CODE "
        set(natalix_in \"${file}\")
        set(natalix_out \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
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
file(WRITE "${natalix_target}" "${natalix_text}")
file(CHMOD "${natalix_target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Listed in the install's manifest like every other file, without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${natalix_out}")
