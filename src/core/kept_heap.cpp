#include "core/kept_heap.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

namespace pelunox {

namespace detail {
constinit thread_local int kept_depth = 0;
constinit std::atomic<std::uintptr_t> kept_range_start{0};
}  // namespace detail

namespace {

constexpr std::size_t kSlab = std::size_t(64) << 10;
// 16,384 slabs: the records of some hundred thousand sessions.
constexpr std::size_t kRange = detail::kKeptRange;
constexpr std::size_t kSlabs = kRange / kSlab;
constexpr std::size_t kGrain = 16;  // the alignment `new` promises
constexpr std::size_t kClasses = kKeptBlockMax / kGrain;
constexpr std::size_t kPage = 4096;

// At the start of each slab; its blocks follow.
struct Slab {
    std::uint32_t block;  // the size of each
    std::uint32_t live;   // blocks in use
    void* free;           // blocks given back, each holding the next
    char* bump;           // the first block never taken since the slab was (re)started
    Slab* next;           // in its class's list of slabs with room
    Slab* prev;
    bool has_room;
};
constexpr std::size_t kHeader = 64;
static_assert(sizeof(Slab) <= kHeader && kHeader % kGrain == 0);

struct Heap {
    std::mutex mu;
    bool tried = false;      // the range was asked for
    char* base = nullptr;    // the range, once reserved
    std::size_t carved = 0;  // slabs made of it so far
    Slab* room[kClasses]{};  // per size, the slabs with a free block
    // Slabs handed back whole (pages returned, no size of their own).
    std::uint64_t spare[kSlabs / 64]{};
    std::size_t spares = 0;
    std::size_t blocks = 0;
};

constinit Heap heap;

Slab* slab_of(const void* block)
{
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t(kSlab) - 1));
}

char* first_block(Slab* s) { return reinterpret_cast<char*>(s) + kHeader; }

std::size_t index_of(const Slab* s)
{
    return static_cast<std::size_t>(reinterpret_cast<const char*>(s) - heap.base) / kSlab;
}

void link(Slab* s, std::size_t cls)
{
    s->prev = nullptr;
    s->next = heap.room[cls];
    if (s->next)
        s->next->prev = s;
    heap.room[cls] = s;
    s->has_room = true;
}

void unlink(Slab* s, std::size_t cls)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        heap.room[cls] = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->next = s->prev = nullptr;
    s->has_room = false;
}

// The pages of the slab's blocks taken since it was started, past its
// first `keep` bytes.
void hand_back_pages(Slab* s, std::size_t keep)
{
    char* from = reinterpret_cast<char*>(s) + keep;
    char* to = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(s->bump) + kPage - 1) & ~(kPage - 1));
    if (to > from)
        ::madvise(from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

bool reserve()
{
    heap.tried = true;
    // One slab more, for the alignment; PROT_NONE costs no memory and
    // counts against no limit until a slab is made of it.
    void* p = ::mmap(nullptr, kRange + kSlab, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    heap.base = reinterpret_cast<char*>((at + kSlab - 1) & ~(std::uintptr_t(kSlab) - 1));
    detail::kept_range_start.store(reinterpret_cast<std::uintptr_t>(heap.base), std::memory_order_release);
    // A child forked while another thread takes or gives a block would
    // find the lock taken for good.
    ::pthread_atfork([] { heap.mu.lock(); }, [] { heap.mu.unlock(); }, [] { heap.mu.unlock(); });
    return true;
}

Slab* start_slab(std::size_t cls)
{
    char* at = nullptr;
    if (heap.spares > 0) {
        for (std::size_t w = 0; w < kSlabs / 64; ++w)
            if (heap.spare[w] != 0) {
                const int bit = std::countr_zero(heap.spare[w]);
                heap.spare[w] &= heap.spare[w] - 1;
                --heap.spares;
                at = heap.base + (w * 64 + static_cast<std::size_t>(bit)) * kSlab;
                break;
            }
    } else {
        if (heap.carved == kSlabs)
            return nullptr;
        at = heap.base + heap.carved * kSlab;
        if (::mprotect(at, kSlab, PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        ++heap.carved;
    }
    auto* s = reinterpret_cast<Slab*>(at);
    s->block = static_cast<std::uint32_t>((cls + 1) * kGrain);
    s->live = 0;
    s->free = nullptr;
    s->bump = first_block(s);
    link(s, cls);
    return s;
}

}  // namespace

KeptAllocations::KeptAllocations() { ++detail::kept_depth; }
KeptAllocations::~KeptAllocations() { --detail::kept_depth; }

namespace detail {

void* kept_new(std::size_t size) noexcept
{
    if (size > kKeptBlockMax)
        return nullptr;
    const std::size_t cls = (size == 0 ? 0 : (size - 1) / kGrain);
    std::lock_guard lock(heap.mu);
    if (!heap.base && (heap.tried || !reserve()))
        return nullptr;
    Slab* s = heap.room[cls];
    if (!s && !(s = start_slab(cls)))
        return nullptr;
    void* block;
    if (s->free) {
        block = s->free;
        s->free = *static_cast<void**>(block);
    } else {
        block = s->bump;
        s->bump += s->block;
    }
    ++s->live;
    ++heap.blocks;
    if (!s->free && s->bump + s->block > reinterpret_cast<char*>(s) + kSlab)
        unlink(s, cls);
    return block;
}

void kept_delete(void* block) noexcept
{
    Slab* s = slab_of(block);
    const std::size_t cls = s->block / kGrain - 1;
    std::lock_guard lock(heap.mu);
    *static_cast<void**>(block) = s->free;
    s->free = block;
    --s->live;
    --heap.blocks;
    if (!s->has_room)
        link(s, cls);
    if (s->live == 0) {
        if (heap.room[cls] != s || s->next) {
            // Another slab of the size has room: this one goes back whole.
            unlink(s, cls);
            hand_back_pages(s, 0);
            const std::size_t i = index_of(s);
            heap.spare[i / 64] |= std::uint64_t(1) << (i % 64);
            ++heap.spares;
        } else {
            // The size's last: started again, its first page kept.
            hand_back_pages(s, kPage);
            s->free = nullptr;
            s->bump = first_block(s);
        }
    }
}

}  // namespace detail

KeptHeapFigures kept_heap_figures()
{
    std::lock_guard lock(heap.mu);
    KeptHeapFigures f;
    f.blocks = heap.blocks;
    for (std::size_t i = 0; i < heap.carved; ++i) {
        if (heap.spare[i / 64] >> (i % 64) & 1)
            continue;
        auto* s = reinterpret_cast<Slab*>(heap.base + i * kSlab);
        ++f.slabs;
        f.pages_taken += (static_cast<std::size_t>(s->bump - reinterpret_cast<char*>(s)) + kPage - 1) / kPage;
    }
    return f;
}

}  // namespace pelunox
