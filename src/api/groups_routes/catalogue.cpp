#include "api/groups_routes/catalogue.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "api/extract.hpp"
#include "api/groups_routes/answers.hpp"
#include "api/helpers.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "stores/ids.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/system_workflows.hpp"

namespace pelunox::api::groups_routes {

namespace {

groups::GroupHook hook_of(const std::string& id, const std::string& kind, const std::string& label,
                          const Json& config, bool enabled)
{
    return groups::GroupHook{id, kind, label, config, enabled};
}

template <typename Body>
std::vector<groups::GroupHook> hooks_of(const std::vector<Body>& list)
{
    std::vector<groups::GroupHook> out;
    for (const auto& h : list)
        out.push_back(hook_of(h.id, h.kind, h.label, h.config, h.enabled));
    return out;
}

std::map<std::string, std::int32_t> priorities_of(const ObjectOf<std::int32_t>& given)
{
    std::map<std::string, std::int32_t> out;
    for (const auto& [name, p] : given.entries)
        out[name] = p;
    return out;
}

// The room's members, priorities and hooks from the body.
void apply_body(groups::Group& group, const GroupPayload& body)
{
    auto parsed = parse_group_members(body.members, priorities_of(body.member_priorities));
    group.proposition = body.proposition;
    group.workspace = body.workspace;
    group.members = std::move(parsed.members);
    group.member_priorities = std::move(parsed.priorities);
    group.triggers = hooks_of(body.triggers);
    group.interactions = hooks_of(body.interactions);
    group.auto_output = body.auto_output;
    group.enabled = body.enabled;
}

// The Secretary joins the room when its company's Secretary joins rooms by
// itself, with the priority 0 unless one was given.
void secretary_auto_join(const ApiState& state, groups::Group& group)
{
    constexpr std::string_view kSecretary = "secretary";
    if (!secretary::manager_of(*state.app)->load_for(group.company_id).auto_join_groups)
        return;
    if (std::find(group.members.begin(), group.members.end(), kSecretary) != group.members.end())
        return;
    group.members.emplace_back(kSecretary);
    group.member_priorities.try_emplace(std::string(kSecretary), 0);
}

// After a room was written: the derived workflows, the event, the answer.
Response group_changed(const ApiState& state, const groups::Group& group)
{
    workflow_engine::system::sync_all(*state.app);
    events::emit_global(state.app->events, "group.updated", Json{{"group", group.to_json()}});
    Json out = Json::object();
    out["ok"] = true;
    out["group"] = group.to_json();
    return json_response(200, out);
}

Response save_failure(const Error& e) { return store_failure(e, {"cannot serialize group", "invalid group id"}); }

}  // namespace

ParsedMembers parse_group_members(const std::vector<Json>& elements, std::map<std::string, std::int32_t> priorities)
{
    ParsedMembers out;
    std::vector<std::string> names;
    for (const Json& e : elements) {
        if (e.is_string()) {
            if (!e.get_ref<const std::string&>().empty())
                names.push_back(e.get<std::string>());
            continue;
        }
        if (!e.is_object())
            continue;
        auto name = e.find("name");
        if (name == e.end() || !name->is_string())
            continue;
        std::optional<std::int64_t> p;
        if (auto pr = e.find("priority"); pr != e.end()) {
            if (pr->is_number_integer() && !pr->is_number_unsigned())
                p = pr->get<std::int64_t>();
            else if (pr->is_number_unsigned() &&
                     pr->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                p = static_cast<std::int64_t>(pr->get<std::uint64_t>());
        }
        const std::string n = name->get<std::string>();
        // The low 32 bits of the given integer.
        auto low32 = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
        if (p)
            priorities[n] = low32(*p);
        else
            priorities.try_emplace(n, 0);
        names.push_back(n);
    }
    std::set<std::string> seen;
    for (auto& n : names)
        if (seen.insert(n).second)
            out.members.push_back(std::move(n));
    out.priorities = std::move(priorities);
    return out;
}

std::string resolve_group_company(const ApiState& state, const Headers& headers, const std::string& workspace_id,
                                  const std::string& company_id)
{
    if (!workspace_id.empty()) {
        auto ws = state.app->workspaces().lock()->get_workspace(workspace_id);
        if (ws)
            return models::workspace_company(ws->company_id);
    }
    if (!unicode_blank(company_id))
        return state.app->companies().lock()->resolve(company_id);
    return request_company(state, headers);
}

Response list_groups(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    Json list = Json::array();
    for (const auto& g : state.app->groups().lock()->list_for(company))
        list.push_back(g.to_json());
    return json_response(200, Json{{"groups", std::move(list)}});
}

Response get_group(const ApiState& state, Request& req)
{
    auto group = state.app->groups().lock()->get(req.param("gid"));
    if (!group)
        return group_not_found();
    return json_response(200, Json{{"group", group->to_json()}});
}

Response create_group(const ApiState& state, Request& req)
{
    auto body = json_body<GroupPayload>(req);
    if (!body)
        return std::move(body.error());
    groups::Group group;
    group.id = body->id.empty() ? stores::new_id() : sanitize_id(body->id);
    const std::string now = stores::now_iso();
    group.company_id = resolve_group_company(state, req.headers, body->workspace, body->company_id);
    group.title = body->title.empty() ? group.id : body->title;
    apply_body(group, *body);
    secretary_auto_join(state, group);
    group.created_at = now;
    group.updated_at = now;
    if (auto saved = state.app->groups().lock()->save(group); !saved)
        return save_failure(saved.error());
    return group_changed(state, group);
}

Response update_group(const ApiState& state, Request& req)
{
    auto body = json_body<GroupPayload>(req);
    if (!body)
        return std::move(body.error());
    groups::Group group;
    {
        auto store = state.app->groups().lock();
        auto found = store->get(req.param("gid"));
        if (!found)
            return group_not_found();
        group = std::move(*found);
        if (!body->title.empty())
            group.title = body->title;
        if (!unicode_blank(body->company_id))
            group.company_id = state.app->companies().lock()->resolve(body->company_id);
        apply_body(group, *body);
        if (unicode_blank(group.company_id))
            group.company_id = std::string(models::default_company_id);
        secretary_auto_join(state, group);
        group.updated_at = stores::now_iso();
        if (auto saved = store->save(group); !saved)
            return save_failure(saved.error());
    }
    return group_changed(state, group);
}

Response delete_group(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    {
        auto store = state.app->groups().lock();
        if (!store->get(gid))
            return group_not_found();
        store->remove(gid);
    }
    workflow_engine::system::sync_all(*state.app);
    events::emit_global(state.app->events, "group.updated", Json{{"removed", gid}});
    return json_response(200, Json{{"ok", true}});
}

Response set_group_enabled(const ApiState& state, Request& req)
{
    auto body = json_body<SetGroupEnabledRequest>(req);
    if (!body)
        return std::move(body.error());
    groups::Group group;
    {
        auto store = state.app->groups().lock();
        auto found = store->get(req.param("gid"));
        if (!found)
            return group_not_found();
        group = std::move(*found);
        group.enabled = body->enabled;
        group.updated_at = stores::now_iso();
        if (auto saved = store->save(group); !saved)
            return save_failure(saved.error());
    }
    return group_changed(state, group);
}

Response list_group_messages(const ApiState& state, Request& req)
{
    Json list = Json::array();
    {
        auto store = state.app->groups().lock();
        const std::string& gid = req.param("gid");
        if (!store->get(gid))
            return group_not_found();
        for (const auto& m : store->list_messages(gid))
            list.push_back(m.to_json());
    }
    return json_response(200, Json{{"messages", std::move(list)}});
}

Response post_group_message(const ApiState& state, Request& req)
{
    auto body = json_body<PostGroupMessageRequest>(req);
    if (!body)
        return std::move(body.error());
    if (unicode_blank(body->content))
        return failure_reply(400, "message is empty");
    const std::string& gid = req.param("gid");
    // Ids that cannot name a room are refused as a missing room before the
    // store is asked, whatever the store would say of them.
    if (!groups::is_group_id(gid))
        return failure_reply(400, "group '" + gid + "' not found");
    auto posted = groups::run::post_message(state, gid, "admin", "admin", body->content, Json::object());
    if (!posted)
        return failure_reply(400, posted.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["message"] = posted->to_json();
    return json_response(200, out);
}

Response clear_group_messages(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    if (!state.app->groups().lock()->get(gid))
        return group_not_found();
    if (auto cleared = state.app->groups().lock()->clear_messages(gid); !cleared)
        return failure_reply(500, cleared.error().message());
    Json payload{{"group_id", gid}};
    events::emit(state.app->events, "group:" + gid, "group.messages.cleared", payload);
    events::emit_global(state.app->events, "group.messages.cleared", payload);
    return json_response(200, Json{{"ok", true}});
}

}  // namespace pelunox::api::groups_routes
