#include "api/plugins/plugins_routes.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "api/extract.hpp"
#include "api/plugins/answers.hpp"
#include "api/plugins/forward.hpp"
#include "api/plugins/page_token.hpp"
#include "app/app_state.hpp"
#include "core/log_file.hpp"
#include "core/path_within.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"

namespace pelunox::api::plugins {

namespace fs = std::filesystem;
using pelunox::plugins::PluginManager;

namespace {

constexpr std::string_view kNoSource = "source is required (URL, archive path or plugin folder)";

// Action endpoints tell failure through "ok", always with status 200.
Response action_failure(std::string_view message) { return failure_reply(200, message); }

std::shared_ptr<PluginManager> manager(const ApiState& state) { return state.app->plugins->get(); }

constexpr std::string_view kNoHost = "plugin host unavailable";

std::string_view strip_leading_slashes(std::string_view s)
{
    while (!s.empty() && s.front() == '/')
        s.remove_prefix(1);
    return s;
}

// The raw alias as the fallback and the alias proxy compare it: trimmed,
// without its leading slashes.
std::string alias_key(const std::string& raw) { return std::string(strip_leading_slashes(ascii_trim(raw))); }

std::vector<std::string> decoded_segments(std::string_view raw_path, bool& bad)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t slash = raw_path.find('/', start);
        auto piece = raw_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto decoded = percent_decode_utf8(piece);
        if (!decoded) {
            bad = true;
            return {};
        }
        out.push_back(std::move(*decoded));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// A file path of the files route that could leave the plugin folder.
bool refused_file_path(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return true;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg == ".." || seg.find('\\') != std::string_view::npos || seg.find(':') != std::string_view::npos)
            return true;
        if (slash == std::string_view::npos)
            return false;
        start = slash + 1;
    }
}

std::string_view file_content_type(std::string_view file_name)
{
    auto dot = file_name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
    if (ext == "js" || ext == "mjs")
        return "text/javascript; charset=utf-8";
    if (ext == "css")
        return "text/css; charset=utf-8";
    if (ext == "html")
        return "text/html; charset=utf-8";
    if (ext == "json")
        return "application/json";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "png")
        return "image/png";
    if (ext == "md" || ext == "txt" || ext == "toml")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

Response plugins_list(const ApiState& state, Request&)
{
    auto m = manager(state);
    return json_response(200, m ? m->list_json() : Json{{"plugins", Json::array()}});
}

asio::awaitable<Response> plugins_install(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    std::string source;
    if (body->is_object())
        if (auto it = body->find("source"); it != body->end() && it->is_string())
            source = std::string(ascii_trim(it->get<std::string>()));
    if (source.empty())
        co_return action_failure(kNoSource);
    auto m = manager(state);
    if (!m)
        co_return action_failure(kNoHost);
    auto name = co_await m->install(source);
    if (!name)
        co_return action_failure(name.error().message());
    co_return ok_answer({{"name", *name}});
}

Response plugins_nodes(const ApiState& state, Request&)
{
    Json nodes = Json::array();
    if (auto m = manager(state))
        for (const auto& entry : m->list())
            for (const auto& node : entry->nodes) {
                Json item = Json::object();
                item["plugin"] = entry->manifest.name;
                item["kind"] = node.kind;
                item["title"] = node.title;
                item["category"] = node.category;
                item["icon"] = node.icon;
                item["fields"] = node.fields;
                item["defaults"] = node.defaults;
                item["routes"] = node.routes;
                nodes.push_back(std::move(item));
            }
    return json_response(200, Json{{"nodes", std::move(nodes)}});
}

asio::awaitable<Response> plugins_setup(const ApiState& state, Request& req)
{
    auto m = manager(state);
    if (!m)
        co_return action_failure(kNoHost);
    auto log = co_await m->setup_locked(req.param("name"));
    if (!log)
        co_return action_failure(log.error().message());
    co_return ok_answer({{"log", *log}});
}

asio::awaitable<Response> plugins_start(const ApiState& state, Request& req)
{
    auto m = manager(state);
    if (!m)
        co_return action_failure(kNoHost);
    auto url = co_await m->ensure_started(req.param("name"));
    if (!url)
        co_return action_failure(url.error().message());
    co_return ok_answer({{"url", *url}});
}

Response plugins_stop(const ApiState& state, Request& req)
{
    if (auto m = manager(state))
        m->stop(req.param("name"));
    return ok_answer();
}

Response plugins_set_enabled(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    bool enabled = false;
    if (body->is_object())
        if (auto it = body->find("enabled"); it != body->end() && it->is_boolean())
            enabled = it->get<bool>();
    auto m = manager(state);
    if (!m)
        return action_failure(kNoHost);
    if (auto r = m->set_enabled(req.param("name"), enabled); !r)
        return action_failure(r.error().message());
    return ok_answer({{"enabled", enabled}});
}

Response plugins_uninstall(const ApiState& state, Request& req)
{
    auto m = manager(state);
    if (!m)
        return action_failure(kNoHost);
    if (auto r = m->uninstall(req.param("name")); !r)
        return action_failure(r.error().message());
    return ok_answer();
}

