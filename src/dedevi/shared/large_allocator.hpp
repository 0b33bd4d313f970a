#pragma once
// An allocator for big arrays (a sheet's cells, per-position tables):
// blocks from 2 MiB on get a mapping of their own backed by 2 MiB pages
// where the system allows it, so filling them costs a few page faults
// instead of one per 4 KiB page; smaller blocks come from operator new.

#include <cstddef>

namespace pelunox::dedevi {

// Throws std::bad_alloc when no memory is to be had.
void* large_allocate(std::size_t bytes);
void large_deallocate(void* block, std::size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(large_allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { large_deallocate(block, n * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace pelunox::dedevi
