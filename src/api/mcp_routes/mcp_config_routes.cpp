#include "api/mcp_routes/mcp_config_routes.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "core/text/utf8.hpp"
#include "mcp/config.hpp"
#include "mcp/manager.hpp"
#include "stores/files.hpp"

namespace pelunox::api::mcp_routes {

namespace fs = std::filesystem;
using pelunox::mcp::McpServerConfig;

namespace {

// One change of the folder at a time, from reading it to the manager's
// reload, so two edits cannot interleave.
std::mutex& folder_lock()
{
    static std::mutex mu;
    return mu;
}

fs::path config_dir(const ApiState& state) { return state.app->data_dir / "config" / "ai" / "mcp"; }

// Why a name cannot be the stem of its file, or nothing.
std::optional<std::string> bad_name(const std::string& name)
{
    if (name.empty())
        return "a server needs a name";
    if (name == "." || name == ".." || name.starts_with('.'))
        return fmt::format("'{}' cannot name a file (it may not begin with a dot)", name);
    if (name.size() > 200)
        return "the name is longer than 200 bytes";
    if (!utf8_well_formed(name))
        return "the name is not valid UTF-8";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return fmt::format("'{}' cannot name a file (no separators or control characters)", utf8_lossy(name));
    if (name.ends_with(".disabled") || name.ends_with(".toml"))
        return fmt::format("'{}' cannot name a file (it may not end in .toml or .disabled)", name);
    return std::nullopt;
}

Response refusal(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return json_response(status, out);
}

// The body as a configuration; the response to give instead when it is not one.
Extracted<McpServerConfig> read_body(const Request& req)
{
    const std::string* ct = req.headers.find("content-type");
    if (!ct || !is_json_content_type(*ct))
        return tl::unexpected(text_response(415, "Expected request with `Content-Type: application/json`"));
    if (req.body_too_large)
        return tl::unexpected(text_response(413, "Failed to buffer the request body: length limit exceeded"));
    auto json = parse_json(req.body);
    if (!json)
        return tl::unexpected(
            text_response(400, "Failed to parse the request body as JSON: " + json.error().message()));
    auto wrong = [](std::string what) {
        return tl::unexpected(
            text_response(422, "Failed to deserialize the JSON body into the target type: " + what));
    };
    if (!json->is_object())
        return wrong("expected an object");
    const Json& b = *json;
    McpServerConfig c;
    auto text = [&](const Json& from, const char* key, std::optional<std::string>& into) -> bool {
        auto it = from.find(key);
        if (it == from.end() || it->is_null())
            return true;
        if (!it->is_string())
            return false;
        into = it->get<std::string>();
        return true;
    };
    std::optional<std::string> name, type;
    if (!text(b, "name", name))
        return wrong("name: expected a string");
    if (!text(b, "type", type))
        return wrong("type: expected a string");
    if (!text(b, "command", c.command))
        return wrong("command: expected a string");
    if (!text(b, "url", c.url))
        return wrong("url: expected a string");
    c.name = name.value_or("");
    c.type = type.value_or("stdio");
    if (b.contains("args") && !b["args"].is_null()) {
        if (!b["args"].is_array())
            return wrong("args: expected an array of strings");
        for (const auto& a : b["args"]) {
            if (!a.is_string())
                return wrong("args: expected an array of strings");
            c.args.push_back(a.get<std::string>());
        }
    }
    if (b.contains("env") && !b["env"].is_null()) {
        if (!b["env"].is_object())
            return wrong("env: expected an object of strings");
        for (const auto& [k, v] : b["env"].items()) {
            if (!v.is_string())
                return wrong("env." + k + ": expected a string");
            c.env[k] = v.get<std::string>();
        }
    }
    if (b.contains("oauth") && !b["oauth"].is_null()) {
        const Json& o = b["oauth"];
        if (!o.is_object())
            return wrong("oauth: expected an object");
        for (auto [key, field] : {std::pair{"client_id", &c.oauth.client_id},
                                  std::pair{"client_secret", &c.oauth.client_secret},
                                  std::pair{"token_endpoint_auth_method", &c.oauth.token_endpoint_auth_method},
                                  std::pair{"client_metadata_url", &c.oauth.client_metadata_url}})
            if (!text(o, key, *field))
                return wrong(std::string("oauth.") + key + ": expected a string");
    }
    for (const auto& s : std::vector<std::string>{c.name, c.type, c.command.value_or(""), c.url.value_or("")})
        if (!utf8_well_formed(s))
            return wrong("a text is not valid UTF-8");
    return c;
}

Json describe(const McpServerConfig& c)
{
    Json out = Json::object();
    out["name"] = c.name;
    out["type"] = c.type;
    out["command"] = c.command ? Json(*c.command) : Json(nullptr);
    out["args"] = c.args;
    // Env values are where a server's tokens go: answered empty, with the
    // names that hold a value, as provider keys are.
    Json env = Json::object();
    Json env_set = Json::array();
    for (const auto& [k, v] : c.env) {
        env[k] = "";
        if (!v.empty())
            env_set.push_back(k);
    }
    out["env"] = std::move(env);
    out["env_set"] = std::move(env_set);
    out["url"] = c.url ? Json(*c.url) : Json(nullptr);
    Json oauth = Json::object();
    oauth["client_id"] = c.oauth.client_id ? Json(*c.oauth.client_id) : Json(nullptr);
    oauth["token_endpoint_auth_method"] =
        c.oauth.token_endpoint_auth_method ? Json(*c.oauth.token_endpoint_auth_method) : Json(nullptr);
    oauth["client_metadata_url"] = c.oauth.client_metadata_url ? Json(*c.oauth.client_metadata_url) : Json(nullptr);
    oauth["has_client_secret"] = c.oauth.client_secret.has_value();
    out["oauth"] = std::move(oauth);
    return out;
}

// The file that holds the server (the last one in file-name order, as the
// manager keeps it), with its configuration.
std::optional<std::pair<fs::path, McpServerConfig>> find_file(const fs::path& dir, const std::string& name)
{
    std::optional<std::pair<fs::path, McpServerConfig>> found;
    for (auto& f : pelunox::mcp::list_server_config_files(dir))
        if (f.config && f.config->name == name)
            found = std::pair{f.path, *f.config};
    return found;
}

Json outcome(const ApiState& state, const std::string& name)
{
    Json out = Json::object();
    out["ok"] = true;
    out["server"] = name;
    out["status"] = state.app->mcp->server_status(name).display();
    return out;
}

}  // namespace

Response list_mcp_configs(const ApiState& state, Request&)
{
    Json configs = Json::array();
    for (auto& f : pelunox::mcp::list_server_config_files(config_dir(state))) {
        Json item = f.config ? describe(*f.config) : Json::object();
        item["file"] = utf8_lossy(f.path.filename().string());
        if (!f.config)
            item["error"] = f.config.error().message();
        configs.push_back(std::move(item));
    }
    return json_response(200, Json{{"configs", std::move(configs)}});
}

asio::awaitable<Response> add_mcp_config(ApiState state, Request& req)
{
    auto body = read_body(req);
    if (!body)
        co_return std::move(body.error());
    if (auto why = bad_name(body->name))
        co_return refusal(400, *why);
    const fs::path dir = config_dir(state);
    {
        std::lock_guard lock(folder_lock());
        if (find_file(dir, body->name))
            co_return refusal(409, fmt::format("MCP server '{}' already exists", body->name));
        auto text = pelunox::mcp::server_config_toml(*body);
        if (!text)
            co_return refusal(500, "cannot protect the configuration's secrets: " + text.error().message());
        auto created = stores::create_new_text(dir / (body->name + ".toml"), *text);
        if (!created)
            co_return refusal(500, "cannot write the configuration: " + created.error().message());
        if (!*created)
            co_return refusal(409, fmt::format("MCP server '{}' already exists", body->name));
        state.app->mcp->reload_configs();
    }
    (void)co_await state.app->mcp->connect_named(body->name);
    co_return json_response(200, outcome(state, body->name));
}

asio::awaitable<Response> edit_mcp_config(ApiState state, Request& req)
{
    const std::string name = req.param("server");
    auto body = read_body(req);
    if (!body)
        co_return std::move(body.error());
    if (body->name.empty())
        body->name = name;
    if (body->name != name)
        co_return refusal(400, "a server's name is the name of its file: add a new server to rename it");
    if (auto why = bad_name(name))
        co_return refusal(400, *why);
    const fs::path dir = config_dir(state);
    {
        std::lock_guard lock(folder_lock());
        auto existing = find_file(dir, name);
        if (!existing)
            co_return refusal(404, "Unknown MCP server: " + name);
        if (!body->oauth.client_secret)
            body->oauth.client_secret = existing->second.oauth.client_secret;
        // A value sent back empty, as the listing gives it, keeps the stored one.
        for (auto& [k, v] : body->env)
            if (v.empty())
                if (auto kept = existing->second.env.find(k); kept != existing->second.env.end())
                    v = kept->second;
        auto text = pelunox::mcp::server_config_toml(*body);
        if (!text)
            co_return refusal(500, "cannot protect the configuration's secrets: " + text.error().message());
        auto written = stores::atomic_write_text(existing->first, *text);
        if (!written)
            co_return refusal(500, "cannot write the configuration: " + written.error().message());
        state.app->mcp->reload_configs();
    }
    (void)co_await state.app->mcp->connect_named(name);
    co_return json_response(200, outcome(state, name));
}

Response remove_mcp_config(const ApiState& state, Request& req)
{
    const std::string name = req.param("server");
    std::lock_guard lock(folder_lock());
    auto existing = find_file(config_dir(state), name);
    if (!existing)
        return refusal(404, "Unknown MCP server: " + name);
    std::error_code ec;
    fs::remove(existing->first, ec);
    if (ec)
        return refusal(500, "cannot remove the configuration: " + ec.message());
    state.app->mcp->disconnect(name);
    state.app->mcp->reload_configs();
    Json out = Json::object();
    out["ok"] = true;
    out["server"] = name;
    out["status"] = "removed";
    return json_response(200, out);
}

}  // namespace pelunox::api::mcp_routes
