/*
 * Captures a workspace's files as text within a size budget, converts the capture to and from
 * JSON, and writes it back. Capturing first collects the paths, then sorts them, then reads until
 * the budget is spent. Restoring checks each stored path with path_inside before it writes the
 * first file, because a snapshot may come from stored JSON and not from a walk.
 */
#include "debug/snapshot.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "debug/store.hpp"

namespace pelunox::debug {

namespace fs = std::filesystem;

void to_json(Json& j, const WorkspaceSnapshot& s)
{
    Json files = Json::array();
    for (const auto& f : s.files)
        files.push_back(Json{{"path", f.path}, {"content", f.content}});
    j = Json::object();
    j["captured_at"] = s.captured_at;
    j["files"] = std::move(files);
    j["truncated"] = s.truncated;
}

// Strict about the files and lenient about the rest: one entry without a text path and content
// rejects the whole snapshot, while a missing time or flag keeps its default.
std::optional<WorkspaceSnapshot> snapshot_from_json(const Json& j)
{
    if (!j.is_object() || !j.contains("files") || !j["files"].is_array())
        return std::nullopt;
    WorkspaceSnapshot s;
    if (auto it = j.find("captured_at"); it != j.end() && it->is_string())
        s.captured_at = it->get<std::string>();
    if (auto it = j.find("truncated"); it != j.end() && it->is_boolean())
        s.truncated = it->get<bool>();
    for (const auto& f : j["files"]) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("content") ||
            !f["content"].is_string())
            return std::nullopt;
        s.files.push_back({f["path"].get<std::string>(), f["content"].get<std::string>()});
    }
    return s;
}

namespace {

// Goes by the folder's bare name, so it applies at each depth: "src/vendor" is skipped like
// "vendor". The prefix needs its dash: "build-debug" is skipped, "builder" is not.
bool skipped_folder(const std::string& name)
{
    static const std::set<std::string> names = {
        ".git", ".hg", ".svn", "node_modules", "target", "build", "dist", "out", "__pycache__", ".pytest_cache",
        ".mypy_cache", ".ruff_cache", ".tox", ".venv", "venv", "env", ".idea", ".vscode", ".cache", "vendor",
        ".gradle", ".next", "coverage", "htmlcov"};
    return names.count(name) > 0 || name.starts_with("build-") || name.starts_with("cmake-build");
}

std::optional<std::string> read_text_file(const fs::path& p, uint64_t size)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content(size, '\0');
    in.read(content.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; without this cut the text would end in
    // padding zeros.
    content.resize(static_cast<size_t>(in.gcount()));
    // A zero byte within the first 8192 marks the file as binary; one further in goes unnoticed.
    if (content.substr(0, 8192).find('\0') != std::string::npos)
        return std::nullopt;
    return content;
}

}  // namespace

WorkspaceSnapshot snapshot_workspace(const fs::path& root)
{
    WorkspaceSnapshot snap;
    snap.captured_at = now_rfc3339();
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        // Links are left out of the snapshot, whether they point to a file or a folder.
        if (e.is_symlink(ec)) {
            if (e.is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (e.is_directory(ec)) {
            if (skipped_folder(e.path().filename().string()))
                it.disable_recursion_pending();
            continue;
        }
        if (e.is_regular_file(ec))
            paths.push_back(e.path());
    }
    // Folder listings come in no fixed order. Sorting first makes the budget below cut the same
    // tree at the same place each time.
    std::sort(paths.begin(), paths.end());
    uint64_t total = 0;
    for (const auto& p : paths) {
        uint64_t size = fs::file_size(p, ec);
        // A single file over its own cap is passed over without setting the truncated flag, and
        // the loop goes on.
        if (ec || size > kSnapshotFileCapBytes)
            continue;
        // The first file that does not fit ends the capture, even if smaller ones follow. Were the
        // cap 100 with 90 used, 10 bytes would fit and 11 would stop it.
        if (total + size > kSnapshotCapBytes) {
            snap.truncated = true;
            break;
        }
        auto content = read_text_file(p, size);
        if (!content)
            continue;
        // Counted after the read, so files rejected as binary use none of the budget.
        total += content->size();
        snap.files.push_back({fs::relative(p, root, ec).generic_string(), std::move(*content)});
    }
    return snap;
}

// Tests the path twice: by its text, then by where it leads on disk once links are resolved.
bool path_inside(const fs::path& root, const std::string& relative)
{
    fs::path rel(relative);
    if (relative.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    for (const auto& part : rel)
        if (part == "..")
            return false;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    // The weak form accepts a tail that does not exist yet, as when a deleted file is to be
    // restored.
    fs::path target = fs::weakly_canonical(root / rel, ec);
    if (ec)
        return false;
    auto b = base.begin();
    auto t = target.begin();
    // Compared by whole parts, not as text: with the root "/w/app", the target "/w/app2/x" differs
    // at the third name, though its text begins the same.
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t)
            return false;
    // Something must remain after the root, so a path such as "." that resolves to the root itself
    // is refused.
    return t != target.end();
}

Result<uint64_t> restore_snapshot(const fs::path& root, const WorkspaceSnapshot& snapshot)
{
    // A separate pass, so that one refused path leaves the workspace untouched.
    for (const auto& f : snapshot.files)
        if (!path_inside(root, f.path))
            return fail(fmt::format("revert: refusing to write outside the workspace: {}", f.path));
    uint64_t written = 0;
    for (const auto& f : snapshot.files) {
        const fs::path target = root / fs::path(f.path);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(fmt::format("revert: cannot create {}: {}", target.parent_path().string(), ec.message()));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << f.content;
        // Pushes the buffered text out before the stream is tested; otherwise a full disk might
        // show up only in the destructor, which reports nothing.
        out.flush();
        if (!out)
            return fail(fmt::format("revert: cannot write {}: {}", target.string(), "write failed"));
        ++written;
    }
    return written;
}

}  // namespace pelunox::debug
