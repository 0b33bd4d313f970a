# Initial cache of a ThreadSanitizer build (cmake -C tests/sanitize/tsan.cmake)
# for the tests of the code that shares state between threads: the async
# helpers, mailboxes and broadcast (core_tests) and the DevTools client
# (browser_automation_tests).
#
#   cmake -S . -B build-tsan -G Ninja -C tests/sanitize/tsan.cmake
#   cmake --build build-tsan --target core_tests browser_automation_tests
#   build-tsan/tests/core/core_tests && build-tsan/tests/browser_automation/browser_automation_tests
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
