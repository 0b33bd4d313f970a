#pragma once
// Heap settings of a long-running service process.

#include <cstddef>

namespace pelunox {

// Keeps up to 16 MiB of freed memory at the top of the heap for reuse
// instead of handing it back to the system after each large free: trimming
// costs a millisecond or more at the end of every streamed answer, when the
// request and response buffers go.
void keep_freed_memory();

// Lets the process's threads share two heap arenas instead of glibc's
// default of eight per core. Each arena keeps the pages its live blocks lie
// on: the small records a service keeps for long (a session's place in a
// list, say), made by whichever thread served them, end up scattered over
// as many arenas as threads ever allocated, each pinning pages that its
// threads' transient work once filled. With two, those records share
// pages and freed space is reused by every thread. Call before the
// process starts threads.
void limit_heap_arenas();

// Hands freed memory back to the system when at least `slack` bytes of it
// lie free in the heaps, wherever they are (not only at the top; of an arena
// of threads, whose top malloc_trim keeps, the top of the calling thread's). A pass
// walks every heap, so a service calls it now and then, not per answer.
// Answers the bytes that lay free.
std::size_t trim_freed_memory(std::size_t slack);

// Hands back the free space at the top of the calling thread's heap arena,
// the padding above it too, which malloc_trim leaves alone in an arena other
// than the first and which the arena otherwise keeps until a large block is
// freed into it past the trim threshold. Only in a process that called
// keep_freed_memory. A thread that starts in place of one that ended calls
// it first: it takes the heap arena that one left, whose top still holds
// what the ended thread freed last.
void give_back_arena_top();

// For a process that ends with one piece of work (a command that converts
// one file): grows the heap now by `ahead` bytes (at most a 64th of the
// address space the process may take) and keeps it while the process lives,
// so that freeing a large block does not give the top back only for the next
// one to take it again. Unless the process prefers small pages
// (prefer_small_pages), names that growth to the kernel as wanting 2 MiB
// pages: a system that gives huge pages only on request then fills that part
// of the heap a 2 MiB page at a time instead of a fault per 4 KiB page. Later
// growth is as before. Once a process: later calls do nothing.
void grow_heap_ahead(std::size_t ahead);

// Turns off, for the rest of the process, the requests for huge pages that
// grow_heap_ahead, map_huge_pages and the buffers asking huge_pages_wanted
// make; the system's own choice stands. For a process whose memory is all
// touched once, for the first time, and that then ends: a huge page is
// cleared whole at its first touch, and on a virtual machine whose host
// takes back the guest's free memory in 2 MiB blocks, a block it took back
// costs the host 4 to 7 ms to give again at that touch, against 50 us for one
// it did not, where 512 pages of 4 KiB cost 0.7 ms either way. Once the
// process's first huge pages come from such blocks, the rest mostly do too:
// an office file of 1.7 MB of XML whose conversion touched eight of them
// took 45 to 60 ms instead of 13 in a run of four or five.
void prefer_small_pages();

// Whether the process still asks for huge pages (prefer_small_pages).
bool huge_pages_wanted();

// For a process whose heap grew ahead in small pages (grow_heap_ahead after
// prefer_small_pages): maps now, in one call, up to `bytes` of that growth
// above what the heap's blocks use, for a caller about to fill that much.
// Mapped a fault at a time, 4 KiB pages cost a third more: the tree and the
// document of an office file of 1.7 MB of XML, 11 MiB, took 16.1 ms that way
// and 15.0 ms mapped at once. Nothing past the growth, nor elsewhere.
void map_heap_ahead(std::size_t bytes);

// The size of a huge page.
inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// `size` bytes (a whole number of huge pages) mapped at a huge-page
// boundary and asked to be backed by huge pages (a hint only, and none in a
// process that prefers small pages), or null when the system gives none.
// They go back with munmap.
void* map_huge_pages(std::size_t size);

}  // namespace pelunox
