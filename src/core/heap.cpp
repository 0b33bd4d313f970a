#include "core/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace pelunox {

namespace {

constexpr std::size_t kKeptAtTop = 16 * 1024 * 1024;

// Whether the process set the trim threshold (keep_freed_memory); one that
// did not keeps glibc's own, which the trim leaves as it is.
std::atomic<bool> threshold_set{false};

// glibc's own padding kept free above an arena's top when it grows or
// shrinks (M_TOP_PAD): 128 KiB.
constexpr std::size_t kTopPad = 128 * 1024;

// One give-back at a time: each sets the thresholds for its moment and puts
// them back after, which another one meanwhile would undo.
std::mutex give_back_mu;

}  // namespace

void give_back_arena_top()
{
    if (!threshold_set.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(give_back_mu);
    // An arena of threads lets its top go when a block of 64 KiB or more is
    // freed into it and the top passes the trim threshold, keeping the top
    // pad: for the one block, taken here and freed, neither holds anything
    // back. Another thread freeing meanwhile trims its own arena a little
    // early, nothing more. Volatile, or the compiler drops the pair as doing
    // nothing.
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_TOP_PAD, 0);
    void* volatile block = std::malloc(std::size_t(96) << 10);
    std::free(block);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

void limit_heap_arenas() { mallopt(M_ARENA_MAX, 2); }

void keep_freed_memory()
{
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
    threshold_set.store(true, std::memory_order_relaxed);
}

std::size_t trim_freed_memory(std::size_t slack)
{
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks >= slack) {
        malloc_trim(0);
        give_back_arena_top();
    }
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
