/*
 * Holds the text of a workspace's files, finds what differs from it later, and writes it back.
 * snapshot_workspace and changed_files share one filtered walk, so a path the filter drops is
 * neither captured nor reported as added. A captured file goes to the list with text or, when its
 * text is not held, to the skipped list with its size and time; changed_files looks a path up in
 * the first list, then in the second. restore_snapshot writes back the entries with text and has
 * nothing to write for skipped ones. to_json and from_json carry both lists, so a comparison can
 * also run against a stored snapshot.
 */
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
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "debug/referee/tree_walk.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::debug::referee {

namespace fs = std::filesystem;

namespace {

// Matched against the first part of a relative path and nothing deeper: "build/a.o" is left out,
// while "src/build/a.cpp" is kept.
constexpr std::array<std::string_view, 15> kExcludedTop = {
    "out",    ".git",    "dist",     "venv",        "build",        ".venv",         ".idea",         ".next",
    "target", ".vscode", "coverage", "__pycache__", "node_modules", ".pytest_cache", ".pelunox_debug"};

// A failed read, an absent text and text that is not UTF-8 all come back as nullopt; changed_files
// takes each of them as a change.
std::optional<std::string> read_text(const fs::path& path)
{
    auto read = stores::read_text_file(path);
    if (!read || !*read || !utf8_well_formed(**read))
        return std::nullopt;
    return std::move(**read);
}

// Regular files under the root that a snapshot looks at.
void walk(const fs::path& root, const std::function<bool(const TreeFile&)>& visit)
{
    // The filter runs twice: on top-level folders, so that a large tree such as node_modules is
    // not entered at all, and on each file, for what a folder test cannot decide, such as a ".pyc"
    // suffix. Returning true for an excluded file moves the walk on; false would end it.
    walk_tree(root, is_excluded, [&](const TreeFile& f) { return is_excluded(f.relative) || visit(f); });
}

// Writes the text over the file in place (a file that exists keeps its mode;
// a new one gets 0644, as an editor would make it).
Result<void> write_file(const fs::path& target, std::string_view text)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(std::strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from the count done. Empty text
    // skips the loop and leaves the file empty, as O_TRUNC made it.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept before close, which may overwrite errno and so hide the cause of the failed
            // write.
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write as late as close, so its result counts as part of
    // the write.
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return ok();
}

// Judges the text of the path alone, part by part: "a/../b" is refused although it stays inside,
// and "a..b" passes because no whole part equals "..".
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
    // Both kinds of slash end the first part. With no slash the whole name is the first part, so a
    // top-level file called "out" is excluded too.
    size_t sep = relative.find_first_of("/\\");
    std::string_view first = relative.substr(0, sep);
    if (std::find(kExcludedTop.begin(), kExcludedTop.end(), first) != kExcludedTop.end())
        return true;
    // The dot test looks at the start of the whole path: ".env" is excluded, "src/.env" is not.
    return relative.front() == '.' || relative.find("/.git/") != std::string_view::npos || relative.ends_with(".pyc");
}

// Gives 64 lowercase hex digits, two for each of the 32 digest bytes; the zero padding keeps a
// byte such as 0x0a two digits wide.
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

// One malformed entry fails the whole load, so a caller does not get a partly filled snapshot.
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
        auto path = TRY(f.get<std::string>("path"));
        auto content = TRY(f.get<std::string>("content"));
        s.files.push_back({std::move(path), std::move(content)});
    }
    // Without this key the list stays empty, and changed_files then reports files of that sort as
    // added, having no record of them.
    if (r.has("skipped")) {
        Json left = TRY(r.get<Json>("skipped"));
        if (!left.is_array())
            return fail("\"skipped\" is not an array");
        for (const Json& item : left) {
            FieldReader f(item);
            auto path = TRY(f.get<std::string>("path"));
            auto size = TRY(f.get<uint64_t>("size"));
            auto mtime_ns = TRY(f.get<int64_t>("mtime_ns"));
            s.skipped.push_back({std::move(path), size, mtime_ns});
        }
    }
    return s;
}

