/*
 * Holds bytes either in a string or in an anonymous mapping; a non-null map_ says which, and
 * data() and view() follow it. mapping_ and mapped_ keep the address and length that munmap needs,
 * while map_ is the aligned start inside. SpareRoom separately passes a borrowed range through one
 * thread-local slot.
 */
#include "dedevi/shared/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/heap.hpp"

namespace pelunox::dedevi {

namespace {

constexpr size_t kMapFrom = size_t(256) << 10;

}  // namespace

// Clears the source's pointers so that only one object unmaps the region.
LargeBuffer::LargeBuffer(LargeBuffer&& o) noexcept
    : small_(std::move(o.small_)), map_(std::exchange(o.map_, nullptr)), mapping_(std::exchange(o.mapping_, nullptr)),
      mapped_(std::exchange(o.mapped_, 0)), size_(std::exchange(o.size_, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& o) noexcept
{
    if (this != &o) {
        release();
        small_ = std::move(o.small_);
        map_ = std::exchange(o.map_, nullptr);
        mapping_ = std::exchange(o.mapping_, nullptr);
        mapped_ = std::exchange(o.mapped_, 0);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

// Leaves small_ alone; allocate() and move assignment replace it themselves.
void LargeBuffer::release()
{
    if (mapping_)
        ::munmap(mapping_, mapped_);
    mapping_ = nullptr;
    map_ = nullptr;
    mapped_ = 0;
    size_ = 0;
}

bool LargeBuffer::allocate(size_t size) { return allocate(size, true); }

bool LargeBuffer::allocate_in_parts(size_t size) { return allocate(size, false); }

bool LargeBuffer::allocate(size_t size, bool huge_pages)
{
    release();
    if (size < kMapFrom) {
        small_.resize_and_overwrite(size, [size](char*, size_t) { return size; });
        size_ = size;
        return true;
    }
    small_ = std::string();
    // Whole huge pages from an aligned start: the mapping has room to align.
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    // For 3 MiB, rounded is 4 MiB and length 6 MiB: aligning skips less than 2 MiB, so 4 MiB still
    // fit.
    const size_t length = rounded + kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    // Only hints; where huge pages are the default, a buffer in parts asks
    // for small ones. A process that prefers small pages asks for none.
    if (huge_pages && huge_pages_wanted())
        ::madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
    else if (!huge_pages)
        ::madvise(reinterpret_cast<void*>(start), rounded, MADV_NOHUGEPAGE);
    mapping_ = p;
    mapped_ = length;
    map_ = reinterpret_cast<char*>(start);
    size_ = size;
    return true;
}

// Only the visible size drops; mapped_ keeps the full length for munmap.
void LargeBuffer::shrink(size_t size) { size_ = std::min(size_, size); }

namespace {

struct Lent {
    char* data = nullptr;
    size_t size = 0;
};

// One slot per thread: a nested SpareRoom replaces the outer one's range and leaves the slot empty
// when it ends.
thread_local Lent lent;

}  // namespace

SpareRoom::SpareRoom(char* data, size_t size) { lent = Lent{data, size}; }

SpareRoom::~SpareRoom() { lent = Lent{}; }

char* SpareRoom::take(size_t size)
{
    if (!lent.data || lent.size < size)
        return nullptr;
    // Empties the slot while handing out the pointer: of 1000 bytes lent, take(400) gets the whole
    // range and a second take(400) gets null.
    return std::exchange(lent, Lent{}).data;
}

}  // namespace pelunox::dedevi
