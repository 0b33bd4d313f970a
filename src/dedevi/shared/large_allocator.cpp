/*
 * Serves each request from operator new or from a mapping of its own, choosing by byte count
 * alone. Nothing records the choice, so large_deallocate() needs the count given to
 * large_allocate() to pick the matching release and length.
 */
#include "dedevi/shared/large_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "core/heap.hpp"

namespace pelunox::dedevi {

namespace {

constexpr std::uintptr_t kAllocatorHugePage = kHugePage;

std::size_t la_mapped_size(std::size_t bytes) { return (bytes + kAllocatorHugePage - 1) & ~(kAllocatorHugePage - 1); }

}  // namespace

void* large_allocate(std::size_t bytes)
{
    if (bytes < kAllocatorHugePage)
        return ::operator new(bytes);
    const std::size_t size = la_mapped_size(bytes);
    // Near the top of the range the rounding wraps to a small number.
    if (size < bytes)
        throw std::bad_alloc();
    void* block = map_huge_pages(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void large_deallocate(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kAllocatorHugePage) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, la_mapped_size(bytes));
}

}  // namespace pelunox::dedevi
