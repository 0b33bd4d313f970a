#pragma once
// Rewriting a file the way copying tools that keep times do: the same inode
// and size, new bytes, the old modification time put back. Only the change
// time tells such an edit apart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pelunox::test {

// `text` is padded with spaces or cut to the file's size.
inline void edit_in_place_keeping_mtime(const std::filesystem::path& path, std::string text)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    text.resize(static_cast<std::size_t>(before.st_size), ' ');
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

}  // namespace pelunox::test
