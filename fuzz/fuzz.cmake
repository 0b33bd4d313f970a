# Fuzz targets of the parsers that read outside input. Each folder
# fuzz/<module>/ includes this file and declares its targets:
#
#   pelunox_fuzz(<name> SOURCES <files...> DEPS <targets...>)
#     <files> define LLVMFuzzerTestOneInput. The seed inputs live in
#     fuzz/<module>/corpus/<name>/, the inputs that once crashed in
#     fuzz/<module>/crashes/<name>/.
#     A parser inside a large module is reached through units of that
#     module (pelunox_units in its CMakeLists.txt): DEPS names
#     pelunox_<units>_units, whose objects the target links with their own
#     DEPS, rather than the whole module and everything above it. Those are
#     the objects the module itself is made of, so nothing is compiled
#     twice, and a unit list that no longer links fails the normal build
#     too, not only `make fuzz`.
#
# In the sanitizer build (fuzz/cache.cmake, `make fuzz`) every target is a
# libFuzzer binary fuzz_<name>, listed in fuzz-targets.txt for
# fuzz/run.sh. In the normal build each is a small replay program
# fuzz_<name>_replay that CTest runs over the seeds and the saved crashes,
# so a crash once fixed stays fixed, and a target that no longer builds
# breaks the build of the suite. Both run in a network of their own that
# holds only the loopback, where the kernel allows (fuzz/offline.sh).
include_guard(GLOBAL)

option(PELUNOX_FUZZ "Build the libFuzzer targets (clang with sanitizers)" OFF)

if(PELUNOX_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
  add_custom_target(fuzz_targets)
else()
  # The replays' main(), compiled once for all of them. It includes the
  # standard library only, and none of the definitions the libraries give
  # their users, which the shared precompiled header was built with: it
  # compiles without it.
  add_library(pelunox_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_compile_options(pelunox_fuzz_replay_main PRIVATE ${PELUNOX_WARNINGS})
endif()

function(pelunox_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(crashes ${CMAKE_CURRENT_SOURCE_DIR}/crashes/${name})
  if(PELUNOX_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${target})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${CMAKE_CURRENT_BINARY_DIR}/${target} ${corpus} ${crashes}\n")
  else()
    set(target fuzz_${name}_replay)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE pelunox_fuzz_replay_main)
    # In a network of its own, as fuzz/run.sh runs the fuzzers.
    add_test(NAME fuzz_replay.${name} COMMAND ${CMAKE_SOURCE_DIR}/fuzz/offline.sh $<TARGET_FILE:${target}> ${corpus}
                                              ${crashes})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  _pelunox_common(${target})
endfunction()
