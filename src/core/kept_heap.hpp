#pragma once
// A heap of its own for the small records a long-running service keeps for
// long: a session's record, its place in the list, what the memory
// extraction counted of it.
//
// glibc's heap puts a block wherever a hole fits it. A record made in the
// middle of a turn lands between the turn's short-lived blocks (the messages
// read back, the request and answer texts, the parsed replies); once those
// go, the record alone keeps their page. After 1,000 turns the manager's
// heap held 10 MB of pages for 2.5 MB of live blocks, almost all of the
// difference pinned by the 1.5 kB of records each kept session made, and
// malloc_trim can give back only pages that hold nothing. Made here instead,
// the records lie together on pages of their own, and the turns' pages go
// back whole.
//
// While a KeptAllocations lives on a thread, every `new` of that thread of
// at most kKeptBlockMax bytes takes its block from this heap; `delete` gives
// a block back to the heap it came from, on any thread. The heap is slabs of
// 64 KiB, each of blocks of one size, in a range of addresses reserved
// once; a slab's pages are touched only as its blocks are first taken, and
// those of a slab whose blocks have all gone back are handed back to the
// system. Larger blocks, and every block once the range is full, come from
// malloc as before.
//
//   {
//       KeptAllocations kept;
//       sessions_[id] = record;  // the node and its texts
//   }
//
// Mark only what is kept: short-lived blocks made meanwhile would leave
// holes among the records (they are taken again by the next records of
// their size, nothing more). A KeptAllocations never spans a co_await: the
// coroutine may go on on another thread, leaving this one marked.
//
// Under the address and thread sanitizers, whose runtimes stand in for
// `new` themselves, and in a program that replaces `new` of its own,
// nothing comes from here.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pelunox {

// The largest block the kept heap gives.
inline constexpr std::size_t kKeptBlockMax = 1024;

class KeptAllocations {
public:
    KeptAllocations();
    ~KeptAllocations();
    KeptAllocations(const KeptAllocations&) = delete;
    KeptAllocations& operator=(const KeptAllocations&) = delete;
};

// What the kept heap holds now.
struct KeptHeapFigures {
    std::size_t blocks = 0;       // blocks in use
    std::size_t slabs = 0;        // slabs that hold a block or may
    std::size_t pages_taken = 0;  // pages of those slabs touched so far
};
KeptHeapFigures kept_heap_figures();

namespace detail {
// The start of the kept heap's range once it is reserved, 0 before.
extern constinit std::atomic<std::uintptr_t> kept_range_start;
inline constexpr std::size_t kKeptRange = std::size_t(1) << 30;
}  // namespace detail

// Whether the block came from the kept heap. A block of the range exists
// only after its start was set, and reached the asking thread through
// whatever handed it the block: a relaxed look suffices.
inline bool in_kept_heap(const void* block) noexcept
{
    const std::uintptr_t start = detail::kept_range_start.load(std::memory_order_relaxed);
    return start != 0 && reinterpret_cast<std::uintptr_t>(block) - start < detail::kKeptRange;
}

namespace detail {
// How many KeptAllocations live on this thread.
extern constinit thread_local int kept_depth;
// A block of `size` bytes from the kept heap, or null (too large, the range
// full, or no kept heap in this build).
void* kept_new(std::size_t size) noexcept;
// Gives back a block of the kept heap (in_kept_heap).
void kept_delete(void* block) noexcept;
}  // namespace detail

}  // namespace pelunox
