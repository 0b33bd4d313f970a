# Helpers shared by every module, test area and benchmark.
#
#   pelunox_module(<name> SOURCES <files...> [PUBLIC_DEPS <targets...>]
#                  [DEPS <targets...>] [INCLUDE_ROOT <dir>])
#     A static library pelunox_<name>. Headers sit beside the sources and are
#     included from the parent folder ("stores/session_store.hpp").
#     PUBLIC_DEPS are the modules its headers include, DEPS those only its
#     sources include; scripts/check_includes.py holds every module to that.
#     Without SOURCES the module is headers only. Of the sources that units
#     of the module (pelunox_units below) hold, it takes their objects.
#   pelunox_units(<name> MODULE <module> SOURCES <files...> [DEPS <targets...>])
#     Some sources of a module, declared before it, compiled as an OBJECT
#     library pelunox_<name>_units that links DEPS. The module lists them
#     among its SOURCES as well, and its library is made of these objects and
#     its other sources. A program that needs a part of a large module (the
#     replay of a fuzz target of one of its parsers) links just these objects
#     and DEPS, rather than the whole module and everything it reaches, so
#     that a list that no longer links on its own fails the build.
#   pelunox_test(<name> SOURCES <files...> [DEPS <targets...>]
#                [PROPERTIES <test properties...>] [LONG <Suite.Test=seconds>...])
#     A GoogleTest binary <name> registered with CTest; PROPERTIES go to
#     every test it holds (a fixture it needs, for instance). LONG names
#     the tests of it that take far longer than the others, with about how
#     many seconds each takes on two cores: they are registered on their own
#     with that cost, so that a suite in a fresh build tree, where ctest
#     knows no test's time yet, starts them first rather than last.
#   pelunox_bench(<name> SOURCES <files...> [DEPS <targets...>])
#     A Google Benchmark binary (or a small timing program).
#
# With PELUNOX_UNITY (on by default) the sources of every target are compiled
# in batches; a source that cannot share a unit with the others gets the
# SKIP_UNITY_BUILD_INCLUSION property before the target is declared.

