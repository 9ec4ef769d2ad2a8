# Runs inside `cmake --install` (cmake/install.cmake), twice: before the first
# rule (KELVRA_INSTALL_STEP before) it notes which of the folders the rules
# install into (KELVRA_INSTALL_DIRS, relative to the prefix) are not there yet,
# with every folder above them up to the prefix and the prefix itself; after the
# last rule (after) it writes the list that scripts/uninstall.sh reads,
# KELVRA_INSTALL_LIST in the prefix:
#
#   # a comment line
#   file bin/kelvra-helper          (every file the install wrote)
#   dir share/kelvra-helper         (every folder it made; "." for the prefix)
#
# Paths are relative to the prefix. What an earlier install into the same
# prefix listed, and is still there, stays on the list, so that installing
# twice and removing once leaves nothing. A staged install (DESTDIR set, as
# cpack's is) writes no list: the package manager keeps the package's own.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
# A relative --prefix is taken from the working folder, as the rules take it.
get_filename_component(kelvra_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

if(KELVRA_INSTALL_STEP STREQUAL "before")
  set(KELVRA_MADE_DIRS)
  if(NOT IS_DIRECTORY "${kelvra_prefix}")
    list(APPEND KELVRA_MADE_DIRS .)
  endif()
  foreach(dir IN LISTS KELVRA_INSTALL_DIRS)
    while(NOT dir STREQUAL "" AND NOT IS_DIRECTORY "${kelvra_prefix}/${dir}")
      list(APPEND KELVRA_MADE_DIRS "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES KELVRA_MADE_DIRS)
  return()
endif()

set(kelvra_list "${kelvra_prefix}/${KELVRA_INSTALL_LIST}")
set(kelvra_files)
set(kelvra_dirs ${KELVRA_MADE_DIRS})
if(EXISTS "${kelvra_list}")
  file(STRINGS "${kelvra_list}" kelvra_earlier)
  foreach(line IN LISTS kelvra_earlier)
    if(line MATCHES "^file (.+)$" AND EXISTS "${kelvra_prefix}/${CMAKE_MATCH_1}")
      list(APPEND kelvra_files "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^dir (.+)$" AND IS_DIRECTORY "${kelvra_prefix}/${CMAKE_MATCH_1}")
      list(APPEND kelvra_dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH rel "${kelvra_prefix}" "${f}")
  get_filename_component(dir "${rel}" DIRECTORY)
  list(FIND KELVRA_INSTALL_DIRS "${dir}" known)
  if(known EQUAL -1)
    message(FATAL_ERROR "${f} is installed outside the folders that cmake/install.cmake lists (KELVRA_INSTALL_DIRS): "
      "add its folder there, so that the list of what the install wrote knows it")
  endif()
  list(APPEND kelvra_files "${rel}")
endforeach()
list(APPEND kelvra_files "${KELVRA_INSTALL_LIST}")
list(REMOVE_DUPLICATES kelvra_files)
list(REMOVE_DUPLICATES kelvra_dirs)

set(kelvra_text "# What installing Kelvra Helper into ${kelvra_prefix} wrote; scripts/uninstall.sh removes it.\n")
foreach(f IN LISTS kelvra_files)
  string(APPEND kelvra_text "file ${f}\n")
endforeach()
foreach(d IN LISTS kelvra_dirs)
  string(APPEND kelvra_text "dir ${d}\n")
endforeach()
message(STATUS "Installing: ${kelvra_list}")
file(WRITE "${kelvra_list}" "${kelvra_text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kelvra_list}")
