#include "md/ast/node_pool.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/heap.hpp"

namespace pelunox::md::ast::node_pool {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Pieces above this size get a chunk of their own.
constexpr size_t kLargest = kChunk / 4;

// Once this many chunks are in use, and a thread has taken as many, its
// new ones are cut from huge-page slabs: a large tree's pages are then
// cleared 2 MiB at a time instead of 4 KiB at a time, while small trees
// and short-lived threads never hold a slab's worth of memory.
constexpr std::uintptr_t kSlab = kHugePage;
constexpr std::int64_t kChunksPerSlab = kSlab / kChunk;
constexpr std::int64_t kSlabsFrom = 2 * kChunksPerSlab;

// A slab's chunks, counted until the last of them is freed; those its
// thread has not cut yet count too.
struct Slab {
    std::atomic<std::int64_t> live{kChunksPerSlab};
    void* base = nullptr;
};

// At the start of every chunk. A chunk being cut holds a large bias on its
// count, so pieces given back before the cutting ends never bring it to
// zero; the pieces cut are added in one step when the chunk is left.
struct alignas(kAlign) Header {
    std::atomic<std::int64_t> live;
    Slab* slab = nullptr;  // the slab it was cut from, if any
    size_t mapped = 0;     // the size of its own mapping, if it has one
};
constexpr size_t kHeader = sizeof(Header);
constexpr std::int64_t kBias = std::int64_t(1) << 48;

// The chunks in use, made and not yet freed.
std::atomic<std::int64_t> chunks_in_use{0};

Header* header_of(void* p)
{
    return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kChunk - 1));
}

void drop_slab(Slab* s, std::int64_t n) noexcept
{
    if (s->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        ::munmap(s->base, kSlab);
        delete s;
    }
}

void drop(Header* h, std::int64_t n) noexcept
{
    if (h->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        Slab* slab = h->slab;
        const size_t mapped = h->mapped;
        h->~Header();
        chunks_in_use.fetch_sub(1, std::memory_order_relaxed);
        if (slab)
            drop_slab(slab, 1);
        else if (mapped)
            ::munmap(h, mapped);
        else
            std::free(h);
    }
}

Header* new_chunk(size_t size, std::int64_t live)
{
    void* mem = std::aligned_alloc(kChunk, size);
    if (!mem)
        throw std::bad_alloc();
    chunks_in_use.fetch_add(1, std::memory_order_relaxed);
    return new (mem) Header{live};
}

Slab* new_slab()
{
    void* base = map_huge_pages(kSlab);
    if (!base)
        return nullptr;
    Slab* s = new (std::nothrow) Slab;
    if (!s) {
        ::munmap(base, kSlab);
        return nullptr;
    }
    s->base = base;
    return s;
}

// A chunk of its own for a large piece: mapped in huge pages from 2 MiB on.
Header* own_chunk(size_t bytes)
{
    if (bytes > size_t(-1) - 2 * kSlab)
        throw std::bad_alloc();
    if (kHeader + bytes >= kSlab) {
        const size_t size = (kHeader + bytes + kSlab - 1) & ~(kSlab - 1);
        if (void* mem = map_huge_pages(size)) {
            chunks_in_use.fetch_add(1, std::memory_order_relaxed);
            return new (mem) Header{1, nullptr, size};
        }
    }
    return new_chunk((kHeader + bytes + kChunk - 1) & ~(kChunk - 1), 1);
}

// The chunk this thread is cutting, and the slab its chunks come from.
struct Cutting {
    Header* chunk = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::int64_t cut = 0;
    Slab* slab = nullptr;
    std::int64_t slab_cut = 0;    // chunks taken from it
    std::int64_t chunks_cut = 0;  // chunks this thread has taken

    void leave() noexcept
    {
        if (chunk)
            drop(chunk, kBias - cut);
        chunk = nullptr;
        next = end = nullptr;
        cut = 0;
    }
    void leave_slab() noexcept
    {
        if (slab)
            drop_slab(slab, kChunksPerSlab - slab_cut);
        slab = nullptr;
        slab_cut = 0;
    }
    // A chunk of kChunk bytes whose count holds the bias.
    Header* fresh()
    {
        // A thread that has cut few chunks (one parsing small texts, or a
        // short-lived one) keeps to plain chunks.
        if (++chunks_cut > kSlabsFrom && chunks_in_use.load(std::memory_order_relaxed) >= kSlabsFrom) {
            if (!slab || slab_cut == kChunksPerSlab) {
                leave_slab();
                slab = new_slab();
            }
            if (slab) {
                void* mem = static_cast<char*>(slab->base) + kChunk * static_cast<size_t>(slab_cut++);
                chunks_in_use.fetch_add(1, std::memory_order_relaxed);
                return new (mem) Header{kBias, slab};
            }
        }
        return new_chunk(kChunk, kBias);
    }
    ~Cutting()
    {
        leave();
        leave_slab();
    }
};

thread_local Cutting cutting;

}  // namespace

void* take(size_t bytes)
{
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes == 0)
        bytes = kAlign;
    if (bytes > kLargest)
        return reinterpret_cast<char*>(own_chunk(bytes)) + kHeader;
    Cutting& c = cutting;
    if (static_cast<size_t>(c.end - c.next) < bytes) {
        Header* fresh = c.fresh();
        c.leave();
        c.chunk = fresh;
        c.next = reinterpret_cast<char*>(fresh) + kHeader;
        c.end = reinterpret_cast<char*>(fresh) + kChunk;
    }
    void* p = c.next;
    c.next += bytes;
    ++c.cut;
    return p;
}

void give(void* p) noexcept
{
    if (p)
        drop(header_of(p), 1);
}

void ask_huge_pages(void* data, size_t bytes) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (at + kSlab - 1) & ~(kSlab - 1);
    const std::uintptr_t to = (at + bytes) & ~(kSlab - 1);
    if (to > from && huge_pages_wanted())
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace pelunox::md::ast::node_pool