Response plugins_file(const ApiState& state, Request& req)
{
    auto m = manager(state);
    auto entry = m ? m->get(req.param("name")) : nullptr;
    if (!entry)
        return failure_reply(404, "plugin not found");
    const std::string& path = req.param("path");
    if (refused_file_path(path))
        return failure_reply(400, "bad path");
    // Served only when the file, links followed, still lies in the folder.
    std::error_code ec;
    fs::path folder = fs::canonical(entry->manifest.dir, ec);
    if (ec)
        return failure_reply(404, "not found");
    fs::path file = fs::canonical(folder / fs::path(path), ec);
    if (ec || !path_is_under(folder, file) || !fs::is_regular_file(file, ec))
        return failure_reply(404, "not found");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return failure_reply(404, "not found");
    Response resp;
    const std::string type(file_content_type(fs::path(path).filename().string()));
    resp.headers.set("content-type", type);
    // Whoever opens it, however: a sandbox of its own, never the manager's
    // origin (see page_token.hpp).
    resp.headers.set("content-security-policy", "sandbox allow-scripts allow-forms allow-popups allow-modals");
    // The token goes into a page opened as a page (a frame, a window), never
    // into one read by a script, which sends its Origin.
    if (type.starts_with("text/html") && !req.headers.find("origin"))
        bytes = with_page_script(std::move(bytes), entry->manifest.name);
    resp.body = std::move(bytes);
    return resp;
}

asio::awaitable<Response> plugins_proxy(const ApiState& state, Request& req)
{
    auto m = manager(state);
    if (!m)
        co_return failure_reply(503, kNoHost);
    // The rest of the still-encoded path after "/api/plugins/{name}/api/",
    // decoded segment by segment so an encoded "/" stays inside its segment.
    std::string_view rest = req.path;
    for (int i = 0; i < 4 && !rest.empty(); ++i) {
        auto slash = rest.find('/', 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    bool bad = false;
    auto segments = decoded_segments(strip_leading_slashes(rest), bad);
    if (bad)
        co_return failure_reply(400, "bad path");
    co_return co_await forward_segments_to_plugin(m, req.param("name"), std::move(segments), req);
}

asio::awaitable<Response> plugin_alias_proxy(std::shared_ptr<PluginManager> m, std::string name, Request& req,
                                             bool below_alias)
{
    if (!m)
        co_return failure_reply(503, kNoHost);
    auto entry = m->get(name);
    if (!entry)
        co_return failure_reply(404, "plugin not found");
    std::string_view path = strip_leading_slashes(req.path);
    if (!below_alias) {
        std::string alias = alias_key(entry->manifest.api_alias);
        if (!alias.empty() && path.starts_with(alias))
            path = strip_leading_slashes(path.substr(alias.size()));
    }
    bool bad = false;
    auto segments = path.empty() ? std::vector<std::string>{} : decoded_segments(path, bad);
    if (bad)
        co_return failure_reply(400, "bad path");
    co_return co_await forward_segments_to_plugin(m, std::move(name), std::move(segments), req);
}

asio::awaitable<Response> plugin_alias_fallback(const ApiState& state, Request& req)
{
    auto m = manager(state);
    std::string_view path = strip_leading_slashes(req.path);
    auto slash = path.find('/');
    if (!m || slash == std::string_view::npos || path.substr(0, slash) != "api")
        co_return empty_response(404);
    auto rest = path.substr(slash + 1);
    std::string candidate = "api/" + std::string(rest.substr(0, rest.find('/')));
    for (const auto& entry : m->list())
        if (alias_key(entry->manifest.api_alias) == candidate)
            co_return co_await plugin_alias_proxy(m, entry->manifest.name, req, false);
    co_return empty_response(404);
}

void mount_plugin_aliases(Router& router, const ApiState& state)
{
    if (auto m = manager(state)) {
        std::set<std::string> mounted;
        for (const auto& entry : m->list()) {
            std::string alias = pelunox::plugins::normalize_alias(entry->manifest.api_alias);
            if (alias.empty())
                continue;
            const std::string& name = entry->manifest.name;
            if (mounted.contains(alias)) {
                log::warn("plugins", fmt::format("api_alias '{}' claimed by both '{}' and an earlier plugin — only the "
                                                 "first is mounted",
                                                 alias, name));
                continue;
            }
            // The route sees the whole path; the handler takes the alias off.
            size_t prefix = alias.size();
            AsyncHandler h = [slot = state.app->plugins, name, prefix](Request& req) -> asio::awaitable<Response> {
                req.path = req.path.substr(std::min(prefix, req.path.size()));
                co_return co_await plugin_alias_proxy(slot->get(), name, req, true);
            };
            auto added = alias == "/" ? Result<void>(fail("an alias of \"/\" cannot be nested"))
                                      : router.add(RouteMethod::Any, alias + "/{*path}", h,
                                                   RouteOptions{.body_limit = kPluginBodyLimit});
            if (!added) {
                log::warn("plugins", fmt::format("api_alias '{}' of '{}' not mounted: {}", alias, name,
                                                 added.error().to_string()));
                continue;
            }
            mounted.insert(alias);
        }
    }
    router.set_fallback(AsyncHandler([state](Request& req) { return plugin_alias_fallback(state, req); }));
}

Handler api_then_ui(Handler api_fallback, Handler ui)
{
    return AsyncHandler([api_fallback, ui](Request& req) -> asio::awaitable<Response> {
        if (req.path.starts_with("/api/"))
            co_return co_await api_fallback(req);
        co_return co_await ui(req);
    });
}

}  // namespace pelunox::api::plugins
