# Installing the program like a Linux desktop program, under one prefix:
#   bin/pelunox, bin/pelunox-bridge
#   lib/pelunox/            the libraries the executable opens at run time,
#                           and the converter's command (pelunox-convert)
#   lib/pelunox/deferred/   stand-ins of poppler's libraries that the PDF
#                           reader's library loads first (src/dedevi_child)
#   share/pelunox-web/      the web interface the manager serves (a folder
#                           of its own: under a prefix in the home folder,
#                           share/pelunox is the user's data folder)
#   share/applications/pelunox.desktop, share/icons/hicolor/scalable/apps/
#   share/man/man1/pelunox.1.gz, pelunox-bridge.1.gz,
#   share/bash-completion/completions/pelunox
#   share/doc/pelunox/copyright, changelog.gz (from LICENSE and CHANGELOG)
#   share/lintian/overrides/pelunox
#   lib/systemd/user/pelunox.service   (installed, never enabled; under a
#                                       prefix in the home folder
#                                       share/systemd/user, where systemd
#                                       looks for a user's own units)
#   lib/pelunox/installed-files        what this install put there, for
#                                       `make uninstall PREFIX=P` (not in a
#                                       staged install or the package)
# The executable finds its libraries and its interface from its own folder
# (bin/../lib/pelunox, bin/../share/pelunox-web), so the prefix is chosen at
# install time: `cmake --install build --prefix P` or `make install PREFIX=P`
# (DESTDIR stages it elsewhere). `make package` makes a Debian package of
# the same files with CPack.

set(PELUNOX_INSTALL_SOURCE ${CMAKE_SOURCE_DIR}/cmake/install)

