#include "companies/company_store.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::companies {

namespace fs = std::filesystem;

namespace {

using Map = std::map<std::string, Company>;

const std::string name_error = "company name is required (max 64 characters)";

std::string not_found(std::string_view id) { return fmt::format("company '{}' not found", id); }

Result<std::string> checked_name(std::string_view name)
{
    auto t = unicode_trim(name);
    if (t.empty() || utf8_char_count(t) > 64)
        return fail(name_error);
    return std::string(t);
}

// Under the file's lock: re-reads the file, applies `change` and writes when
// it reports a change (stores::update_json_map_if).
Result<void> update(const fs::path& data_dir, Map& memory,
                    const std::function<Result<bool>(Map&)>& change)
{
    return stores::update_json_map_if<Company>(companies_path(data_dir), memory, change);
}

}  // namespace

Result<Company> Company::from_json(const Json& v)
{
    FieldReader r(v);
    Company c;
    c.id = TRY(r.get<std::string>("id"));
    c.name = TRY(r.get_or<std::string>("name", std::string(models::default_company_name)));
    c.created_at = TRY(r.get_or<std::string>("created_at", ""));
    c.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    return c;
}

Json Company::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

fs::path companies_path(const fs::path& data_dir) { return data_dir / "config" / "companies.json"; }

Result<void> save(const fs::path& data_dir, const Map& map)
{
    return stores::save_json_map(companies_path(data_dir), map);
}

CompanyStore::CompanyStore(fs::path data_dir) : data_dir_(std::move(data_dir))
{
    if (auto r = stores::create_private_dir(data_dir_ / "config"); !r)
        log::linef("companies", "{}", r.error().to_string());
    map_ = stores::load_json_map<Company>(companies_path(data_dir_));
    if (map_.contains(std::string(models::default_company_id)))
        return;
    auto added = update(data_dir_, map_, [](Map& map) -> Result<bool> {
        if (map.contains(std::string(models::default_company_id)))
            return false;
        std::string now = stores::now_iso();
        map[std::string(models::default_company_id)] = Company{std::string(models::default_company_id),
                                                       std::string(models::default_company_name), now, now};
        return true;
    });
    if (!added) {
        log::linef("companies", "cannot save the default company: {}", added.error().to_string());
        // The store still knows the default company, as every caller expects.
        std::string now = stores::now_iso();
        map_.try_emplace(std::string(models::default_company_id), Company{std::string(models::default_company_id),
                                                                  std::string(models::default_company_name),
                                                                  now, now});
    }
}

std::optional<Company> CompanyStore::get(std::string_view id) const
{
    auto it = map_.find(std::string(id));
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

std::vector<Company> CompanyStore::list() const
{
    std::vector<Company> out;
    out.reserve(map_.size());
    for (const auto& [id, c] : map_)
        out.push_back(c);
    std::stable_sort(out.begin(), out.end(),
                     [](const Company& a, const Company& b) { return a.created_at < b.created_at; });
    return out;
}

Result<Company> CompanyStore::create(std::string_view name)
{
    std::string trimmed = TRY(checked_name(name));
    Company made;
    TRY(update(data_dir_, map_, [&](Map& map) -> Result<bool> {
        std::string now = stores::now_iso();
        std::string id = stores::new_id();
        while (map.contains(id))
            id = stores::new_id();
        made = Company{id, trimmed, now, now};
        map[id] = made;
        return true;
    }));
    return made;
}

Result<Company> CompanyStore::rename(std::string_view id, std::string_view name)
{
    std::string trimmed = TRY(checked_name(name));
    Company changed;
    TRY(update(data_dir_, map_, [&](Map& map) -> Result<bool> {
        auto it = map.find(std::string(id));
        if (it == map.end())
            return fail(not_found(id));
        it->second.name = trimmed;
        it->second.updated_at = stores::now_iso();
        changed = it->second;
        return true;
    }));
    return changed;
}

Result<void> CompanyStore::remove(std::string_view id, size_t workspace_count)
{
    if (id == models::default_company_id)
        return fail("the default company cannot be deleted");
    return update(data_dir_, map_, [&](Map& map) -> Result<bool> {
        auto it = map.find(std::string(id));
        if (it == map.end())
            return fail(not_found(id));
        if (workspace_count > 0)
            return fail(fmt::format("company still owns {} workspace(s) — move or delete them first",
                                    workspace_count));
        map.erase(it);
        return true;
    });
}

std::string CompanyStore::resolve(std::string_view text) const
{
    std::string id = models::normalize_company_id(text);
    if (map_.contains(id))
        return id;
    return std::string(models::default_company_id);
}

std::string active_company(const CompanyStore& store, std::optional<std::string_view> explicit_id,
                           std::string_view fallback)
{
    if (explicit_id && !unicode_trim(*explicit_id).empty())
        return store.resolve(*explicit_id);
    return store.resolve(fallback);
}

}  // namespace pelunox::companies
