/*
 * Builds the paths of memory folders under one data directory and works out which company a
 * session, workspace or channel belongs to. A folder's path runs through resolve_root and then
 * derive_id, so its memory follows the enclosing repository and a stable name. memory_roots_for
 * picks folders from the registered workspaces and channels, while memory_roots takes whatever
 * lies on disk. Workspace and channel folders are listed only when they exist, and the code here
 * creates none itself.
 */
#include "memory/scopes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "companies/company_lookup.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_entry.hpp"
#include "memory/siphash.hpp"
#include "models/company_ids.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::memory {

namespace fs = std::filesystem;

namespace {

// The last component of a path text: trailing separators and "." steps are
// passed over; none for "/", "" or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view p)
{
    // Slashes and "." steps can alternate, so both are stripped until neither is left: "/a/b/./"
    // becomes "/a/b/.", then "/a/b/", then "/a/b", which gives "b".
    for (;;) {
        while (p.size() > 1 && p.back() == '/')
            p.remove_suffix(1);
        if (p == "." || p.ends_with("/."))
            p.remove_suffix(1);
        else
            break;
    }
    // The loop above leaves a lone "/" standing; this empties it, so that the root ends in the
    // nullopt branch.
    while (!p.empty() && p.back() == '/')
        p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "..")
        return std::nullopt;
    return name;
}


bool is_dir(const fs::path& p)
{
    // With an error_code, a path that can't be examined counts as no folder instead of throwing.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void push_unique(std::vector<fs::path>& list, fs::path p)
{
    if (std::find(list.begin(), list.end(), p) == list.end())
        list.push_back(std::move(p));
}

// The "memory" sub-folders of the entries of one folder, in listing order.
void append_memory_subfolders(const fs::path& parent, std::vector<fs::path>& out)
{
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    // A parent that is missing or can't be opened adds nothing to the list.
    if (ec)
        return;
    for (const auto& item : it) {
        fs::path mem = item.path() / "memory";
        if (is_dir(mem))
            out.push_back(std::move(mem));
    }
}

}  // namespace

fs::path resolve_root(const fs::path& path)
{
    std::error_code ec;
    // A relative path runs out to an empty parent, which ends the loop, but "/" is its own parent
    // and needs the break below. symlink_status doesn't follow links, so ".git" may be a folder, a
    // file or even a dangling link.
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p / ".git", ec)))
            return p;
        if (p == p.parent_path())
            break;
    }
    return path;
}

std::string derive_id(const fs::path& path)
{
    const std::string& text = path.native();
    std::string slug;
    // A name that isn't well-formed UTF-8 leaves the slug empty and so becomes "root". Each other
    // character gives exactly one slug character however many bytes it has: "my app (v2)" becomes
    // "my-app--v2-", trimmed to "my-app--v2".
    if (auto name = last_component(text); name && utf8_well_formed(*name)) {
        for (size_t i = 0; i < name->size();) {
            auto ch = utf8_decode(*name, i);
            char32_t c = ch.code;
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            slug += keep ? static_cast<char>(c) : '-';
            i += ch.size;
            // The cut at 24 comes before the trimming, so a slug may end up shorter.
            if (slug.size() == 24)
                break;
        }
    }
    size_t first = slug.find_first_not_of('-');
    slug = first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of('-') - first + 1);
    if (slug.empty())
        slug = "root";
    // The byte 0xFF never occurs in well-formed UTF-8, so it marks the end of the text. Any change
    // to these bytes gives existing folders new names and cuts them off from their memories.
    std::string bytes = utf8_lossy(text);
    bytes += '\xFF';
    return fmt::format("{}-{:016x}", slug, siphash13(bytes));
}

fs::path workspace_memory_dir(const fs::path& data_dir, const fs::path& folder)
{
    return data_dir / "ai" / "sessions" / derive_id(resolve_root(folder)) / "memory";
}

fs::path channel_memory_dir(const fs::path& data_dir, std::string_view channel_id)
{
    return data_dir / "ai" / "channels" / sanitize_id(channel_id) / "memory";
}

std::string company_for_session(const fs::path& data_dir, Locked<stores::SessionStore>& sessions,
                                Locked<stores::WorkspaceStore>& workspaces, std::string_view session_id)
{
    // The lock is a temporary that ends with this statement, so it is released before the
    // workspace store is locked and the two are never nested here.
    auto session = sessions.lock()->get_session(session_id);
    if (!session)
        return std::string(models::default_company_id);
    // A workspace that is found settles the answer, even with the default company; an id that
    // finds nothing falls through to the directory.
    if (!session->workspace_id.empty()) {
        auto ws = workspaces.lock()->get_workspace(session->workspace_id);
        if (ws)
            return models::workspace_company(ws->company_id);
    }
    if (!session->directory.empty()) {
        std::string company = companies::company_for_workspace_path(data_dir, session->directory);
        // The default company counts as no answer here, which gives the channel its turn.
        if (company != models::default_company_id)
            return company;
    }
    if (!session->channel.empty())
        return companies::company_for_channel(data_dir, session->channel);
    return std::string(models::default_company_id);
}

std::vector<fs::path> memory_roots_for(const fs::path& data_dir, std::string_view company_id)
{
    const std::string company = models::normalize_company_id(company_id);
    // The company folder always comes first and is listed without checking that it exists.
    std::vector<fs::path> out{companies::company_memory_dir(data_dir, company)};
    if (auto doc = companies::read_json_file(data_dir / "activity" / "workspaces.json"); doc && doc->is_object()) {
        for (const auto& [key, record] : doc->items()) {
            if (!record.is_object())
                continue;
            auto cid = record.contains("company_id") && record["company_id"].is_string()
                           ? record["company_id"].get<std::string>()
                           : std::string();
            if (models::workspace_company(cid) != company)
                continue;
            if (!record.contains("path") || !record["path"].is_string())
                continue;
            std::string path = record["path"].get<std::string>();
            if (path.empty())
                continue;
            // Two workspaces inside one repository resolve to the same folder, which is why
            // push_unique is used.
            fs::path dir = workspace_memory_dir(data_dir, path);
            if (is_dir(dir))
                push_unique(out, std::move(dir));
        }
    }
    if (auto doc = companies::read_json_file(data_dir / "data" / "channels.json"); doc && doc->is_object()) {
        for (const auto& [channel, record] : doc->items()) {
            if (companies::company_for_channel(data_dir, channel) != company)
                continue;
            fs::path dir = channel_memory_dir(data_dir, channel);
            if (is_dir(dir))
                push_unique(out, std::move(dir));
        }
    }
    return out;
}

std::vector<fs::path> memory_roots(const fs::path& data_dir)
{
    // The listing doesn't consult the registries, so folders whose workspace or channel is no
    // longer registered are still found.
    std::vector<fs::path> out = companies::all_company_memory_dirs(data_dir);
    append_memory_subfolders(data_dir / "ai" / "sessions", out);
    append_memory_subfolders(data_dir / "ai" / "channels", out);
    return out;
}

}  // namespace pelunox::memory
