# Libraries of our own that the executable opens at run time (dlopen)
# instead of linking them, so that their heavy system libraries are mapped
# only in the roles that use them.
#
#   pelunox_loadable(<name> FILE <file name> SOURCES <files...>
#                    [HOST_DEPS <modules...>] [DEPS <targets...>])
#     A shared module pelunox_<name>, written as <file name> beside the
#     executable (where loadable::Library::find looks for it).
#     HOST_DEPS are modules whose code the executable holds: the library uses
#     their headers and binds to the executable's copy when it is loaded (the
#     executable exports the symbols it takes). DEPS are linked into the library:
#     system libraries, and modules of ours that only it uses (they must be
#     built position-independent: POSITION_INDEPENDENT_CODE ON in their own
#     CMakeLists.txt). scripts/check_includes.py reads both lists.

function(pelunox_loadable name)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;HOST_DEPS;DEPS" ${ARGN})
  set(target pelunox_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  get_filename_component(root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${target} PRIVATE ${root})
  # The host's modules are never linked in (their code is the executable's),
  # only what compiling against their headers needs.
  foreach(dep IN LISTS ARG_HOST_DEPS)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${PELUNOX_WARNINGS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# Keeps a copy of a loadable library beside each executable that opens it
# (tests, benchmarks, fuzz targets), renewed whenever the library changes,
# not only when the executable is linked again. The executables of one
# folder share one copy: a copy each would write the same file at once.
#
#   pelunox_loadable_beside(<loadable target> <executable targets...>)
function(pelunox_loadable_beside loadable)
  foreach(target IN LISTS ARGN)
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${loadable}_beside_${folder}" copy)
    if(NOT TARGET ${copy})
      add_custom_target(${copy}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${loadable}> ${dir}
        VERBATIM)
      add_dependencies(${copy} ${loadable})
    endif()
    add_dependencies(${target} ${copy})
  endforeach()
endfunction()
