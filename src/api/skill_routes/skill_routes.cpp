#include "api/skill_routes/skill_routes.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "api/extract.hpp"
#include "api/helpers.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "api/skill_routes/skill_llm.hpp"
#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "llm/endpoint.hpp"
#include "skills/setup_agent.hpp"
#include "skills/skill.hpp"
#include "skills/skill_manager.hpp"
#include "skills/skill_servers.hpp"
#include "stores/files.hpp"

namespace pelunox::api::skill_routes {

namespace fs = std::filesystem;
using pelunox::skills::SkillManager;

namespace {

// The request company's catalogue, rescanned.
SkillManager catalogue_of(const ApiState& state, const Request& req)
{
    SkillManager m = state.app->skills_for_company(request_company(state, req.headers));
    m.reload();
    return m;
}

std::string not_found(const std::string& name) { return "Skill '" + name + "' not found"; }

Json ok_named(const std::string& name)
{
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = name;
    return out;
}

bool has_display()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The field declarations of config.json; none when it is missing or broken.
Json declared_fields(const fs::path& skill_dir)
{
    auto text = pelunox::skills::read_skill_file(skill_dir, "config.json");
    if (!text)
        return Json::array();
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object())
        return Json::array();
    auto it = parsed->find("fields");
    return it != parsed->end() && it->is_array() ? *it : Json::array();
}

}  // namespace

Response list_skills(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    SkillManager m = state.app->skills_for_company(company);
    m.reload();
    Json out = Json::object();
    out["skills"] = m.list_json();
    out["folder"] = utf8_lossy(m.dir().string());
    out["company"] = company;
    return json_response(200, out);
}

Response open_skills_folder(const ApiState& state, Request& req)
{
    SkillManager m = state.app->skills_for_company(request_company(state, req.headers));
    std::error_code ec;
    fs::create_directories(m.dir(), ec);
    // Without a display the file manager cannot show anything: say so at
    // once rather than start a launcher that fails out of sight.
    if (!has_display())
        return failure_reply(500, "failed to launch xdg-open: no display to show the folder on");
    if (auto r = pelunox::skills::open_folder(m.dir()); !r)
        return failure_reply(500, r.error().message());
    Json out = Json::object();
    out["ok"] = true;
    return json_response(200, out);
}

// Whether a skill of that name was set aside by an earlier uninstall: a
// folder ending in ".disabled" whose SKILL.md names it.
bool set_aside_earlier(const SkillManager& m, const std::string& name)
{
    std::error_code ec;
    for (fs::directory_iterator it(m.dir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".disabled")
            continue;
        if (auto skill = pelunox::skills::parse_skill(it->path()); skill && skill->name == name)
            return true;
    }
    return false;
}

Response uninstall_skill(const ApiState& state, Request& req)
{
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    auto skill = m.get(name);
    if (!skill && set_aside_earlier(m, name))
        return failure_reply(200, "Skill '" + name + "' is already uninstalled.");
    if (!skill)
        return failure_reply(200, not_found(name));
    pelunox::skills::stop_server(m, name);
    fs::path aside = skill->dir;
    aside.replace_extension("disabled");
    std::error_code ec;
    // A folder of that name already set aside is never replaced.
    if (fs::exists(aside, ec) || (fs::rename(skill->dir, aside, ec), ec)) {
        m.reload();
        return failure_reply(500, "Could not set the skill folder aside: " +
                                (ec ? ec.message() : utf8_lossy(aside.string()) + " already exists"));
    }
    m.reload();
    events::emit_global(state.app->events, "skill.removed", Json{{"skill", name}});
    return json_response(200, ok_named(name));
}

asio::awaitable<Response> start_skill(ApiState state, Request& req)
{
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    auto started = co_await pelunox::skills::ensure_server(m, name);
    if (!started)
        co_return failure_reply(200, started.error().message());
    if (!*started)
        co_return failure_reply(200, "Skill '" + name + "' has no server");
    events::emit_global(state.app->events, "skill.server.started", Json{{"skill", name}, {"url", **started}});
    Json out = ok_named(name);
    out["url"] = **started;
    co_return json_response(200, out);
}

Response stop_skill(const ApiState& state, Request& req)
{
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    pelunox::skills::stop_server(m, name);
    events::emit_global(state.app->events, "skill.server.stopped", Json{{"skill", name}});
    return json_response(200, ok_named(name));
}

Response skill_config_get(const ApiState& state, Request& req)
{
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    auto skill = m.get(name);
    if (!skill)
        return failure_reply(404, not_found(name));
    Json schema = Json{{"fields", Json::array()}};
    std::error_code ec;
    if (fs::is_regular_file(skill->dir / "config.json", ec))
        if (auto text = pelunox::skills::read_skill_file(skill->dir, "config.json"))
            if (auto parsed = parse_json(*text))
                schema = std::move(*parsed);
    Json out = ok_named(name);
    out["schema"] = std::move(schema);
    out["values"] = skill->config_values();
    return json_response(200, out);
}

Response skill_config_save(const ApiState& state, Request& req)
{
    auto body = json_body<SkillConfigSaveRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    auto skill = m.get(name);
    if (!skill)
        return failure_reply(404, not_found(name));
    const Json fields = declared_fields(skill->dir);
    if (!body->values.is_object())
        return failure_reply(400, "values must be an object");
    Json stored = Json::object();
    for (const auto& field : fields) {
        if (!field.is_object())
            continue;
        auto key = field.find("key");
        if (key == field.end() || !key->is_string())
            continue;
        auto sent = body->values.find(key->get<std::string>());
        if (sent == body->values.end())
            continue;
        stored[key->get<std::string>()] = coerce_config_value(field, *sent);
    }
    if (auto w = stores::atomic_write_text(skill->dir / "config.values.json", to_pretty_json(stored)); !w)
        return failure_reply(500, "Could not save config: " + w.error().message());
    Json out = ok_named(name);
    out["values"] = std::move(stored);
    return json_response(200, out);
}

asio::awaitable<Response> install_skill(ApiState state, Request& req)
{
    auto body = json_body<InstallSkillRequest>(req);
    if (!body)
        co_return std::move(body.error());
    const std::string name = req.param("name");
    SkillManager m = catalogue_of(state, req);
    // The body's key and base URL go only with the body's own model.
    llm::LlmConfig config = skill_llm_config(
        state, SkillModelChoice{body->model_id, body->provider, std::nullopt, body->api_key, body->api_base});
    // The setup outlives the request: it reports only while the application
    // lives, and does not keep it alive.
    std::weak_ptr<app::AppState> weak = state.app;
    auto emit = [weak](std::string_view type, Json payload) {
        if (auto app = weak.lock())
            events::emit_global(app->events, type, std::move(payload));
    };
    auto ex = co_await asio::this_coro::executor;
    auto started = pelunox::skills::install_skill(m, name, llm::resolve_endpoint(config), emit, ex,
                                                  {.trees = state.app->child_trees});
    if (!started)
        co_return failure_reply(400, started.error().message());
    co_return json_response(200, ok_named(name));
}

}  // namespace pelunox::api::skill_routes