WorkspaceSnapshot snapshot_workspace(const fs::path& root)
{
    WorkspaceSnapshot s;
    walk(root, [&](const TreeFile& f) {
        auto file = OpenFile::open_at(f.dir_fd, f.name);
        if (!file)
            return true;
        // Size and time come from the open descriptor, so they describe the same file that
        // read_all reads below.
        const FileStat& st = file->stat();
        auto skip = [&] { s.skipped.push_back({std::string(f.relative), st.size, st.mtime_ns}); };
        // Checked before reading, so a huge file costs no memory. The limit itself is allowed:
        // 2,097,152 bytes are still read, one more is skipped.
        if (st.size > kMaxSnapshotFileBytes) {
            skip();
            return true;
        }
        // The cap counts entries with text. With 20,000 held, the next file is recorded as skipped
        // and the walk goes on, so changed_files still knows it.
        if (s.files.size() >= kMaxSnapshotFiles) {
            s.truncated = true;
            skip();
            return true;
        }
        std::string text;
        if (file->read_all(text) && utf8_well_formed(text))
            s.files.push_back({std::string(f.relative), std::move(text)});
        else
            skip();
        return true;
    });
    s.captured_at = stores::now_iso();
    return s;
}

std::vector<std::string> changed_files(const fs::path& root, const WorkspaceSnapshot& snapshot)
{
    // Each file of the tree is compared where the walk meets it: a size
    // other than the snapshot's tells without reading.
    std::unordered_map<std::string_view, const FileSnapshot*> known;
    known.reserve(snapshot.files.size());
    for (const auto& f : snapshot.files)
        known.emplace(f.path, &f);
    std::unordered_map<std::string_view, const SkippedFile*> skipped;
    for (const auto& s : snapshot.skipped)
        skipped.emplace(s.path, &s);
    // The set gives the sorted order and the single mention of each path that the result needs.
    std::set<std::string> changed;
    // Holds views of the snapshot's strings, not of f.relative, whose text is valid only during
    // its visit.
    std::unordered_set<std::string_view> met;  // snapshot paths the walk met
    std::string now;
    walk(root, [&](const TreeFile& f) {
        if (auto it = known.find(f.relative); it != known.end()) {
            const FileSnapshot& was = *it->second;
            met.insert(was.path);
            auto file = OpenFile::open_at(f.dir_fd, f.name);
            // The order matters: the cheap size test comes before the read, so text is loaded only
            // when the sizes agree. A file that can no longer be opened counts as changed.
            if (!file || file->stat().size != was.content.size() || !file->read_all(now) || now != was.content)
                changed.insert(was.path);
            return true;
        }
        auto it = skipped.find(f.relative);
        if (it == skipped.end()) {
            changed.emplace(f.relative);
            return true;
        }
        met.insert(it->second->path);
        auto st = stat_at(f.dir_fd, f.name);
        // There is no text to compare here, so a new modification time alone marks the file as
        // changed, even if its bytes are the same.
        if (!st || it->second->size != st->size || it->second->mtime_ns != st->mtime_ns)
            changed.emplace(f.relative);
        return true;
    });
    // What the walk did not meet is gone, or is a stored path the walk
    // never visits: that one is read by its path.
    for (const auto& f : snapshot.files) {
        if (met.contains(f.path))
            continue;
        // A path that leads out of the root is not read at all and is reported as changed.
        auto text = unsafe_path(f.path) ? std::nullopt : read_text(root / f.path);
        if (!text || *text != f.content)
            changed.insert(f.path);
    }
    for (const auto& s : snapshot.skipped)
        if (!met.contains(s.path))
            changed.insert(s.path);  // deleted since
    return {changed.begin(), changed.end()};
}

Result<uint64_t> restore_snapshot(const fs::path& root, const WorkspaceSnapshot& snapshot)
{
    // All paths are checked in a pass of their own; within the writing loop, a bad path would be
    // found after earlier files had been overwritten.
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
        // A failure here ends the restore with the files before it already written back.
        if (auto wrote = write_file(target, f.content); !wrote)
            return fail(fmt::format("revert: cannot write {}: {}", target.string(), wrote.error().message()));
        ++written;
    }
    return written;
}

}  // namespace pelunox::debug::referee
