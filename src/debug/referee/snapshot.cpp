#include "debug/referee/snapshot.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::debug::referee {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 15> kExcludedTop = {
    "out",    ".git",    "dist",     "venv",        "build",        ".venv",         ".idea",         ".next",
    "target", ".vscode", "coverage", "__pycache__", "node_modules", ".pytest_cache", ".pelunox_debug"};

struct Entry {
    std::string relative;
    fs::path path;
};

struct EntryStat {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

std::optional<EntryStat> stat_of(const Entry& e)
{
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0)
        return std::nullopt;
    return EntryStat{static_cast<uint64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The entry's path relative to the root it was found under.
std::string relative_text(const fs::path& root, const fs::path& path)
{
    const std::string& base = root.native();
    const std::string& full = path.native();
    size_t cut = base.size() + (base.ends_with('/') ? 0 : 1);
    if (full.size() > cut && full.compare(0, base.size(), base) == 0)
        return utf8_lossy(std::string_view(full).substr(cut));
    return utf8_lossy(path.lexically_relative(root).string());
}

// Regular files under the root, depth first in the order the system lists
// each folder, links not followed. Folders whose every file is excluded
// (the excluded top-level ones and any ".git") are not entered.
void walk(const fs::path& root, const std::function<bool(const Entry&)>& visit)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code sec;
        auto status = e.symlink_status(sec);
        if (sec)
            continue;
        std::string relative = relative_text(root, e.path());
        if (fs::is_directory(status)) {
            if (e.path().filename() == ".git" || (it.depth() == 0 && is_excluded(relative)))
                it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status) || relative.empty() || is_excluded(relative))
            continue;
        if (!visit(Entry{std::move(relative), e.path()}))
            return;
    }
}

std::optional<std::string> read_text(const fs::path& path)
{
    auto read = stores::read_text_file(path);
    if (!read || !*read || !utf8_well_formed(**read))
        return std::nullopt;
    return std::move(**read);
}

// Writes the text over the file in place (a file that exists keeps its mode;
// a new one gets 0644, as an editor would make it).
Result<void> write_file(const fs::path& target, std::string_view text)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return ok();
}

bool unsafe_path(std::string_view relative)
{
    fs::path p(relative);
    if (relative.empty() || p.is_absolute())
        return true;
    for (const auto& part : p)
        if (part == "..")
            return true;
    return false;
}

}  // namespace

bool is_excluded(std::string_view relative)
{
    if (relative.empty())
        return false;
    size_t sep = relative.find_first_of("/\\");
    std::string_view first = relative.substr(0, sep);
    if (std::find(kExcludedTop.begin(), kExcludedTop.end(), first) != kExcludedTop.end())
        return true;
    return relative.front() == '.' || relative.find("/.git/") != std::string_view::npos || relative.ends_with(".pyc");
}

std::string hash_bytes(std::string_view bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    std::string hex;
    hex.reserve(64);
    for (unsigned char b : digest)
        hex += fmt::format("{:02x}", b);
    return hex;
}

Json WorkspaceSnapshot::to_json() const
{
    Json list = Json::array();
    for (const auto& f : files) {
        Json item = Json::object();
        item["path"] = f.path;
        item["content"] = f.content;
        list.push_back(std::move(item));
    }
    Json left = Json::array();
    for (const auto& s : skipped) {
        Json item = Json::object();
        item["path"] = s.path;
        item["size"] = s.size;
        item["mtime_ns"] = s.mtime_ns;
        left.push_back(std::move(item));
    }
    Json j = Json::object();
    j["captured_at"] = captured_at;
    j["files"] = std::move(list);
    j["truncated"] = truncated;
    j["skipped"] = std::move(left);
    return j;
}

Result<WorkspaceSnapshot> WorkspaceSnapshot::from_json(const Json& value)
{
    FieldReader r(value);
    WorkspaceSnapshot s;
    s.captured_at = TRY(r.get<std::string>("captured_at"));
    Json files = TRY(r.get<Json>("files"));
    s.truncated = TRY(r.get<bool>("truncated"));
    if (!files.is_array())
        return fail("\"files\" is not an array");
    for (const Json& item : files) {
        FieldReader f(item);
        s.files.push_back({TRY(f.get<std::string>("path")), TRY(f.get<std::string>("content"))});
    }
    if (r.has("skipped")) {
        Json left = TRY(r.get<Json>("skipped"));
        if (!left.is_array())
            return fail("\"skipped\" is not an array");
        for (const Json& item : left) {
            FieldReader f(item);
            s.skipped.push_back(
                {TRY(f.get<std::string>("path")), TRY(f.get<uint64_t>("size")), TRY(f.get<int64_t>("mtime_ns"))});
        }
    }
    return s;
}

WorkspaceSnapshot snapshot_workspace(const fs::path& root)
{
    WorkspaceSnapshot s;
    walk(root, [&](const Entry& e) {
        auto st = stat_of(e);
        if (!st)
            return true;
        auto skip = [&] { s.skipped.push_back({e.relative, st->size, st->mtime_ns}); };
        if (st->size > kMaxSnapshotFileBytes) {
            skip();
            return true;
        }
        if (s.files.size() >= kMaxSnapshotFiles) {
            s.truncated = true;
            skip();
            return true;
        }
        if (auto text = read_text(e.path))
            s.files.push_back({e.relative, std::move(*text)});
        else
            skip();
        return true;
    });
    s.captured_at = stores::now_iso();
    return s;
}

std::vector<std::string> changed_files(const fs::path& root, const WorkspaceSnapshot& snapshot)
{
    std::set<std::string> changed;
    std::set<std::string> known;
    for (const auto& f : snapshot.files) {
        known.insert(f.path);
        auto now = unsafe_path(f.path) ? std::nullopt : read_text(root / f.path);
        if (!now || *now != f.content)
            changed.insert(f.path);
    }
    std::map<std::string, const SkippedFile*> skipped;
    for (const auto& s : snapshot.skipped)
        skipped.emplace(s.path, &s);
    std::set<std::string> present;
    walk(root, [&](const Entry& e) {
        present.insert(e.relative);
        if (known.count(e.relative))
            return true;
        auto it = skipped.find(e.relative);
        if (it == skipped.end()) {
            changed.insert(e.relative);
            return true;
        }
        auto st = stat_of(e);
        if (!st || it->second->size != st->size || it->second->mtime_ns != st->mtime_ns)
            changed.insert(e.relative);
        return true;
    });
    for (const auto& [path, s] : skipped)
        if (!present.count(path))
            changed.insert(path);  // deleted since
    return {changed.begin(), changed.end()};
}

Result<uint64_t> restore_snapshot(const fs::path& root, const WorkspaceSnapshot& snapshot)
{
    for (const auto& f : snapshot.files)
        if (unsafe_path(f.path))
            return fail(fmt::format("revert: refused path {}: it leads out of the workspace", f.path));
    uint64_t written = 0;
    for (const auto& f : snapshot.files) {
        fs::path target = root / f.path;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(fmt::format("revert: cannot create {}: {}", target.parent_path().string(), ec.message()));
        if (auto wrote = write_file(target, f.content); !wrote)
            return fail(fmt::format("revert: cannot write {}: {}", target.string(), wrote.error().message()));
        ++written;
    }
    return written;
}

}  // namespace pelunox::debug::referee
