// The program's `new` and `delete`: glibc's malloc and free as the
// standard library's are, but for the blocks a KeptAllocations marks
// (core/kept_heap.hpp).
//
// This file defines nothing else, so that the linker takes it only for
// `new` itself: it does whenever a program calls `new` and defines none of
// its own (a benchmark counting allocations keeps its own, and the kept heap
// then gives nothing). Only the forms the standard library does not route
// through these are left to it: the aligned ones, whose blocks never come
// from the kept heap, and the nothrow delete, which calls this delete.

#include <cstdlib>
#include <new>

#include "core/kept_heap.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELUNOX_KEPT_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PELUNOX_KEPT_HEAP_SANITIZED 1
#endif
#endif

#ifndef PELUNOX_KEPT_HEAP_SANITIZED

namespace {

void* take(std::size_t size)
{
    if (pelunox::detail::kept_depth > 0)
        if (void* block = pelunox::detail::kept_new(size))
            return block;
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* take_or_null(std::size_t size) noexcept
{
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}

void give(void* block) noexcept
{
    if (pelunox::in_kept_heap(block))
        pelunox::detail::kept_delete(block);
    else
        std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take_or_null(size); }
void operator delete(void* block) noexcept { give(block); }
void operator delete[](void* block) noexcept { give(block); }
void operator delete(void* block, std::size_t) noexcept { give(block); }
void operator delete[](void* block, std::size_t) noexcept { give(block); }

#endif
