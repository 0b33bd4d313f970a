#pragma once
// A file on disk, read from its descriptor as far as its readers ask for
// it. A container's reader needs its tables and the parts it converts, not
// the pictures and the other parts beside them: a compound file's thumbnail
// and embedded streams (about 40% of a deck LibreOffice wrote), a zip
// package's media (about 97% of a manual with screenshots). The image has
// the file's size; only the ranges asked for are read into it, and a part
// that a reader takes whole may be read straight into the reader's buffer.
// A reader opened over the image's bytes on a thread where the image is
// lent reads through it; bytes of the image that no load brought in are
// never looked at.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dedevi/shared/large_buffer.hpp"

namespace pelunox::dedevi {

class FileImage {
public:
    // The open file `fd` of `size` bytes; it stays open while the image is
    // read.
    FileImage(int fd, size_t size) : fd_(fd), size_(size) {}
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;

    // Room for the image, with `head`, the file's first bytes already
    // read, in place; false when no memory is to be had.
    bool allocate(std::string_view head);
    std::string_view bytes() const { return {buffer_.view().data(), size_}; }
    // Reads what of [offset, offset + size) is not read yet into the image;
    // false when the file no longer holds all of it (it shrank, or a read
    // failed).
    bool load(uint64_t offset, uint64_t size) const;
    // The file's bytes [offset, offset + size) into `out`: from the image
    // where it holds them all, straight from the file otherwise.
    bool copy(uint64_t offset, size_t size, char* out) const;

    // The image lent on this thread whose bytes these are; null otherwise.
    static const FileImage* lent_for(std::string_view bytes);

    // Lends `image` to the readers on this thread while the scope lasts.
    class Lend {
    public:
        explicit Lend(const FileImage& image);
        ~Lend();
        Lend(const Lend&) = delete;
        Lend& operator=(const Lend&) = delete;

    private:
        const FileImage* previous_;
    };

private:
    static constexpr uint64_t kBlock = 512;  // a compound file's smallest sector

    int fd_;
    size_t size_;
    mutable LargeBuffer buffer_;        // filled by the loads
    mutable std::vector<bool> loaded_;  // by block of kBlock bytes
};

}  // namespace pelunox::dedevi
