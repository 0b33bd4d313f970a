#include "api/staff_routes.hpp"

#include <memory>

#include <fmt/format.h>

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "api/staff_catalogue.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "staff/staff_store.hpp"
#include "stores/files.hpp"

namespace pelunox::api::staff_routes {

namespace {

constexpr std::string_view kSecretary = "secretary";

Response staff_refusal(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return json_response(status, out);
}

std::string missing(const std::string& name) { return fmt::format("staff '{}' not found", name); }

// A member file as UTF-8 text; empty when it cannot be read.
std::string member_text(const std::filesystem::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text || !utf8_well_formed(**text))
        return {};
    return std::move(**text);
}

staff::StaffWriteRequest write_request(StaffWriteBody body)
{
    staff::StaffWriteRequest r;
    r.name = std::move(body.name);
    r.title = std::move(body.title);
    r.company = std::move(body.company);
    r.model = std::move(body.model);
    r.skills = std::move(body.skills);
    if (body.assignments) {
        r.assignments.emplace();
        for (auto& a : *body.assignments)
            r.assignments->push_back({std::move(a.workspace), std::move(a.task), std::move(a.channels), a.enabled});
    }
    r.enabled = body.enabled;
    r.guard_scope = std::move(body.guard_scope);
    r.confirm_on = std::move(body.confirm_on);
    r.persona = std::move(body.persona);
    r.brief = std::move(body.brief);
    return r;
}

// A company named in the body, resolved against the company store (unknown:
// "default"); blank stays blank.
std::string body_company(const ApiState& state, const std::string& company)
{
    if (unicode_blank(company))
        return company;
    return state.app->companies().lock()->resolve(company);
}

// The write answers carry the agent catalogue (see staff_catalogue.hpp)
// with each entry's "persona" null, the text being referred to by the
// entry's "file" (GET /api/agents serves it whole, GET /api/staff/{name} a
// member's). With every member's persona inline, read again for each
// answer, each write grew slower and larger with the staff: half a megabyte
// and 66 ms at nine hundred members. The catalogue is kept as answer text
// between answers, and an answer sends its parts from where they are
// (Response::body_rest) rather than a copy of them.

// A write answer: `out` with "agents" as its last member.
Response with_agents(const Json& out, CatalogueText agents)
{
    static const auto kEnd = std::make_shared<const std::string>("]}");
    Response r = json_response(200, out);
    r.body.pop_back();
    r.body += r.body.size() > 1 ? ",\"agents\":[" : "\"agents\":[";
    r.body_rest.reserve(agents.parts.size() + 2);
    r.body_rest.push_back(std::move(agents.builtins));
    for (auto& part : agents.parts)
        r.body_rest.push_back(std::move(part));
    r.body_rest.push_back(kEnd);
    return r;
}

// The JSON value of a body that may hold anything; null when it is no JSON.
Json any_body(const Request& req)
{
    auto v = parse_json(req.body);
    return v ? std::move(*v) : Json(nullptr);
}

}  // namespace

Response list_staff(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    Json list = Json::array();
    for (const auto& s : state.app->staff().lock()->list_for(company))
        list.push_back(s.to_json());
    return json_response(200, Json{{"staff", std::move(list)}});
}

Response create_staff(const ApiState& state, Request& req)
{
    auto body = json_body<StaffWriteBody>(req);
    if (!body)
        return std::move(body.error());
    staff::StaffWriteRequest request = write_request(std::move(*body));
    request.company = unicode_blank(request.company) ? request_company(state, req.headers)
                                                     : body_company(state, request.company);
    Json out = Json::object();
    auto catalogue = staff_catalogue(state);
    {
        auto store = state.app->staff().lock();
        catalogue->follow(*store);
        auto made = store->create(request);
        if (!made)
            return staff_refusal(400, made.error().message());
        out["ok"] = true;
        out["staff"] = made->to_json();
    }
    // The catalogue is taken after the staff lock is let go, so that one
    // answer does not hold up the next write.
    return with_agents(out, catalogue->answer());
}

Response get_staff(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    Json out = Json::object();
    out["staff"] = member->to_json();
    out["persona"] = member_text(member->persona_path());
    out["brief"] = member_text(member->brief_path());
    return json_response(200, out);
}

Response update_staff(const ApiState& state, Request& req)
{
    auto body = json_body<StaffWriteBody>(req);
    if (!body)
        return std::move(body.error());
    staff::StaffWriteRequest request = write_request(std::move(*body));
    request.company = body_company(state, request.company);
    Json out = Json::object();
    auto catalogue = staff_catalogue(state);
    {
        auto store = state.app->staff().lock();
        catalogue->follow(*store);
        auto changed = store->update(req.param("name"), request);
        if (!changed)
            return staff_refusal(400, changed.error().message());
        out["ok"] = true;
        out["staff"] = changed->to_json();
    }
    return with_agents(out, catalogue->answer());
}

Response delete_staff(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    if (name == kSecretary)
        return staff_refusal(400, "the Secretary is a permanent staff member and cannot be deleted");
    Json out = Json::object();
    auto catalogue = staff_catalogue(state);
    {
        auto store = state.app->staff().lock();
        catalogue->follow(*store);
        auto removed = store->remove(name);
        if (!removed)
            return staff_refusal(400, removed.error().message());
        out["ok"] = true;
    }
    return with_agents(out, catalogue->answer());
}

Response set_staff_enabled(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    Json body = any_body(req);
    bool enabled = true;
    if (body.is_object())
        if (auto it = body.find("enabled"); it != body.end() && it->is_boolean())
            enabled = it->get<bool>();
    if (name == kSecretary && !enabled)
        return staff_refusal(400, "the Secretary is a permanent staff member \u2014 use the Enable Secretary switch "
                                  "in Settings \u2192 Secretary to turn it off");
    auto changed = state.app->staff().lock()->set_enabled(name, enabled);
    if (!changed)
        return staff_refusal(400, changed.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["staff"] = changed->to_json();
    return json_response(200, out);
}

Response get_staff_brief(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    Json out = Json::object();
    out["name"] = name;
    out["brief"] = member_text(member->brief_path());
    return json_response(200, out);
}

Response update_staff_brief(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    Json body = any_body(req);
    std::string text;
    if (body.is_object())
        if (auto it = body.find("brief"); it != body.end() && it->is_string())
            text = it->get<std::string>();
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    // brief_path stays inside the member folder whatever the manifest says.
    auto written = stores::atomic_write_text(member->brief_path(), text);
    if (!written)
        return staff_refusal(500, "cannot write brief: " + written.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = name;
    out["brief"] = std::move(text);
    return json_response(200, out);
}

}  // namespace pelunox::api::staff_routes
