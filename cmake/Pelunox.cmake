# Helpers shared by every module, test area and benchmark.
#
#   pelunox_module(<name> SOURCES <files...> [PUBLIC_DEPS <targets...>]
#                  [DEPS <targets...>] [INCLUDE_ROOT <dir>])
#     A static library pelunox_<name>. Headers sit beside the sources and are
#     included from the parent folder ("stores/session_store.hpp").
#     PUBLIC_DEPS are the modules its headers include, DEPS those only its
#     sources include; scripts/check_includes.py holds every module to that.
#     Without SOURCES the module is headers only.
#   pelunox_test(<name> SOURCES <files...> [DEPS <targets...>])
#     A GoogleTest binary <name> registered with CTest.
#   pelunox_bench(<name> SOURCES <files...> [DEPS <targets...>])
#     A Google Benchmark binary (or a small timing program).

set(PELUNOX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# One precompiled header for the heavy standard and JSON headers, built once
# and reused by every target (all targets share the same flags).
add_library(pelunox_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
target_compile_options(pelunox_pch PRIVATE ${PELUNOX_WARNINGS})
target_precompile_headers(pelunox_pch PRIVATE
  <string> <string_view> <vector> <map> <unordered_map> <memory> <optional>
  <functional> <filesystem> <chrono> <mutex> <algorithm> <variant>
  <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>)
# The header must see the same definitions as the targets that reuse it;
# fmt adds FMT_SHARED to everything that links it.
find_package(fmt REQUIRED)
target_link_libraries(pelunox_pch PRIVATE fmt::fmt)

# Test binaries get a header of their own that also holds GoogleTest and
# GoogleMock (GTest adds a definition of its own, so they cannot share the
# first one).
find_package(GTest REQUIRED)
add_library(pelunox_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
target_compile_options(pelunox_test_pch PRIVATE ${PELUNOX_WARNINGS})
target_link_libraries(pelunox_test_pch PRIVATE fmt::fmt GTest::gtest GTest::gmock)
target_precompile_headers(pelunox_test_pch PRIVATE
  <string> <string_view> <vector> <map> <unordered_map> <memory> <optional>
  <functional> <filesystem> <chrono> <mutex> <algorithm> <variant>
  <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>
  <gtest/gtest.h> <gmock/gmock.h>)

function(_pelunox_common target)
  target_compile_options(${target} PRIVATE ${PELUNOX_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM pelunox_pch)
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
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  _pelunox_common(${target})
endfunction()

function(pelunox_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${PELUNOX_WARNINGS})
  target_precompile_headers(${name} REUSE_FROM pelunox_test_pch)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

function(pelunox_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  _pelunox_common(${name})
endfunction()
