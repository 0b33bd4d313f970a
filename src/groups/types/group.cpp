/*
 * Converts the room record and its hooks between JSON and structs, and answers lookups on a loaded
 * room. Reading runs through small helpers that treat a missing key as an empty collection and a
 * wrong type as an error, and the first error ends the whole load. Writing emits the collections
 * in the shapes those helpers accept, so a stored room can be read back. Lookups and sorting work
 * on the loaded vectors and change nothing.
 */
#include "groups/types/group.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

namespace pelunox::groups {

namespace {

// A missing key gives an empty list, but a present null is not an array and fails. One item that
// is not a string fails the whole list; nothing is skipped.
Result<std::vector<std::string>> read_names(const Json& obj, std::string_view key)
{
    std::vector<std::string> out;
    auto it = obj.find(key);
    if (it == obj.end())
        return out;
    if (!it->is_array())
        return fail(fmt::format("`{}` must be an array of strings", key));
    for (const auto& item : *it) {
        if (!item.is_string())
            return fail(fmt::format("`{}` must be an array of strings", key));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<GroupHook>> read_hooks(const Json& obj, std::string_view key)
{
    std::vector<GroupHook> out;
    auto it = obj.find(key);
    if (it == obj.end())
        return out;
    if (!it->is_array())
        return fail(fmt::format("`{}` must be an array", key));
    for (const auto& item : *it) {
        auto hook = GroupHook::from_json(item);
        // Adds the key to the hook's own error, so the message tells whether "triggers" or
        // "interactions" held the bad entry.
        if (!hook)
            return fail(std::move(hook.error()).with_context(std::string(key)));
        out.push_back(std::move(*hook));
    }
    return out;
}

Result<std::map<std::string, std::int32_t>> read_priorities(const Json& obj)
{
    std::map<std::string, std::int32_t> out;
    auto it = obj.find("member_priorities");
    if (it == obj.end())
        return out;
    if (!it->is_object())
        return fail(std::string("`member_priorities` must be an object"));
    // The reader is set on the inner object, so each member name serves as a field name and a
    // value that cannot be read as a 32-bit integer fails the load.
    FieldReader r(*it);
    for (auto m = it->begin(); m != it->end(); ++m)
        out[m.key()] = TRY(r.get<std::int32_t>(m.key()));
    return out;
}

Json hooks_json(const std::vector<GroupHook>& hooks)
{
    // Starts as an array so that a room without hooks is written as [] and not as null, which
    // read_hooks would refuse.
    Json out = Json::array();
    for (const auto& h : hooks)
        out.push_back(h.to_json());
    return out;
}

}  // namespace

// Only "id" and "kind" are required. The config is taken over as it stands, with no check of its
// shape.
Result<GroupHook> GroupHook::from_json(const Json& v)
{
    FieldReader r(v);
    GroupHook h;
    h.id = TRY(r.get<std::string>("id"));
    h.kind = TRY(r.get<std::string>("kind"));
    h.label = TRY(r.get_or<std::string>("label", ""));
    if (v.contains("config"))
        h.config = v["config"];
    h.enabled = TRY(r.get_or<bool>("enabled", true));
    return h;
}

Json GroupHook::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["label"] = label;
    j["config"] = config;
    j["enabled"] = enabled;
    return j;
}

// Only "id" and "title" are required; the fallbacks for the other keys repeat the defaults of the
// struct and have to be changed together with them.
Result<Group> Group::from_json(const Json& v)
{
    FieldReader r(v);
    Group g;
    g.id = TRY(r.get<std::string>("id"));
    g.title = TRY(r.get<std::string>("title"));
    g.company_id = TRY(r.get_or<std::string>("company_id", "default"));
    g.proposition = TRY(r.get_or<std::string>("proposition", ""));
    g.workspace = TRY(r.get_or<std::string>("workspace", ""));
    g.members = TRY(read_names(v, "members"));
    g.member_priorities = TRY(read_priorities(v));
    g.triggers = TRY(read_hooks(v, "triggers"));
    g.interactions = TRY(read_hooks(v, "interactions"));
    g.auto_output = TRY(r.get_or<bool>("auto_output", false));
    g.enabled = TRY(r.get_or<bool>("enabled", true));
    g.created_at = TRY(r.get_or<std::string>("created_at", ""));
    g.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    return g;
}

Json Group::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["company_id"] = company_id;
    j["proposition"] = proposition;
    j["workspace"] = workspace;
    j["members"] = members;
    // Starts as an object for the same reason as the hook arrays: without priorities it is written
    // as {}, which read_priorities accepts.
    Json prios = Json::object();
    for (const auto& [name, p] : member_priorities)
        prios[name] = p;
    j["member_priorities"] = std::move(prios);
    j["triggers"] = hooks_json(triggers);
    j["interactions"] = hooks_json(interactions);
    j["auto_output"] = auto_output;
    j["enabled"] = enabled;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

// The pointer leads into the room's own vector: it ends with the room and with any change that
// moves the elements. With duplicate ids the first one wins.
const GroupTrigger* Group::find_trigger(std::string_view want) const
{
    for (const auto& t : triggers)
        if (t.id == want)
            return &t;
    return nullptr;
}

const GroupInteraction* Group::find_interaction(std::string_view want) const
{
    for (const auto& i : interactions)
        if (i.id == want)
            return &i;
    return nullptr;
}

std::int32_t Group::member_priority(std::string_view member) const
{
    // The map compares plain std::string keys, so the view has to be copied into one for the
    // lookup.
    auto it = member_priorities.find(std::string(member));
    return it == member_priorities.end() ? 0 : it->second;
}

// Sorts positions rather than names. With members a, b, c and priorities a = 5, c = -1, b counts
// as 0 and the result is c, b, a. The stable sort is what keeps members of equal priority in
// stored order.
std::vector<std::string> Group::sorted_members() const
{
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return member_priority(members[a]) < member_priority(members[b]);
    });
    std::vector<std::string> out;
    out.reserve(order.size());
    for (size_t i : order)
        out.push_back(members[i]);
    return out;
}

}  // namespace pelunox::groups
