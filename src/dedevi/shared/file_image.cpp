/*
 * Keeps a sparse copy of a file in memory: a flag per block tells which parts have been read, and
 * a load fetches only the missing ones. Room must be allocated before anything is loaded or
 * copied. A thread-local pointer lets a reader that holds only the bytes find the image behind
 * them.
 */
#include "dedevi/shared/file_image.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pelunox::dedevi {

namespace {

thread_local const FileImage* lent_image = nullptr;

// All `size` bytes from `offset` on; false when the file ends before them
// or a read fails.
bool read_exactly(int fd, char* into, size_t size, uint64_t offset)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        // A signal may interrupt a read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool FileImage::allocate(std::string_view head)
{
    if (!buffer_.allocate_in_parts(size_))
        return false;
    // Rounded up, so 1300 bytes give three blocks, the last one partial.
    loaded_.assign((size_ + kBlock - 1) / kBlock, false);
    // The head's whole blocks count as read; a part of one is read again.
    const size_t whole = std::min(head.size(), size_) / kBlock;
    std::memcpy(buffer_.data(), head.data(), whole * kBlock);
    std::fill(loaded_.begin(), loaded_.begin() + static_cast<ptrdiff_t>(whole), true);
    return true;
}

bool FileImage::load(uint64_t offset, uint64_t size) const
{
    if (size == 0)
        return offset <= size_;
    // Compared by subtraction, after the first test has ruled out a negative difference; offset +
    // size could wrap.
    if (offset >= size_ || size > size_ - offset)
        return false;
    const uint64_t last = (offset + size - 1) / kBlock;
    for (uint64_t block = offset / kBlock; block <= last;) {
        if (loaded_[block]) {
            ++block;
            continue;
        }
        // Neighbouring missing blocks are joined into one read.
        uint64_t end = block;
        while (end <= last && !loaded_[end])
            ++end;
        const uint64_t from = block * kBlock;
        const uint64_t to = std::min<uint64_t>(end * kBlock, size_);
        char* into = buffer_.data() + from;
        if (!read_exactly(fd_, into, static_cast<size_t>(to - from), from))
            return false;
        // Marked only after the read succeeded, so a failed range is tried again by the next load.
        std::fill(loaded_.begin() + static_cast<ptrdiff_t>(block), loaded_.begin() + static_cast<ptrdiff_t>(end), true);
        block = end;
    }
    return true;
}

bool FileImage::copy(uint64_t offset, size_t size, char* out) const
{
    if (offset > size_ || size > size_ - offset)
        return false;
    // Must return before the line below, where offset 0 with size 0 would wrap.
    if (size == 0)
        return true;
    const uint64_t last = (offset + size - 1) / kBlock;
    bool held = true;
    for (uint64_t block = offset / kBlock; held && block <= last; ++block)
        held = loaded_[block];
    if (held) {
        std::memcpy(out, buffer_.view().data() + offset, size);
        return true;
    }
    return read_exactly(fd_, out, size, offset);
}

const FileImage* FileImage::lent_for(std::string_view bytes)
{
    const FileImage* image = lent_image;
    // Matched by address and full length, so a part of the image's bytes finds nothing.
    if (image && bytes.data() == image->bytes().data() && bytes.size() == image->size_)
        return image;
    return nullptr;
}

// The earlier image is remembered and restored, so scopes may nest; they must end in reverse order
// on the same thread.
FileImage::Lend::Lend(const FileImage& image) : previous_(std::exchange(lent_image, &image)) {}

FileImage::Lend::~Lend() { lent_image = previous_; }

}  // namespace pelunox::dedevi
