#pragma once
// A byte buffer for whole files and streams. Sizes from 256 KiB on get a
// mapping of their own backed by 2 MiB pages where the system allows it, so
// filling the buffer costs a few page faults instead of one per 4 KiB page;
// smaller ones live in a string.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox::dedevi {

class LargeBuffer {
public:
    LargeBuffer() = default;
    LargeBuffer(LargeBuffer&& o) noexcept;
    LargeBuffer& operator=(LargeBuffer&& o) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer();

    // Room for `size` bytes, their content unset (what the buffer held is
    // dropped); false when no memory is to be had.
    bool allocate(size_t size);
    // The same for a buffer filled in parts, of which some may never be
    // written: small pages only, so a part written clears only the pages it
    // lies in instead of a whole 2 MiB page.
    bool allocate_in_parts(size_t size);
    char* data() { return map_ ? map_ : small_.data(); }
    size_t size() const { return size_; }
    // Keeps the first `size` bytes (never grows).
    void shrink(size_t size);
    std::string_view view() const { return {map_ ? map_ : small_.data(), size_}; }

private:
    void release();
    bool allocate(size_t size, bool huge_pages);

    std::string small_;
    char* map_ = nullptr;     // inside the mapping
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    size_t size_ = 0;
};

// Room that the buffer holding a conversion's input has past the input,
// lent to the conversion on its thread while the scope lasts: the first
// reader that needs a copy of a part of the input that fits (a compound
// file's stream in pieces) takes it whole, instead of a fresh buffer whose
// pages the system clears again. Taken once: what it holds stays the
// taker's until the conversion ends.
class SpareRoom {
public:
    SpareRoom(char* data, size_t size);
    ~SpareRoom();
    SpareRoom(const SpareRoom&) = delete;
    SpareRoom& operator=(const SpareRoom&) = delete;

    // The room when at least `size` bytes of it are lent on this thread
    // (no longer lent from then on); null otherwise.
    static char* take(size_t size);
};

}  // namespace pelunox::dedevi
