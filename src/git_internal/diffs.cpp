#include "git_internal/diffs.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/status.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr uint32_t kContext = 3;

std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string committed_text(const AgentRepo& repo, std::string_view revision, std::string_view rel)
{
    auto bytes = ac::diff::file_content_at_commit(repo, revision, rel);
    return bytes ? utf8_lossy(*bytes) : std::string();
}

std::string diff_text(std::string_view old_text, std::string_view new_bytes, std::string_view rel)
{
    auto d = ac::diff::unified_diff_between_buffers(old_text, new_bytes, rel, rel, kContext);
    return d ? *d : std::string();
}

bool blank(std::string_view text) { return unicode_trim(text).empty(); }

// The path below `base` as "/"-separated text; empty when it is not below.
std::string relative_below(const fs::path& path, const fs::path& base)
{
    std::string p = path.native();
    std::string b = base.native();
    if (!b.empty() && b.back() != '/')
        b += '/';
    if (!p.starts_with(b))
        return {};
    return utf8_lossy(std::string_view(p).substr(b.size()));
}

std::vector<std::string> candidate_paths(const AgentRepo& repo, std::string_view path, const std::string& revision)
{
    std::vector<std::string> out;
    // Against HEAD the status below already holds every change; another
    // snapshot is taken only for another revision.
    bool status_covers = revision == "HEAD" && repo.head_commit_id();
    if (!status_covers) {
        std::optional<ac::ObjectId> base;
        if (revision == "HEAD") {
            base = repo.head_tree_id_or_empty();
        } else if (auto id = resolve_revision(repo, revision)) {
            if (auto tree = repo.commit_tree_id(*id))
                base = *tree;
        }
        if (base)
            if (auto changes = ac::workspace::changes_to_worktree(repo, *base))
                for (const auto& c : *changes)
                    out.push_back(utf8_lossy(c.path));
    }
    std::unordered_set<std::string> listed(out.begin(), out.end());
    Json status = git_status(path);
    for (const auto& e : status["status"])
        if (e.contains("rel") && e["rel"].is_string()) {
            std::string rel = e["rel"].get<std::string>();
            if (listed.insert(rel).second)
                out.push_back(std::move(rel));
        }
    if (status_covers)
        std::sort(out.begin(), out.end());  // in path order, as the comparison lists them
    return out;
}

}  // namespace

std::string cut_folder_diff(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "\n... (diff truncated to 50 KB; use git_diff on a single file for full output)";
    return text;
}

FileDiffResult file_diff(std::string_view path, std::string_view revision)
{
    FileDiffResult r;
    r.commit = std::string(revision);
    auto repo = open_repo_at(path);
    if (!repo)
        return r;
    r.repo = true;
    auto workdir = repo->workdir();
    r.root = workdir ? root_text(*repo) : std::string();
    std::string rel = relative_below(fs::path(path), repo_root(*repo));
    r.original = committed_text(*repo, revision, rel);
    std::string current = read_bytes(fs::path(path));
    r.diff = utf8_lossy(diff_text(r.original, current, rel));
    r.changed = !blank(r.diff);
    return r;
}

Json git_diff(std::string_view path, std::string_view revision_text)
{
    Json j = Json::object();
    j["ok"] = true;
    auto repo = open_repo_at(path);
    if (!repo) {
        j["repo"] = false;
        j["root"] = "";
        j["commit"] = utf8_lossy(revision_text);
        j["diff"] = "";
        j["changed"] = false;
        return mark_refused(j, path);
    }
    std::string root = root_text(*repo);
    std::string revision = blank(revision_text) ? std::string("HEAD") : std::string(revision_text);
    j["repo"] = true;
    j["root"] = root;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec)) {
        FileDiffResult f = file_diff(path, revision);
        j["commit"] = utf8_lossy(f.commit);
        j["diff"] = f.diff;
        j["original"] = f.original;
        j["changed"] = f.changed;
        return j;
    }
    std::vector<std::string> files = candidate_paths(*repo, path, revision);
    // The revision's tree is opened once for all the files.
    std::vector<std::string> committed =
        ac::diff::files_at_commit(*repo, revision, files).value_or(std::vector<std::string>(files.size()));
    std::string combined;
    bool any = false;
    fs::path root_path = repo_root(*repo);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& rel = files[i];
        std::string old_text = utf8_lossy(committed[i]);
        std::string current = read_bytes(root_path / rel);
        if (old_text == current)
            continue;
        std::string entry = diff_text(old_text, current, rel);
        if (blank(entry))
            continue;
        if (any)
            combined += '\n';
        combined += entry;
        any = true;
    }
    j["commit"] = utf8_lossy(revision);
    j["diff"] = utf8_lossy(cut_folder_diff(std::move(combined)));
    j["changed"] = any;
    Json list = Json::array();
    for (auto& f : files)
        list.push_back(f);
    j["files"] = std::move(list);
    return j;
}

}  // namespace pelunox::git_internal
