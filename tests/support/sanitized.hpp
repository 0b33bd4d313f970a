#pragma once
// Whether this build runs under the address or thread sanitizer, whose
// runtimes replace the C library's allocator: what a test reads of glibc's
// heap (free bytes, trimming, arenas) does not exist there. g++ tells a
// sanitized build by a macro, clang by a feature.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELUNOX_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELUNOX_TEST_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PELUNOX_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELUNOX_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace pelunox::test {

#ifdef PELUNOX_TEST_SANITIZED_HEAP
inline constexpr bool kSanitizedHeap = true;
#else
inline constexpr bool kSanitizedHeap = false;
#endif

// The thread sanitizer keeps several bytes of its own beside each byte the
// program maps: a process's peak memory there says nothing of the program's.
#ifdef PELUNOX_TEST_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace pelunox::test
