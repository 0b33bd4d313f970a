/*
 * Converts workspace records and per-workspace settings to JSON and back. Reading fills a local
 * record member by member, and the first member that fails ends it with an error, so a half-read
 * record is never returned. Writing puts out every member, whatever its value.
 */
#include "stores/workspace_records.hpp"

#include <fmt/format.h>

#include "models/company_ids.hpp"

namespace pelunox::stores {

namespace {

// Null stands for "not set", which keeps an override of false or 0 distinct from no override at
// all.
template <typename T>
Json nullable(const std::optional<T>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<Workspace> Workspace::from_json(const Json& v)
{
    FieldReader r(v);
    Workspace w;
    w.id = TRY(r.get<std::string>("id"));
    w.name = TRY(r.get<std::string>("name"));
    w.path = TRY(r.get<std::string>("path"));
    w.created_at = TRY(r.get<std::string>("created_at"));
    w.updated_at = TRY(r.get<std::string>("updated_at"));
    // Records without these two members still load, as an ordinary workspace of the default
    // company.
    w.builtin = TRY(r.get_or<bool>("builtin", false));
    w.company_id = TRY(r.get_or<std::string>("company_id", std::string(models::default_company_id)));
    return w;
}

Json Workspace::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["path"] = path;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["builtin"] = builtin;
    j["company_id"] = company_id;
    return j;
}

Result<WorkspaceSettings> WorkspaceSettings::from_json(const Json& v)
{
    FieldReader r(v);
    WorkspaceSettings s;
    if (!v.is_object())
        return fail("expected an object, found " + std::string(json_type_name(v)));
    // A missing list leaves disabled_skills empty. One bad element refuses the whole record: ["a",
    // 3] gives an error, not a list holding just "a".
    if (r.has("disabled_skills")) {
        Json list = TRY(r.get<Json>("disabled_skills"));
        if (!list.is_array())
            return fail(fmt::format("member `disabled_skills` must be an array, found {}", json_type_name(list)));
        for (const auto& e : list) {
            if (!e.is_string())
                return fail(fmt::format("member `disabled_skills` must hold strings, found {}", json_type_name(e)));
            s.disabled_skills.push_back(e.get<std::string>());
        }
    }
    s.retro_enabled = TRY(r.get_opt<bool>("retro_enabled"));
    s.retro_min_turns = TRY(r.get_opt<uint32_t>("retro_min_turns"));
    s.retro_cooldown_secs = TRY(r.get_opt<uint64_t>("retro_cooldown_secs"));
    return s;
}

Json WorkspaceSettings::to_json() const
{
    Json j = Json::object();
    j["disabled_skills"] = disabled_skills;
    j["retro_enabled"] = nullable(retro_enabled);
    j["retro_min_turns"] = nullable(retro_min_turns);
    j["retro_cooldown_secs"] = nullable(retro_cooldown_secs);
    return j;
}

}  // namespace pelunox::stores
