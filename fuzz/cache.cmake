# Initial cache of the sanitizer build (cmake -C fuzz/cache.cmake): clang 16
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# on every library, so that a fault anywhere under a parser is caught.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(PELUNOX_SANITIZE_FLAGS
    "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${PELUNOX_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${PELUNOX_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
set(PELUNOX_FUZZ ON CACHE BOOL "")
set(PELUNOX_TESTS OFF CACHE BOOL "")
set(PELUNOX_BENCH OFF CACHE BOOL "")
