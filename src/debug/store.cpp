/*
 * Maps a workspace path to its store folder and does the file work there: whole documents go
 * through a temporary file and a rename, records are appended to line files, and both are read
 * back leniently. Both writers call ensure() first, so a caller needs no setup, and serialise
 * before they open a file, so a record that cannot be dumped touches none. Writers report a
 * failure in their Result, while readers fold it into an empty answer.
 */
#include "debug/store.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::debug {

namespace fs = std::filesystem;

// The path text is hashed without normalising it, so "/w" and "/w/" get different stores.
DebugStore DebugStore::for_workspace(const fs::path& data_dir, const fs::path& workspace)
{
    const std::string text = workspace.string();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::string hex;
    // Eight bytes at two digits each give the 16; the zero padding keeps the length fixed, as 0x0a
    // gives "0a".
    for (size_t i = 0; i < 8; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return DebugStore(data_dir / "debug" / hex);
}

Result<void> DebugStore::ensure() const { return stores::create_private_dir(dir_); }

Result<void> DebugStore::write_json(const fs::path& target, const Json& record) const
{
    TRY(ensure());
    std::string name = target.filename().string();
    if (name.empty() || !utf8_well_formed(name))
        name = "out";
    // Beside the store's own documents, so the rename stays within one file system; across two it
    // would fail.
    const fs::path tmp = dir_ / fmt::format(".tmp-{}-{}", name, stores::new_id());
    std::string text;
    try {
        text = record.dump();
    } catch (const std::exception& e) {
        return fail(fmt::format("cannot serialise {}: {}", name, e.what()));
    }
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno)));
    size_t done = 0;
    // A write may take fewer bytes than asked: of 10 bytes with 6 taken, the next call starts at
    // offset 6 with 4 left.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept before close(), which may change errno.
            int err = errno;
            ::close(fd);
            return fail(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the target's name does not stand for
    // content that never reached the disk.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(fmt::format("cannot flush {}: {}", tmp.string(), std::strerror(err)));
    }
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(fmt::format("cannot replace {}: {}", target.string(), std::strerror(errno)));
    return ok();
}

Result<void> DebugStore::append_jsonl(const fs::path& target, const Json& record) const
{
    TRY(ensure());
    std::string line;
    try {
        line = record.dump() + "\n";
    } catch (const std::exception& e) {
        return fail(fmt::format("cannot serialise a record: {}", e.what()));
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open {}: {}", target.string(), std::strerror(errno)));
    // One write per record: O_APPEND places it whole at the end.
    ssize_t n = ::write(fd, line.data(), line.size());
    int err = errno;
    ::close(fd);
    // A short write fails instead of being continued, since a second write could land behind
    // another writer's record.
    if (n != static_cast<ssize_t>(line.size()))
        return fail(fmt::format("cannot append to {}: {}", target.string(), n < 0 ? std::strerror(err) : "short write"));
    return ok();
}

std::vector<Json> DebugStore::read_jsonl_tail(const fs::path& path, size_t max_lines) const
{
    std::vector<Json> out;
    auto read = stores::read_text_file(path);
    if (!read || !*read || !utf8_well_formed(**read))
        return out;
    const std::string& text = **read;
    // Without this the closing line feed would count as an empty last line.
    std::string_view rest(text);
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);
    size_t taken = 0;
    // Walks backwards: "a\nb\nc\n" with max_lines 2 gives c, then b, and stops with "a" left.
    while (!text.empty() && taken < max_lines) {
        size_t start = rest.rfind('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++taken;
        if (auto parsed = parse_json(line))
            out.push_back(std::move(*parsed));
        if (start == std::string_view::npos)
            break;
        rest = rest.substr(0, start);
    }
    return out;
}

std::optional<Json> DebugStore::read_json(const fs::path& path) const
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return std::nullopt;
    auto parsed = parse_json(**text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

}  // namespace pelunox::debug
