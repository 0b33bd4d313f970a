#include "fs_inputs/fs_input_store.hpp"

#include "fs_inputs/name_pattern.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

#include <algorithm>

namespace pelunox::fs_inputs {

namespace fs = std::filesystem;

Result<IgnoredFile> IgnoredFile::from_json(const Json& v)
{
    FieldReader r(v);
    IgnoredFile f;
    f.pattern = TRY(r.get<std::string>("pattern"));
    f.at = TRY(r.get_or<std::string>("at", ""));
    return f;
}

Json IgnoredFile::to_json() const
{
    Json j = Json::object();
    j["pattern"] = pattern;
    j["at"] = at;
    return j;
}

Result<FsInputEntry> FsInputEntry::from_json(const Json& v)
{
    FieldReader r(v);
    FsInputEntry e;
    e.id = TRY(r.get<std::string>("id"));
    e.kind = TRY(r.get_or<std::string>("kind", ""));
    e.title = TRY(r.get_or<std::string>("title", ""));
    e.workspace = TRY(r.get_or<std::string>("workspace", ""));
    e.path = TRY(r.get_or<std::string>("path", ""));
    e.interval_secs = TRY(r.get_or<std::uint64_t>("interval_secs", 30));
    e.track_new = TRY(r.get_or<bool>("track_new", true));
    e.track_modified = TRY(r.get_or<bool>("track_modified", true));
    e.track_deleted = TRY(r.get_or<bool>("track_deleted", false));
    if (r.has("ignore")) {
        Json list = TRY(r.get<Json>("ignore"));
        if (!list.is_array())
            return fail("member `ignore`: expected an array, found " + std::string(json_type_name(list)));
        for (const auto& item : list)
            e.ignore.push_back(TRY_CTX(IgnoredFile::from_json(item), "member `ignore`"));
    }
    e.enabled = TRY(r.get_or<bool>("enabled", true));
    e.last_event_at = TRY(r.get_or<std::string>("last_event_at", ""));
    e.last_event_kind = TRY(r.get_or<std::string>("last_event_kind", ""));
    e.last_event_path = TRY(r.get_or<std::string>("last_event_path", ""));
    e.created_at = TRY(r.get_or<std::string>("created_at", ""));
    e.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    return e;
}

Json FsInputEntry::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["title"] = title;
    j["workspace"] = workspace;
    j["path"] = path;
    j["interval_secs"] = interval_secs;
    j["track_new"] = track_new;
    j["track_modified"] = track_modified;
    j["track_deleted"] = track_deleted;
    Json ig = Json::array();
    for (const auto& i : ignore)
        ig.push_back(i.to_json());
    j["ignore"] = std::move(ig);
    j["enabled"] = enabled;
    j["last_event_at"] = last_event_at;
    j["last_event_kind"] = last_event_kind;
    j["last_event_path"] = last_event_path;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

bool FsInputEntry::is_ignored(std::string_view name) const
{
    for (const auto& i : ignore)
        if (name_matches(i.pattern, name))
            return true;
    return false;
}

std::string FsInputEntry::summary() const
{
    return (kind == "file" ? "file " : "folder ") + path;
}

fs::path store_path(const fs::path& data_dir)
{
    return data_dir / "data" / "fs_inputs.json";
}

FsInputStore FsInputStore::load(const fs::path& data_dir)
{
    FsInputStore s;
    s.path_ = store_path(data_dir);
    auto doc = stores::read_state_file(s.path_);
    if (!doc)
        return s;
    if (!doc->is_array()) {
        stores::set_aside_corrupt(s.path_, "expected an array of watched entries");
        return s;
    }
    std::vector<FsInputEntry> entries;
    for (const auto& item : *doc) {
        auto e = FsInputEntry::from_json(item);
        if (!e) {
            stores::set_aside_corrupt(s.path_, e.error().to_string());
            return s;
        }
        entries.push_back(std::move(*e));
    }
    s.entries_ = std::move(entries);
    return s;
}

std::optional<FsInputEntry> FsInputStore::get(std::string_view id) const
{
    for (const auto& e : entries_)
        if (e.id == id)
            return e;
    return std::nullopt;
}

Result<void> FsInputStore::commit(std::vector<FsInputEntry> next)
{
    Json doc = Json::array();
    for (const auto& e : next)
        doc.push_back(e.to_json());
    TRY_CTX(stores::save_json_file(path_, doc), "could not save the watched entries");
    entries_ = std::move(next);
    return ok();
}

Result<void> FsInputStore::put(const FsInputEntry& entry)
{
    auto now = stores::now_iso();
    FsInputEntry copy = entry;
    copy.updated_at = now;
    auto next = entries_;
    for (auto& existing : next) {
        if (existing.id != entry.id)
            continue;
        copy.created_at = existing.created_at;
        if (copy.ignore.empty())
            copy.ignore = existing.ignore;
        if (copy.last_event_at.empty()) {
            copy.last_event_at = existing.last_event_at;
            copy.last_event_kind = existing.last_event_kind;
            copy.last_event_path = existing.last_event_path;
        }
        existing = std::move(copy);
        return commit(std::move(next));
    }
    copy.created_at = now;
    next.push_back(std::move(copy));
    return commit(std::move(next));
}

Result<bool> FsInputStore::remove(std::string_view id)
{
    auto next = entries_;
    auto removed = std::erase_if(next, [&](const FsInputEntry& e) { return e.id == id; });
    if (removed == 0)
        return false;
    TRY(commit(std::move(next)));
    return true;
}

Result<IgnoreOutcome> FsInputStore::ignore_file(std::string_view id, std::string_view pattern)
{
    auto next = entries_;
    for (auto& e : next) {
        if (e.id != id)
            continue;
        for (const auto& i : e.ignore)
            if (i.pattern == pattern)
                return IgnoreOutcome::AlreadyPresent;
        auto now = stores::now_iso();
        e.ignore.push_back(IgnoredFile{std::string(pattern), now});
        e.updated_at = now;
        TRY(commit(std::move(next)));
        return IgnoreOutcome::Added;
    }
    return IgnoreOutcome::NoEntry;
}

Result<std::optional<std::size_t>> FsInputStore::clear_ignores(std::string_view id)
{
    auto next = entries_;
    for (auto& e : next) {
        if (e.id != id)
            continue;
        std::size_t n = e.ignore.size();
        if (n == 0)
            return std::optional<std::size_t>(0);
        e.ignore.clear();
        e.updated_at = stores::now_iso();
        TRY(commit(std::move(next)));
        return std::optional<std::size_t>(n);
    }
    return std::optional<std::size_t>{};
}

Result<bool> FsInputStore::unignore_file(std::string_view id, std::string_view pattern)
{
    auto next = entries_;
    for (auto& e : next) {
        if (e.id != id)
            continue;
        auto removed = std::erase_if(e.ignore, [&](const IgnoredFile& i) { return i.pattern == pattern; });
        if (removed == 0)
            return false;
        e.updated_at = stores::now_iso();
        TRY(commit(std::move(next)));
        return true;
    }
    return false;
}

Result<void> FsInputStore::record_events(const std::vector<FsEvent>& events)
{
    const auto now = stores::now_iso();
    auto next = entries_;
    bool changed = false;
    for (const auto& event : events) {
        auto found = std::find_if(next.begin(), next.end(), [&](const FsInputEntry& e) { return e.id == event.entry_id; });
        if (found == next.end())
            continue;
        found->last_event_at = now;
        found->last_event_kind = event.kind;
        found->last_event_path = event.path;
        changed = true;
    }
    if (!changed)
        return ok();
    return commit(std::move(next));
}

}  // namespace pelunox::fs_inputs
