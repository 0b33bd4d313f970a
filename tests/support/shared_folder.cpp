#include "support/shared_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace pelunox::test {

namespace {

// FNV-1a: the same digest in every process and build.
uint64_t digest(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::filesystem::path beside_the_program()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::temp_directory_path() : exe.parent_path();
}

// Holds an exclusive lock on a file for its scope (released by the system
// too if the process dies).
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

constexpr const char* kMade = ".made";

}  // namespace

SharedFolder shared_folder(const std::string& name, const std::string& key,
                           const std::function<std::string(const std::filesystem::path&)>& make)
{
    const auto root = beside_the_program() / "shared-fixtures";
    const auto folder = root / fmt::format("{}-{:016x}", name, digest(key));
    std::error_code ec;
    if (std::filesystem::exists(folder / kMade, ec))
        return {folder, {}};
    std::filesystem::create_directories(root, ec);
    FileLock lock(root / (name + ".lock"));
    if (!lock.held())
        return {folder, "cannot lock " + (root / (name + ".lock")).string()};
    if (std::filesystem::exists(folder / kMade, ec))
        return {folder, {}};
    // What a process that died while making it left.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return {folder, "cannot create " + folder.string() + ": " + ec.message()};
    if (std::string failure = make(folder); !failure.empty()) {
        std::filesystem::remove_all(folder, ec);
        return {folder, failure};
    }
    write_text(folder / kMade, key);
    // The folders of earlier keys.
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto other = it->path().filename().string();
        if (it->is_directory() && other.starts_with(name + "-") && it->path() != folder) {
            std::error_code gone;
            std::filesystem::remove_all(it->path(), gone);
        }
    }
    return {folder, {}};
}

std::string key_of_file(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return file.string() + ": missing\n";
    return file.string() + ":\n" + read_text(file) + "\n";
}

}  // namespace pelunox::test
