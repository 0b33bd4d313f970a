/*
 * Writes the entries of a ZIP archive below a target folder, working from directory descriptors
 * instead of full paths. For each entry, unpack_zip normalises and checks the name, splits it into
 * parts, has FolderCursor open or create the parent folders one at a time, then streams the
 * content from ZipReader into the new file. One byte counter is shared by the whole archive. Fd
 * closes descriptors on every return path, including early ones.
 */
#include "packs/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "packs/zip_reader.hpp"

namespace pelunox::packs {

namespace {

// Sole owner of a descriptor: declaring the moves rules out copies, so no descriptor is closed
// twice. -1 means "none", since 0 is a valid descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Keeps empty segments, so "a//b/" gives "a", "", "b", "" and an empty name gives one empty
// segment. The views point into `name`.
std::vector<std::string_view> split_slash(std::string_view name)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t slash = name.find('/', start);
        out.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

// Reads errno, so it must be called before another system call can change it.
Error os_error(std::string_view what, std::string_view name)
{
    return Error(fmt::format("{} {}: {}", what, name, std::strerror(errno)));
}

// Opens (making it when missing) one folder below `parent`, never through a
// link.
Result<Fd> open_child_dir(int parent, const std::string& part, std::string_view entry)
{
    // EEXIST is accepted here because the openat below decides whether what exists is a real
    // folder.
    if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(os_error("cannot create folder for", entry));
    int fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail(Error(fmt::format("refusing to write through a link or file in the target: {}", entry)));
        return fail(os_error("cannot open folder for", entry));
    }
    return Fd(fd);
}

// The folders of the target below which entries are written, opened along
// the path; the last folder opened is kept for the next entry.
class FolderCursor {
public:
    explicit FolderCursor(Fd root) : root_(std::move(root)) {}

    Result<int> open(const std::vector<std::string>& parts, std::string_view entry)
    {
        // last_parts_ starts out empty and so equals the parts of a top-level file before anything
        // was opened; the check on last_ catches that. The returned descriptor is borrowed and
        // holds until a later call opens another folder.
        if (parts == last_parts_ && last_)
            return last_.get();
        Fd current;
        int at = root_.get();
        for (const auto& part : parts) {
            // The child is opened before the assignment closes its parent, so `at` is still valid
            // during the call. For {a, b}, a is opened below the root, then b below a, and then a
            // is closed.
            current = TRY(open_child_dir(at, part, entry));
            at = current.get();
        }
        last_parts_ = parts;
        // With no parts, a duplicate of the root is kept, so that replacing last_ later does not
        // close root_.
        last_ = parts.empty() ? Fd(::dup(root_.get())) : std::move(current);
        return last_.get();
    }

private:
    Fd root_;
    std::vector<std::string> last_parts_;
    Fd last_;
};

Result<void> write_all(int fd, std::string_view data, std::string_view entry)
{
    // write may take less than it was given: if 100 of 256 KiB are accepted, the loop goes on with
    // the other 156.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error("cannot write", entry));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

bool safe_entry_name(std::string_view name)
{
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    // An absolute file name such as "/a" has an empty first segment and is refused, while "/dir/"
    // passes because it names a folder.
    const bool folder = !name.empty() && name.back() == '/';
    for (auto seg : split_slash(name)) {
        if (seg == ".." || seg.find('\\') != std::string_view::npos)
            return false;
        if (seg.empty() && !folder)
            return false;
    }
    return true;
}

Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& target, const UnpackRules& rules)
{
    // The directory is read before the target is created, so a malformed archive leaves no new
    // folder behind.
    auto reader = TRY(ZipReader::open(bytes, rules.limits.max_entries));
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec)
        return fail(Error(fmt::format("cannot create {}: {}", target.string(), ec.message())));
    int root = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return fail(os_error("cannot open", target.string()));
    FolderCursor folders{Fd(root)};

    std::uint64_t written = 0;
    for (const auto& entry : reader.entries()) {
        std::string_view name = entry.name;
        std::string with_slashes;
        // Conversion has to precede the name check, which refuses backslashes: "a\..\b" becomes
        // "a/../b" and is then refused for its "..". with_slashes lives as long as `name` views
        // it.
        if (rules.backslash_separates && name.find('\\') != std::string_view::npos) {
            with_slashes = std::string(name);
            std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
            name = with_slashes;
        }
        if (!safe_entry_name(name))
            continue;
        std::string_view rel = name;
        while (!rel.empty() && rel.front() == '/')
            rel.remove_prefix(1);
        if (rules.skip && rules.skip(rel))
            continue;
        // "." and empty segments vanish here: "a/./b.txt" gives {a, b.txt}.
        std::vector<std::string> parts;
        for (auto seg : split_slash(rel))
            if (!seg.empty() && seg != ".")
                parts.emplace_back(seg);
        if (!name.empty() && name.back() == '/') {
            TRY(folders.open(parts, name));
            continue;
        }
        if (parts.empty())
            continue;
        std::string leaf = std::move(parts.back());
        parts.pop_back();
        const int dir = TRY(folders.open(parts, name));
        // An existing regular file is truncated, so of two entries with the same name the later
        // one's content remains.
        Fd out(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out) {
            if (errno == ELOOP)
                return fail(Error(fmt::format("refusing to write through a link in the target: {}", name)));
            return fail(os_error("cannot create", name));
        }
        // Bytes are counted before they are written. With a cap of 100 and pieces of 60 and 50,
        // the second brings the total to 110 and fails, leaving 60 on disk.
        TRY(reader.read(entry, [&](std::string_view piece) -> Result<void> {
            written += piece.size();
            if (written > rules.limits.max_bytes)
                return fail(Error(fmt::format("archive unpacks to more than {} bytes", rules.limits.max_bytes)));
            return write_all(out.get(), piece, name);
        }));
    }
    return {};
}

}  // namespace pelunox::packs
