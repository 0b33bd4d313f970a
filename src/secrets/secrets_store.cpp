#include "secrets/secrets_store.hpp"

#include <functional>

#include "core/log.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"

namespace pelunox::secrets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ref_prefix = "secret:";

// Protects every value that has no protected text yet.
Result<void> seal(std::map<std::string, StoredSecret>& map)
{
    for (auto& [name, s] : map) {
        if (!s.stored.empty() || !s.value)
            continue;
        auto p = protect::protect(*s.value);
        if (!p)
            return fail(std::move(p.error()).with_context("protecting secret \"" + name + "\""));
        s.stored = std::move(*p);
    }
    return ok();
}

// Under the file's lock: re-reads the file (keeping `memory` when it is
// missing or was set aside), applies `change`, protects and writes. `memory`
// becomes the written map; on failure it stays as it was.
Result<void> update(const fs::path& path, std::map<std::string, StoredSecret>& memory,
                    const std::function<void(std::map<std::string, StoredSecret>&)>& change)
{
    auto lock = TRY(stores::FileLock::acquire(path));
    auto current = TRY(stores::reread_json_map(path, memory));
    change(current);
    TRY(seal(current));
    TRY(stores::save_json_map(path, current));
    memory = std::move(current);
    return ok();
}

}  // namespace

Result<StoredSecret> StoredSecret::from_json(const Json& v)
{
    if (!v.is_string())
        return fail("expected a string, found " + std::string(json_type_name(v)));
    const auto& text = v.get_ref<const std::string&>();
    auto opened = protect::unprotect(text);
    StoredSecret s;
    switch (opened.kind) {
    case protect::Kind::plain:
        s.value = std::move(opened.value);
        break;
    case protect::Kind::readable:
        s.value = std::move(opened.value);
        s.stored = text;
        break;
    case protect::Kind::unreadable:
        s.stored = text;
        s.reason = std::move(opened.reason);
        break;
    }
    return s;
}

Json StoredSecret::to_json() const
{
    // Only protected texts reach the file: seal() runs before every write.
    return Json(stored);
}

fs::path secrets_path(const fs::path& data_dir) { return data_dir / "config" / "secrets.json"; }

FileSecrets FileSecrets::load(const fs::path& data_dir)
{
    FileSecrets store(secrets_path(data_dir));
    store.map_ = stores::load_json_map<StoredSecret>(store.path_);
    for (const auto& [name, s] : store.map_)
        if (!s.value)
            log::linef("secrets", "secret \"{}\" cannot be unprotected ({}); it is kept as stored",
                       name, s.reason);
    return store;
}

std::optional<std::string> FileSecrets::get(std::string_view name) const
{
    auto it = map_.find(std::string(name));
    if (it == map_.end())
        return std::nullopt;
    return it->second.value;
}

Result<void> FileSecrets::set(std::string_view name, std::string value)
{
    return update(path_, map_, [&](std::map<std::string, StoredSecret>& map) {
        StoredSecret s;
        s.value = std::move(value);
        map.insert_or_assign(std::string(name), std::move(s));
    });
}

Result<void> FileSecrets::save()
{
    return update(path_, map_, [](std::map<std::string, StoredSecret>&) {});
}

std::vector<std::string> FileSecrets::keys() const
{
    std::vector<std::string> out;
    out.reserve(map_.size());
    for (const auto& [name, s] : map_)
        out.push_back(name);
    return out;
}

Json snapshot(const FileSecrets& store)
{
    Json keys = Json::array();
    for (auto& k : store.keys())
        keys.push_back(std::move(k));
    Json out = Json::object();
    out["keys"] = std::move(keys);
    return out;
}

bool is_secret_name(std::string_view key)
{
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string_view k(lower);
    return k.ends_with("password") || k.ends_with("token") || k.ends_with("secret") || k.ends_with("api_key") ||
           k.ends_with("apikey");
}

bool is_secret_ref(std::string_view text) { return text.starts_with(ref_prefix); }

std::optional<std::string> resolve_ref(const SecretsStore& store, std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.starts_with(ref_prefix))
        return store.get(text.substr(ref_prefix.size()));
    return std::string(text);
}

}  // namespace pelunox::secrets
