/*
 * Keeps the workspaces in a map loaded once from disk and answers lookups and lists from that map.
 * Every change is a function handed to update, which runs it on the map and writes only if it
 * answers true. Methods that return a record copy it out of that function, and an error from
 * update returns before the copy is used. Built-in workspaces share the map but are passed over by
 * the lists, the count and the search by path.
 */
#include "stores/workspace_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "models/company_ids.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::stores {

namespace fs = std::filesystem;

namespace workspaces {

fs::path default_folder() { return paths::home_folder().value_or(".") / ".pelunox" / "data"; }

}  // namespace workspaces

namespace {

// fs::canonical needs the path to exist, so a missing or unreachable folder gives nothing here and
// not an exception.
std::optional<fs::path> canonical_of(const fs::path& p)
{
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec)
        return std::nullopt;
    return c;
}

// The path as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string path_text(const fs::path& p)
{
    const std::string raw = p.string();
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        auto b = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes. A
        // continuation byte such as 0x82 matches no case and gets 0, which marks it ill-formed.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool good = len > 0 && i + len <= raw.size();
        for (size_t k = 1; good && k < len; ++k)
            good = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (good && len > 1) {
            // Refuse overlong forms, surrogates and values past U+10FFFF.
            auto b1 = static_cast<unsigned char>(raw[i + 1]);
            // The second byte settles the edge cases: E0 80 would be overlong, ED A0 begins a
            // surrogate, and F4 90 lies past U+10FFFF. Reading raw[i + 1] is in range because
            // `good` already proved the length fits.
            good = !(len == 2 && b < 0xC2) && !(len == 3 && b == 0xE0 && b1 < 0xA0) &&
                   !(len == 3 && b == 0xED && b1 >= 0xA0) && !(len == 4 && b == 0xF0 && b1 < 0x90) &&
                   !(len == 4 && (b > 0xF4 || (b == 0xF4 && b1 >= 0x90)));
        }
        if (good) {
            out.append(raw, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a valid character right after a bad byte is kept. A
            // text ending in the cut-off sequence E2 82 gives two replacement characters, one for
            // each byte.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

WorkspaceStore::WorkspaceStore(std::optional<fs::path> dir)
    : dir_(dir ? std::move(*dir) : workspaces::default_folder())
{
    if (auto r = create_private_dir(dir_); !r)
        log::linef("workspaces", "{}", r.error().to_string());
    std::error_code ec;
    // A check that itself fails counts as the file being there, so old records are not taken over
    // while its state is unknown.
    if (fs::exists(file(), ec) || ec) {
        workspaces_ = load_json_map<Workspace>(file());
        return;
    }
    fs::path legacy = dir_ / "projects.json";
    auto text = read_text_file(legacy);
    if (!text || !*text)
        return;
    auto map = parse_json_map<Workspace>(**text);
    if (!map) {
        // The old file stays where it is; nothing is taken over from it.
        log::linef("workspaces", "cannot read {} ({}); it is left as it is", legacy.string(),
                   map.error().to_string());
        return;
    }
    workspaces_ = std::move(*map);
    // The change leaves the map alone and answers true just to ask for a write. A failure is
    // logged, as a constructor has no result to return.
    auto migrated = update([](Map&) -> Result<bool> { return true; });
    if (!migrated)
        log::linef("workspaces", "cannot save {}: {}", file().string(), migrated.error().to_string());
}

// `change` answers true to have the map written and false when there is nothing to write; its
// error is passed on to the caller.
Result<void> WorkspaceStore::update(const std::function<Result<bool>(Map&)>& change)
{
    return update_json_map_if<Workspace>(file(), workspaces_, change);
}

std::optional<Workspace> WorkspaceStore::get_workspace(std::string_view id) const
{
    auto it = workspaces_.find(std::string(id));
    if (it == workspaces_.end())
        return std::nullopt;
    return it->second;
}

std::vector<Workspace> WorkspaceStore::list_workspaces() const { return list_workspaces_for(std::nullopt); }

std::vector<Workspace> WorkspaceStore::list_workspaces_for(std::optional<std::string_view> company_id) const
{
    std::vector<Workspace> out;
    // No company_id means all companies. The match is exact, so a workspace with an empty company
    // shows up in the full list but not under a named company.
    for (const auto& [id, w] : workspaces_)
        if (!w.builtin && (!company_id || w.company_id == *company_id))
            out.push_back(w);
    std::stable_sort(out.begin(), out.end(),
                     [](const Workspace& a, const Workspace& b) { return a.updated_at > b.updated_at; });
    return out;
}

size_t WorkspaceStore::count_for_company(std::string_view company_id) const
{
    size_t n = 0;
    // A workspace with an empty company is counted for whichever company is asked about, so this
    // can exceed the length of list_workspaces_for.
    for (const auto& [id, w] : workspaces_)
        if (!w.builtin && (w.company_id == company_id || w.company_id.empty()))
            ++n;
    return n;
}

Result<Workspace> WorkspaceStore::create_workspace(std::string_view name, std::string_view path)
{
    return create_workspace_for(name, path, models::default_company_id);
}

Result<Workspace> WorkspaceStore::create_workspace_for(std::string_view name, std::string_view path,
                                                       std::string_view company_id)
{
    Workspace made;
    TRY(update([&](Map& map) -> Result<bool> {
        std::string id = new_id();
        // The id is checked inside the change, against the map about to be written.
        while (map.contains(id))
            id = new_id();
        // One reading of the clock serves both times, so a new workspace has equal created_at and
        // updated_at.
        std::string now = now_iso();
        made = Workspace{id, std::string(name), std::string(path), now, now, false,
                         models::normalize_company_id(company_id)};
        map[id] = made;
        return true;
    }));
    return made;
}

Result<std::optional<Workspace>> WorkspaceStore::update_workspace(std::string_view id,
                                                                  std::optional<std::string_view> name,
                                                                  std::optional<std::string_view> path)
{
    return update_workspace_full(id, name, path, std::nullopt);
}

Result<std::optional<Workspace>> WorkspaceStore::update_workspace_full(std::string_view id,
                                                                       std::optional<std::string_view> name,
                                                                       std::optional<std::string_view> path,
                                                                       std::optional<std::string_view> company_id)
{
    std::optional<Workspace> out;
    TRY(update([&](Map& map) -> Result<bool> {
        auto it = map.find(std::string(id));
        if (it == map.end())
            return false;
        Workspace& w = it->second;
        if (name)
            w.name = std::string(*name);
        if (path)
            w.path = std::string(*path);
        if (company_id)
            w.company_id = models::normalize_company_id(*company_id);
        // Even an update of the name alone moves a workspace with an empty company to the default
        // one.
        if (w.company_id.empty())
            w.company_id = std::string(models::default_company_id);
        // Set for a known id even when no field was passed, which moves the workspace towards the
        // top of the lists.
        w.updated_at = now_iso();
        out = w;
        return true;
    }));
    return out;
}

Result<void> WorkspaceStore::delete_workspace(std::string_view id)
{
    // Only the record goes; the workspace's folder on disk is not touched.
    return update([&](Map& map) -> Result<bool> {
        map.erase(std::string(id));
        return true;
    });
}

std::optional<Workspace> WorkspaceStore::find_workspace_by_path(std::string_view path) const
{
    auto wanted = canonical_of(fs::path(path));
    for (const auto& [id, w] : workspaces_) {
        if (w.builtin)
            continue;
        auto candidate = canonical_of(fs::path(w.path));
        // If either path fails to resolve, the texts must match exactly. "/w/../p" finds a
        // workspace at "/p" when both resolve, but not once "/p" is gone. With several matches,
        // the lowest id wins.
        bool same = (wanted && candidate) ? *wanted == *candidate : w.path == path;
        if (same)
            return w;
    }
    return std::nullopt;
}

Result<Workspace> WorkspaceStore::builtin_secretary_workspace(const fs::path& folder)
{
    return builtin_secretary_workspace_for(folder, models::default_company_id);
}

Result<Workspace> WorkspaceStore::builtin_secretary_workspace_for(const fs::path& folder,
                                                                  std::string_view company_id)
{
    // Normalised before the id is derived from it, so spellings that normalise alike share one
    // built-in workspace.
    std::string company = models::normalize_company_id(company_id);
    std::string id = models::builtin_secretary_id(company);
    std::string text = path_text(folder);
    auto make_folder = [&] {
        std::error_code ec;
        fs::create_directories(folder, ec);
    };
    Workspace out;
    TRY(update([&](Map& map) -> Result<bool> {
        auto it = map.find(id);
        // Already at this folder: the stored record is returned, nothing is written and the folder
        // is not created.
        if (it != map.end() && it->second.path == text) {
            out = it->second;
            return false;
        }
        make_folder();
        // A move keeps the id, name and both times; only a new record gets the current time. An
        // error from creating the folder is dropped, so the record is stored either way.
        if (it != map.end()) {
            it->second.path = text;
            it->second.company_id = company;
        } else {
            std::string now = now_iso();
            it = map.emplace(id, Workspace{id, "Secretary", text, now, now, true, company}).first;
        }
        out = it->second;
        return true;
    }));
    return out;
}

}  // namespace pelunox::stores
