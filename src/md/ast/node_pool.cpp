#include "md/ast/node_pool.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace pelunox::md::ast::node_pool {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Pieces above this size get a chunk of their own.
constexpr size_t kLargest = kChunk / 4;

// At the start of every chunk. A chunk being cut holds a large bias on its
// count, so pieces given back before the cutting ends never bring it to
// zero; the pieces cut are added in one step when the chunk is left.
struct alignas(kAlign) Header {
    std::atomic<std::int64_t> live;
};
constexpr size_t kHeader = sizeof(Header);
constexpr std::int64_t kBias = std::int64_t(1) << 48;

Header* header_of(void* p)
{
    return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kChunk - 1));
}

void drop(Header* h, std::int64_t n) noexcept
{
    if (h->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        h->~Header();
        std::free(h);
    }
}

Header* new_chunk(size_t size, std::int64_t live)
{
    void* mem = std::aligned_alloc(kChunk, size);
    if (!mem)
        throw std::bad_alloc();
    return new (mem) Header{live};
}

// The chunk this thread is cutting.
struct Cutting {
    Header* chunk = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::int64_t cut = 0;

    void leave() noexcept
    {
        if (chunk)
            drop(chunk, kBias - cut);
        chunk = nullptr;
        next = end = nullptr;
        cut = 0;
    }
    ~Cutting() { leave(); }
};

thread_local Cutting cutting;

}  // namespace

void* take(size_t bytes)
{
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes == 0)
        bytes = kAlign;
    if (bytes > kLargest) {
        if (bytes > size_t(-1) - kChunk)
            throw std::bad_alloc();
        const size_t size = (kHeader + bytes + kChunk - 1) & ~(kChunk - 1);
        return reinterpret_cast<char*>(new_chunk(size, 1)) + kHeader;
    }
    Cutting& c = cutting;
    if (static_cast<size_t>(c.end - c.next) < bytes) {
        Header* fresh = new_chunk(kChunk, kBias);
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

}  // namespace pelunox::md::ast::node_pool
