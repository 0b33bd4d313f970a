#include "dedevi/shared/large_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace pelunox::dedevi {

namespace {

constexpr std::uintptr_t kAllocatorHugePage = std::uintptr_t(2) << 20;

std::size_t la_mapped_size(std::size_t bytes) { return (bytes + kAllocatorHugePage - 1) & ~(kAllocatorHugePage - 1); }

}  // namespace

void* large_allocate(std::size_t bytes)
{
    if (bytes < kAllocatorHugePage)
        return ::operator new(bytes);
    const std::size_t size = la_mapped_size(bytes);
    if (size < bytes)
        throw std::bad_alloc();
    // Map one huge page more than needed, then give back the parts before
    // the first aligned address and after the block.
    void* p = ::mmap(nullptr, size + kAllocatorHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (base + kAllocatorHugePage - 1) & ~(kAllocatorHugePage - 1);
    if (start > base)
        ::munmap(p, start - base);
    if (const std::uintptr_t tail = base + size + kAllocatorHugePage - (start + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(start + size), tail);
    ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);  // only a hint
    return reinterpret_cast<void*>(start);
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
