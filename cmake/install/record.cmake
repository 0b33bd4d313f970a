# The last step of `cmake --install` under a prefix (not staged, not the
# package): the record of what this install put there, for `make uninstall
# PREFIX=P`, in P/lib/pelunox/installed-files, one line each:
#   file <path>     a file this install copied or wrote
#   folder <path>   a folder an install made (removed by the uninstall once
#                   it is empty, never one the system had before)
# An earlier install's record is read first: its files that this install
# no longer holds (the interface's former asset names, an older layout's
# folders) are removed, and the folders it made that this install fills are
# still its to remove, so that an uninstall after a second install leaves
# what the first one left: nothing.
# Runs inside the install script: CMAKE_INSTALL_PREFIX,
# CMAKE_INSTALL_MANIFEST_FILES and pelunox_new_folders (the folders missing
# before anything was copied) are that script's.

cmake_policy(VERSION 3.20)

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

set(pelunox_prefix "${CMAKE_INSTALL_PREFIX}")
set(pelunox_record "${pelunox_prefix}/lib/pelunox/installed-files")
set(pelunox_installed ${CMAKE_INSTALL_MANIFEST_FILES} "${pelunox_record}")

# The folders above the installed files, up to the prefix.
set(pelunox_holding)
foreach(f IN LISTS pelunox_installed)
  get_filename_component(at "${f}" DIRECTORY)
  string(FIND "${at}" "${pelunox_prefix}/" below)
  while(below EQUAL 0 AND NOT at IN_LIST pelunox_holding)
    list(APPEND pelunox_holding "${at}")
    get_filename_component(at "${at}" DIRECTORY)
    string(FIND "${at}" "${pelunox_prefix}/" below)
  endwhile()
endforeach()

# Made by this install: a folder missing before it, and every folder below
# one that was.
set(pelunox_made)
foreach(d IN LISTS pelunox_holding)
  foreach(n IN LISTS pelunox_new_folders)
    string(FIND "${d}/" "${n}/" at)
    if(at EQUAL 0)
      list(APPEND pelunox_made "${d}")
      break()
    endif()
  endforeach()
endforeach()
list(APPEND pelunox_made ${pelunox_new_folders})

if(EXISTS "${pelunox_record}")
  file(STRINGS "${pelunox_record}" pelunox_earlier)
  set(pelunox_earlier_folders)
  foreach(line IN LISTS pelunox_earlier)
    if(line MATCHES "^file (.+)$")
      set(f "${CMAKE_MATCH_1}")
      if(NOT f IN_LIST pelunox_installed AND (EXISTS "${f}" OR IS_SYMLINK "${f}") AND NOT IS_DIRECTORY "${f}")
        file(REMOVE "${f}")
      endif()
    elseif(line MATCHES "^folder (.+)$")
      list(APPEND pelunox_earlier_folders "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # Deepest first: a folder this install still fills stays the earlier
  # install's to remove; one it does not is removed now when empty.
  list(SORT pelunox_earlier_folders)
  list(REVERSE pelunox_earlier_folders)
  foreach(d IN LISTS pelunox_earlier_folders)
    if(d IN_LIST pelunox_holding)
      list(APPEND pelunox_made "${d}")
    elseif(IS_DIRECTORY "${d}")
      file(GLOB left LIST_DIRECTORIES true "${d}/*" "${d}/.*")
      if(NOT left)
        execute_process(COMMAND rmdir "${d}" ERROR_QUIET)
      endif()
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES pelunox_made)

set(pelunox_lines)
foreach(f IN LISTS pelunox_installed)
  string(APPEND pelunox_lines "file ${f}\n")
endforeach()
foreach(d IN LISTS pelunox_made)
  if(IS_DIRECTORY "${d}")
    string(APPEND pelunox_lines "folder ${d}\n")
  endif()
endforeach()
file(WRITE "${pelunox_record}" "${pelunox_lines}")
