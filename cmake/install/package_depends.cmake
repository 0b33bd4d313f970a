# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE):
# the package's Depends and Recommends from the libraries its programs link
# and from those the program opens at run time.
#
# dpkg-shlibdeps gives the packages of the libraries linked: those of the
# executables and the PDF reader's library are the package's Depends, those
# of the desktop window's libraries (GTK, WebKitGTK, the tray icon), which
# the executable opens only for the desktop role, its Recommends: a manager
# on a server needs none of them. CPack's own shlibdeps run would read every
# ELF file of the package and make the desktop's libraries Depends.
#
# The libraries the program opens by name (dlopen) are invisible to
# dpkg-shlibdeps; PELUNOX_OPENED_DEPENDS and PELUNOX_OPENED_RECOMMENDS name
# their packages (the suite compares them with the names in the binaries).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(pelunox_shlibdeps out)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(WRITE "${work}/debian/control" "Source: pelunox\n\nPackage: pelunox\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info ${ARGN}
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE code OUTPUT_VARIABLE found ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${work}")
  if(NOT code EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps could not read ${ARGN}: ${errors}")
  endif()
  string(REGEX REPLACE ", *" ";" list "${CMAKE_MATCH_1}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

pelunox_shlibdeps(linked ${PELUNOX_PACKAGE_PROGRAMS})
pelunox_shlibdeps(desktop ${PELUNOX_PACKAGE_DESKTOP_LIBRARIES})

# Each package once, where it is first named: a Depends is no Recommends.
set(names)
foreach(field depends recommends)
  set(${field})
endforeach()
foreach(entry IN LISTS linked PELUNOX_OPENED_DEPENDS desktop PELUNOX_OPENED_RECOMMENDS)
  string(REGEX REPLACE " .*" "" name "${entry}")
  if(name IN_LIST names)
    continue()
  endif()
  list(APPEND names "${name}")
  if(entry IN_LIST linked OR entry IN_LIST PELUNOX_OPENED_DEPENDS)
    list(APPEND depends "${entry}")
  else()
    list(APPEND recommends "${entry}")
  endif()
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
