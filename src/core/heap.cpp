#include "core/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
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

// Whether the process asks for huge pages (prefer_small_pages).
std::atomic<bool> huge_pages_asked{true};

// The end of the heap grow_heap_ahead took in small pages; 0 before, or
// where it took huge ones.
std::atomic<std::uintptr_t> small_growth_end{0};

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

void prefer_small_pages() { huge_pages_asked.store(false, std::memory_order_relaxed); }

bool huge_pages_wanted() { return huge_pages_asked.load(std::memory_order_relaxed); }

void grow_heap_ahead(std::size_t ahead)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    static std::once_flag grown;
    std::call_once(grown, [ahead] {
        std::size_t pad = ahead;
        struct rlimit bound {};
        if (getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY)
            pad = std::min<std::size_t>(pad, bound.rlim_cur / 64);
        if (pad < kHugePage)
            return;
        mallopt(M_TOP_PAD, static_cast<int>(pad));
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * pad));
        // Blocks below the size that malloc maps apart, taken until the heap
        // grows and then given back to it.
        constexpr std::size_t kBlock = std::size_t(64) << 10;
        const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
        void* taken[64];
        std::size_t count = 0;
        while (count < std::size(taken) && reinterpret_cast<std::uintptr_t>(sbrk(0)) == before)
            if (!(taken[count++] = std::malloc(kBlock)))
                break;
        for (std::size_t i = 0; i < count; ++i)
            std::free(taken[i]);
        mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
        const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
        if (after <= before)
            return;
        if (!huge_pages_wanted()) {
            small_growth_end.store(after, std::memory_order_relaxed);
            return;
        }
        const std::uintptr_t start = before & ~(std::uintptr_t(kHugePage) - 1);
        madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
    });
#else
    (void)ahead;
#endif
}

void map_heap_ahead(std::size_t bytes)
{
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    const std::uintptr_t end = small_growth_end.load(std::memory_order_relaxed);
    if (end == 0)
        return;
    // The free top of the main heap, which the next blocks are cut from.
    const auto top_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::size_t top = mallinfo2().keepcost;
    if (top > top_end)
        return;
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t from = (top_end - top + kPage - 1) & ~(kPage - 1);
    if (from >= end)
        return;
    const std::uintptr_t to = (from + std::min<std::uintptr_t>(bytes, end - from)) & ~(kPage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // only a hint
#else
    (void)bytes;
#endif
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
    if (huge_pages_wanted())
        ::madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);  // only a hint
    return reinterpret_cast<void*>(base);
}

}  // namespace pelunox
