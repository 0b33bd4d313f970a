# Initial cache of the ThreadSanitizer build (`make tsan`, which names the
# tests it runs in TSAN_TESTS: those of the code that shares state between
# threads). By hand:
#
#   cmake -S . -B build-tsan -G Ninja -C tests/sanitize/tsan.cmake
#   cmake --build build-tsan --target pelunox core_tests events_tests
#   scripts/sanitizers/run.sh tsan build-tsan -L '^(core_tests|events_tests)$'
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=thread -fno-omit-frame-pointer" CACHE STRING "")
set(CMAKE_CXX_FLAGS "-fsanitize=thread -fno-omit-frame-pointer" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=thread" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "-fsanitize=thread" CACHE STRING "")
set(PELUNOX_BENCH OFF CACHE BOOL "")
set(PELUNOX_SANITIZER thread CACHE STRING "")