set(PELUNOX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# One precompiled header for the heavy standard and JSON headers and Asio's
# coroutine and executor types, built once and reused by every target (all
# targets share the same flags and definitions). It holds system headers
# only: a header of ours would put its path into the header and no other
# checkout could reuse what ccache keeps of it. Nearly every header names
# Awaitable and Executor (core/awaitable.hpp), and reading their two Asio
# headers took a unit about a second; the larger header costs a unit that
# does not need them a fifth of that to load. The second line holds the
# headers that our own headers bring into most units besides (threads,
# futures and files; Asio's loop, timers, sockets, channels and coroutine
# starters): read once per unit, they took about 250 of the build's 2,400
# CPU-seconds; in the header, the units compile in 3% less time.
set(PELUNOX_PCH_HEADERS
  <string> <string_view> <vector> <map> <unordered_map> <memory> <optional>
  <functional> <filesystem> <chrono> <mutex> <algorithm> <variant>
  <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
  <thread> <future> <fstream> <random> <condition_variable> <unordered_set> <deque> <set> <atomic>
  <boost/asio/io_context.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_future.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/experimental/concurrent_channel.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/detached.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/post.hpp> <boost/asio/strand.hpp>)
add_library(pelunox_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
target_compile_options(pelunox_pch PRIVATE ${PELUNOX_WARNINGS})
target_precompile_headers(pelunox_pch PRIVATE ${PELUNOX_PCH_HEADERS})
# The header must see the same definitions as the targets that reuse it;
# fmt adds FMT_SHARED to everything that links it.
find_package(fmt REQUIRED)
target_link_libraries(pelunox_pch PRIVATE fmt::fmt)

# The tests' own sources are optimised with -Og in the optimised builds:
# most of a test unit's compile time goes to optimising the long functions
# that GoogleTest's macros expand into, and nothing in a test's own code
# needs -O2 (-O1 took a third less than -O2; -Og takes a sixth less than
# -O1 and only a twentieth more than -O0, whose code the templates a test
# unit instantiates would run unoptimised in the modules too). The
# modules under test, the benchmarks and the fuzz targets keep the build
# type's flags. In the suite's build (PELUNOX_SUITE_BUILD) they take its
# optimisation with everything else (-O0).
if(PELUNOX_SUITE_BUILD)
  set(PELUNOX_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${PELUNOX_SUITE_OPTIMIZE}>)
else()
  set(PELUNOX_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
endif()

# Test binaries get a header of their own that also holds GoogleTest and
# GoogleMock (GTest adds a definition of its own, so they cannot share the
# first one); it is built with the tests' optimisation.
if(PELUNOX_TESTS)
  find_package(GTest REQUIRED)
  add_library(pelunox_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_compile_options(pelunox_test_pch PRIVATE ${PELUNOX_WARNINGS} ${PELUNOX_TEST_OPTIMIZE})
  target_link_libraries(pelunox_test_pch PRIVATE fmt::fmt GTest::gtest GTest::gmock)
  target_precompile_headers(pelunox_test_pch PRIVATE ${PELUNOX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# The code some tests run hard, on inputs of hundreds of megabytes, keeps
# some optimisation in the suite's build under clang: at -O0 the converter's
# tests took 326 s on two cores (113 s built by g++ at -Og, 138 s with the
# converter at -O1), and one of them ran past its own limit. Those targets
# are compiled at -O1, without the shared precompiled header, whose
# optimisation must be theirs.
function(pelunox_suite_optimize)
  if(PELUNOX_SUITE_BUILD)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
      set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endforeach()
  endif()
endfunction()

function(_pelunox_common target)
  target_compile_options(${target} PRIVATE ${PELUNOX_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM pelunox_pch)
  _pelunox_unity(${target})
endfunction()

# Unity builds: a target's sources are compiled a batch at a time through
# generated files that include them, so the headers and the templates they
# share are compiled once per batch instead of once per source. CMake's own
# unity files include the sources by absolute path, which another checkout
# folder cannot find in ccache; ours include them relative to themselves.
# A unit's headers and the templates they instantiate take about a third of
# a 50 KB unit's compile time, and are paid once per unit: larger batches pay
# them fewer times. The largest 200 KB unit takes 2.3 GB to compile.
option(PELUNOX_UNITY "Compile the sources of each target in batches" ON)
set(PELUNOX_UNITY_BATCH_BYTES 200000 CACHE STRING
    "Source bytes gathered into one unit of a unity build")

function(_pelunox_unity_write target index sources)
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(file ${dir}/${target}_${index}.cpp)
  set(content "// Generated: one unit of the unity build of ${target}.\n")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${dir} ${source})
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${file})
  set(written ${written} ${file} PARENT_SCOPE)
endfunction()

function(_pelunox_unity target)
  if(NOT PELUNOX_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(written)
  set(batch)
  set(bytes 0)
  set(index 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    # Generated sources (embedded data) stay units of their own.
    string(FIND ${path} ${CMAKE_BINARY_DIR}/ generated)
    if(NOT path MATCHES "\\.cpp$" OR skip OR generated EQUAL 0)
      continue()
    endif()
    file(SIZE ${path} size)
    math(EXPR bytes "${bytes} + ${size}")
    if(batch AND bytes GREATER PELUNOX_UNITY_BATCH_BYTES)
      _pelunox_unity_write(${target} ${index} "${batch}")
      math(EXPR index "${index} + 1")
      set(batch)
      set(bytes ${size})
    endif()
    list(APPEND batch ${path})
  endforeach()
  _pelunox_unity_write(${target} ${index} "${batch}")
  # Units left from an earlier split of the sources are not built: remove them.
  file(GLOB units ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_*.cpp)
  foreach(unit IN LISTS units)
    if(unit MATCHES "/${target}_[0-9]+\\.cpp$" AND NOT unit IN_LIST written)
      file(REMOVE ${unit})
    endif()
  endforeach()
endfunction()

# The paths of the given sources made absolute, into `out`.
function(_pelunox_absolute out)
  set(paths)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    list(APPEND paths ${path})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

function(pelunox_units name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;DEPS" ${ARGN})
  set(target pelunox_${name}_units)
  if(TARGET pelunox_${ARG_MODULE})
    message(FATAL_ERROR "${target}: declare the units of pelunox_${ARG_MODULE} before the module")
  endif()
  _pelunox_absolute(sources ${ARG_SOURCES})
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES PELUNOX_UNIT_SOURCES "${sources}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  _pelunox_common(${target})
  set_property(GLOBAL APPEND PROPERTY PELUNOX_UNITS_OF_${ARG_MODULE} ${target})
endfunction()

function(pelunox_module name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  set(target pelunox_${name})
  if(NOT ARG_INCLUDE_ROOT)
    get_filename_component(ARG_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  # A module of headers only passes its dependencies on to its users.
  if(NOT ARG_SOURCES)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ARG_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
    return()
  endif()
  _pelunox_absolute(sources ${ARG_SOURCES})
  # The sources of the module's units are compiled in those: the library
  # takes their objects (linked directly, an OBJECT library's objects go into
  # the archive) and compiles the rest.
  get_property(units GLOBAL PROPERTY PELUNOX_UNITS_OF_${name})
  foreach(unit_target IN LISTS units)
    get_target_property(unit_sources ${unit_target} PELUNOX_UNIT_SOURCES)
    foreach(source IN LISTS unit_sources)
      if(NOT source IN_LIST sources)
        message(FATAL_ERROR "${unit_target}: ${source} is not among the SOURCES of ${target}")
      endif()
    endforeach()
    list(REMOVE_ITEM sources ${unit_sources})
    target_include_directories(${unit_target} PUBLIC ${ARG_INCLUDE_ROOT})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS} ${units})
  _pelunox_common(${target})
endfunction()

function(pelunox_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES;LONG" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The small helpers of tests/support (temporary folders, files, ports,
  # processes), compiled once for all tests.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelunox_test_files GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${PELUNOX_WARNINGS} ${PELUNOX_TEST_OPTIMIZE})
  target_precompile_headers(${name} REUSE_FROM pelunox_test_pch)
  _pelunox_unity(${name})
  # A suite whose name ends in "Helper" is run only by another test of its
  # binary, in a process of its own (a namespace, a child that is killed):
  # alone it has nothing to do, so it is not listed as a test of its own.
  set(excluded "*Helper.*")
  # A test that leaves the data folder to its default (no PELUNOX_DATA_DIR)
  # keeps it in its binary's folder, as a user's data home of its own,
  # instead of the home of whoever runs the suite.
  set(data_home ENVIRONMENT_MODIFICATION "XDG_DATA_HOME=set:${CMAKE_CURRENT_BINARY_DIR}/data-home")
  # Documents are converted by the converter's command, which an executable
  # finds beside itself; a test program lies in a folder of its own and is
  # shown the build tree's.
  if(TARGET pelunox-convert)
    add_dependencies(${name} pelunox-convert)
    list(APPEND data_home ENVIRONMENT "PELUNOX_CONVERTER=${CMAKE_BINARY_DIR}/pelunox-convert")
  endif()
  # So is the git tool's helper command.
  if(TARGET pelunox-git)
    add_dependencies(${name} pelunox-git)
    list(APPEND data_home ENVIRONMENT "PELUNOX_GIT_HELPER=${CMAKE_BINARY_DIR}/pelunox-git")
  endif()
  foreach(entry IN LISTS ARG_LONG)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 test)
    list(GET pair 1 seconds)
    string(APPEND excluded ":${test}")
    add_test(NAME ${test} COMMAND ${name} --gtest_filter=${test} --gtest_also_run_disabled_tests)
    # A test renamed in its source would otherwise run nothing, and pass;
    # one that skips is counted as skipped, as the listed ones are.
    set_tests_properties(${test} PROPERTIES TIMEOUT ${PELUNOX_TEST_TIMEOUT} ${data_home} ${ARG_PROPERTIES} COST ${seconds}
                         FAIL_REGULAR_EXPRESSION "0 tests from 0 test suites ran"
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS ${name})
  endforeach()
  # Each test is labelled with its binary, so that a run can take the tests
  # of some binaries alone (`ctest -L`, as `make tsan` does).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${excluded}"
                       PROPERTIES TIMEOUT ${PELUNOX_TEST_TIMEOUT} ${data_home} ${ARG_PROPERTIES} LABELS ${name})
endfunction()

function(pelunox_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pelunox_test_files benchmark::benchmark)
  _pelunox_common(${name})
endfunction()
