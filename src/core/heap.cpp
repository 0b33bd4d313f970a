#include "core/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace pelunox {

void keep_freed_memory() { mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024); }

std::size_t trim_freed_memory(std::size_t slack)
{
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks >= slack)
        malloc_trim(0);
    return info.fordblks;
}

void* map_huge_pages(std::size_t size)
{
    // One huge page more than needed, then the parts before the first
    // boundary and after the block go back.
    void* p = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = (at + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    if (base > at)
        ::munmap(p, base - at);
    if (const std::uintptr_t tail = at + size + kHugePage - (base + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(base + size), tail);
    ::madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);  // only a hint
    return reinterpret_cast<void*>(base);
}

}  // namespace pelunox