# Before anything is copied: which of the folders the install writes into
# are not there yet, so that the uninstall removes those (once empty) and
# never a folder the system had before.
install(CODE "
  set(pelunox_new_folders)
  foreach(folder bin lib/pelunox lib/pelunox/deferred share/pelunox-web share/icons/hicolor/scalable/apps
          share/bash-completion/completions share/man/man1 share/applications lib/systemd/user share/systemd/user
          share/doc/pelunox share/lintian/overrides)
    set(at \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\")
    while(NOT EXISTS \"\${at}\" AND NOT at STREQUAL \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      list(APPEND pelunox_new_folders \"\${at}\")
      get_filename_component(at \"\${at}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES pelunox_new_folders)
")

install(TARGETS pelunox pelunox-bridge RUNTIME DESTINATION bin)
install(TARGETS pelunox_desktop_shell pelunox_ui_runtime pelunox_dedevi_pdf LIBRARY DESTINATION lib/pelunox)
# The converter's command, beside the PDF reader's library it opens.
install(TARGETS pelunox-convert RUNTIME DESTINATION lib/pelunox)
# The git tool's helper command, found there by the manager.
install(TARGETS pelunox-git RUNTIME DESTINATION lib/pelunox)
# The stand-ins of poppler's libraries, where the PDF reader's library
# finds them (src/dedevi_child/deferred).
get_property(pelunox_stand_ins GLOBAL PROPERTY PELUNOX_DEFERRED_TARGETS)
if(pelunox_stand_ins)
  install(TARGETS ${pelunox_stand_ins} LIBRARY DESTINATION lib/pelunox/deferred)
endif()
install(DIRECTORY ${PELUNOX_UI_OUT}/ DESTINATION share/pelunox-web)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/public/favicon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME pelunox.svg)
install(FILES ${PELUNOX_INSTALL_SOURCE}/pelunox.bash
        DESTINATION share/bash-completion/completions RENAME pelunox)

# The manual pages, written from the executables' help texts once they are
# built, gzipped as Debian keeps them.
set(PELUNOX_MAN_PAGE ${CMAKE_BINARY_DIR}/pelunox.1)
set(PELUNOX_BRIDGE_MAN_PAGE ${CMAKE_BINARY_DIR}/pelunox-bridge.1)
add_custom_command(
  OUTPUT ${PELUNOX_MAN_PAGE}.gz ${PELUNOX_BRIDGE_MAN_PAGE}.gz
  BYPRODUCTS ${PELUNOX_MAN_PAGE} ${PELUNOX_BRIDGE_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:pelunox> -DOUT=${PELUNOX_MAN_PAGE}
          -DBRIDGE_EXE=$<TARGET_FILE:pelunox-bridge> -DBRIDGE_OUT=${PELUNOX_BRIDGE_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
          -DREADME=${CMAKE_SOURCE_DIR}/README.md -P ${PELUNOX_INSTALL_SOURCE}/man_page.cmake
  DEPENDS pelunox pelunox-bridge ${PELUNOX_INSTALL_SOURCE}/man_page.cmake ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Writing the manual pages from the help texts"
  VERBATIM)
# The package's copyright file: the repository's LICENSE, then the notices
# and licence of every component the package holds a copy of (install/
# copyright.py), taken from this machine when the programs are built: the
# static archives the shipped programs link, the libraries compiled in
# from their headers (fmt's functions too, which the executable and the
# converter hold), and the packages of the web interface's bundle. Its changelog
# (a native package's, in Debian's format) from CHANGELOG.
set(PELUNOX_COPYRIGHT ${CMAKE_BINARY_DIR}/copyright)
set(pelunox_copyright_args)
foreach(target pelunox pelunox-bridge pelunox-convert pelunox-git pelunox_dedevi_pdf pelunox_desktop_shell pelunox_ui_runtime)
  get_target_property(linked ${target} LINK_LIBRARIES)
  foreach(item IN LISTS linked)
    if(item MATCHES "^/.*\\.a$")
      list(APPEND pelunox_copyright_args --linked ${item})
    endif()
  endforeach()
  get_target_property(options ${target} LINK_OPTIONS)
  if(options MATCHES "-static-libstdc\\+\\+")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a OUTPUT_VARIABLE archive
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${archive}" AND EXISTS "${archive}")
      list(APPEND pelunox_copyright_args --linked ${archive})
    endif()
  endif()
endforeach()
foreach(header nlohmann/json.hpp boost/version.hpp toml++/toml.h tl/expected.hpp fmt/format.h)
  string(MAKE_C_IDENTIFIER "${header}" id)
  find_file(PELUNOX_COMPILED_${id} ${header} PATHS /usr/include NO_DEFAULT_PATH)
  if(PELUNOX_COMPILED_${id})
    list(APPEND pelunox_copyright_args --compiled ${PELUNOX_COMPILED_${id}})
  endif()
endforeach()
find_program(PELUNOX_PYTHON3 python3 REQUIRED)
add_custom_command(
  OUTPUT ${PELUNOX_COPYRIGHT}
  COMMAND ${PELUNOX_PYTHON3} ${PELUNOX_INSTALL_SOURCE}/copyright.py --license ${CMAKE_SOURCE_DIR}/LICENSE
          --out ${PELUNOX_COPYRIGHT} --lock ${CMAKE_SOURCE_DIR}/frontend/package-lock.json
          --modules ${CMAKE_SOURCE_DIR}/frontend/node_modules ${pelunox_copyright_args}
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${PELUNOX_INSTALL_SOURCE}/copyright.py ${CMAKE_SOURCE_DIR}/frontend/package-lock.json
          ${PELUNOX_UI_STAMP}
  COMMENT "Writing the package's copyright file"
  VERBATIM)
set(PELUNOX_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${PELUNOX_CHANGELOG}
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/CHANGELOG ${PELUNOX_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG
  VERBATIM)
add_custom_target(pelunox_man ALL DEPENDS ${PELUNOX_MAN_PAGE}.gz ${PELUNOX_BRIDGE_MAN_PAGE}.gz ${PELUNOX_COPYRIGHT}
                                          ${PELUNOX_CHANGELOG})
# The copyright file reads the interface's packages, which its build installs.
add_dependencies(pelunox_man pelunox_ui)
install(FILES ${PELUNOX_MAN_PAGE}.gz ${PELUNOX_BRIDGE_MAN_PAGE}.gz DESTINATION share/man/man1)
install(FILES ${PELUNOX_COPYRIGHT} ${PELUNOX_CHANGELOG} DESTINATION share/doc/pelunox)
# The executable holds zlib and the other libraries above from Debian's own
# static archives (see src/main); lintian reads that as a copy of zlib.
install(FILES ${PELUNOX_INSTALL_SOURCE}/lintian-overrides DESTINATION share/lintian/overrides RENAME pelunox)

# The menu entry and the user unit name the executable by its installed
# path, which only the install step knows (the prefix may be given then).
# Each install writes them in a folder of its own, named after where it
# installs, so that installs running at once (a package beside a staged
# install) never take each other's.
install(CODE "
  set(PELUNOX_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/bin/pelunox\")
  string(MD5 pelunox_install_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(pelunox_made \"${CMAKE_BINARY_DIR}/install-files/\${pelunox_install_key}\")
  configure_file(\"${PELUNOX_INSTALL_SOURCE}/pelunox.desktop.in\" \"\${pelunox_made}/pelunox.desktop\" @ONLY)
  configure_file(\"${PELUNOX_INSTALL_SOURCE}/pelunox.service.in\" \"\${pelunox_made}/pelunox.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
       FILES \"\${pelunox_made}/pelunox.desktop\")
  # systemd reads a user's own units from XDG_DATA_HOME/systemd/user, not
  # from lib/ under the home folder.
  set(pelunox_unit_folder lib/systemd/user)
  file(TO_CMAKE_PATH \"\$ENV{HOME}\" pelunox_home)
  if(pelunox_home AND NOT pelunox_home STREQUAL \"/\" AND
     (CMAKE_INSTALL_PREFIX STREQUAL pelunox_home OR CMAKE_INSTALL_PREFIX MATCHES \"^\${pelunox_home}/\"))
    set(pelunox_unit_folder share/systemd/user)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pelunox_unit_folder}\" TYPE FILE
       FILES \"\${pelunox_made}/pelunox.service\")
  file(REMOVE_RECURSE \"\${pelunox_made}\")
")

# Last: the record of this install under its own prefix, for `make
# uninstall PREFIX=P` (the build folder's install_manifest.txt is the last
# install's, whatever its prefix, and cpack writes it too). A staged install
# and the package keep none: their packager's tools keep the list.
install(SCRIPT ${PELUNOX_INSTALL_SOURCE}/record.cmake)

# The Debian package: the same install under /usr. Its Depends and
# Recommends are worked out when cpack runs (install/package_depends.cmake):
# the packages of the libraries the programs link, with the desktop window's
# libraries as Recommends, and of those below, which the program opens by
# name when a feature first needs them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelunox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "PeluNox")
set(CPACK_PACKAGE_CONTACT "PeluNox <support@pelunox.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop workplace for AI agents")
set(CPACK_PACKAGE_DESCRIPTION "A desktop workplace for AI agents: chats with the user's model providers,
agents and their tools, workflows and connectors, served by one background
manager per user to a desktop window, a browser or the terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# Opened by every role that needs them: the HTTP client (libcurl, with the
# certificates its TLS checks peers against), the git engine (libgit2 of the
# version its entry points were built against), SSH, ZIP, PNG, the X11 and
# AT-SPI clients of computer use, GLib, and the script engine.
set(PELUNOX_OPENED_DEPENDS
    libcurl4 ca-certificates libgit2-1.5 libssh-4 libzip4 libpng16-16 libx11-6 libxext6 libxtst6 libatspi2.0-0
    libglib2.0-0 libjavascriptcoregtk-4.1-0)
# The desktop role's GTK (the executable opens GDK before its window), the
# commands some features run (a browser, the media tools, the opener), and
# fonts-noto-color-emoji: the emoji people and models write, drawn in colour
# by the interface (its font stack names the font) rather than as empty boxes.
set(PELUNOX_OPENED_RECOMMENDS libgtk-3-0 chromium ffmpeg xdg-utils fonts-noto-color-emoji)
set(PELUNOX_PACKAGE_PROGRAMS $<TARGET_FILE:pelunox> $<TARGET_FILE:pelunox-bridge> $<TARGET_FILE:pelunox-convert> $<TARGET_FILE:pelunox-git>
    $<TARGET_FILE:pelunox_dedevi_pdf>)
set(PELUNOX_PACKAGE_DESKTOP_LIBRARIES $<TARGET_FILE:pelunox_desktop_shell> $<TARGET_FILE:pelunox_ui_runtime>)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/PelunoxPackageDepends.cmake CONTENT
"cmake_policy(VERSION 3.20)
set(PELUNOX_PACKAGE_PROGRAMS \"${PELUNOX_PACKAGE_PROGRAMS}\")
set(PELUNOX_PACKAGE_DESKTOP_LIBRARIES \"${PELUNOX_PACKAGE_DESKTOP_LIBRARIES}\")
set(PELUNOX_OPENED_DEPENDS \"${PELUNOX_OPENED_DEPENDS}\")
set(PELUNOX_OPENED_RECOMMENDS \"${PELUNOX_OPENED_RECOMMENDS}\")
include(\"${PELUNOX_INSTALL_SOURCE}/package_depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PelunoxPackageDepends.cmake)
# gzip: a quick package of a large executable; dpkg reads it everywhere.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
