#include "api/agents_routes.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "agents/authoring.hpp"
#include "agents/catalogue.hpp"
#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/record.hpp"
#include "app/app_state.hpp"
#include "platform/process.hpp"

namespace pelunox::api {

namespace {

namespace fs = std::filesystem;

// The body of a save. Every key present must be a string; "name" is required.
struct AgentSaveBody {
    std::string name;
    std::string title;
    std::string description;
    std::string mode;
    std::string body;
    static const RecordDesc<AgentSaveBody>& record();
};

}  // namespace

const RecordDesc<AgentSaveBody>& AgentSaveBody::record()
{
    using Self = AgentSaveBody;
    static const RecordDesc<AgentSaveBody> desc =
        describe<AgentSaveBody>("AgentSaveBody", required("name", &Self::name), defaulted("title", &Self::title),
                                defaulted("description", &Self::description), defaulted("mode", &Self::mode),
                                defaulted("body", &Self::body));
    return desc;
}

Json agent_catalogue(const ApiState& state)
{
    Json list = Json::array();
    const auto orders = state.app->registered.get_or_create<agents::StandingOrderSources>();
    for (const auto& a : agents::list(state.app->data_dir, *orders))
        list.push_back(a.to_json());
    return list;
}

namespace {

Json catalogue(const ApiState& state) { return agent_catalogue(state); }

}  // namespace

Result<void> open_folder(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path target = fs::canonical(dir, ec);
    if (ec)
        target = dir;
    platform::SpawnOptions o;
    o.program = "xdg-open";
    o.args = {target.string()};
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::Process::spawn(o);
    if (!child)
        return fail("failed to launch xdg-open: " + child.error().to_string());
    // Nobody waits for the file manager; a thread reaps the launcher.
    std::thread([p = std::move(*child)]() mutable { (void)p.reap(); }).detach();
    return ok();
}

Response list_agents(const ApiState& state, Request&)
{
    Json out = Json::object();
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response save_agent(const ApiState& state, Request& req)
{
    auto body = json_body<AgentSaveBody>(req);
    if (!body)
        return std::move(body.error());
    auto slug = agents::save_persona(
        state.app->data_dir, {body->name, body->title, body->description, body->mode, body->body});
    if (!slug)
        return failure_reply(slug.error());
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = *slug;
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response delete_agent(const ApiState& state, Request& req)
{
    if (auto r = agents::delete_persona(state.app->data_dir, req.param("name")); !r)
        return failure_reply(r.error());
    Json out = Json::object();
    out["ok"] = true;
    out["agents"] = catalogue(state);
    return json_response(200, out);
}

Response open_agents_folder(const ApiState& state, Request&)
{
    if (auto r = open_folder(agents::personas_dir(state.app->data_dir)); !r)
        return failure_reply(500, r.error().to_string());
    Json out = Json::object();
    out["ok"] = true;
    return json_response(200, out);
}

}  // namespace pelunox::api
