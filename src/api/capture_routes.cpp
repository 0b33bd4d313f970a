#include "api/capture_routes.hpp"

#include <algorithm>

#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "stores/provider_store.hpp"
#include "stream_capture/stream_capture.hpp"

namespace pelunox::api::settings {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool credential_member(std::string_view name)
{
    for (std::string_view k : {"api_key", "tools_key", "apikey", "authorization", "x-api-key", "password"})
        if (iequals(name, k))
            return true;
    return false;
}

void scrub(std::string& text, const std::vector<std::string>& keys)
{
    for (const auto& key : keys) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kRedacted.size()))
            text.replace(at, key.size(), kRedacted);
    }
}

Json ok_answer() { return Json{{"ok", true}}; }

// The keys of the configured providers that are long enough to be told
// apart from ordinary text.
std::vector<std::string> stored_keys(app::AppState& app)
{
    std::vector<std::string> keys;
    for (const auto& p : app.providers().lock()->list_providers())
        for (const std::string* k : {&p.api_key, &p.tools_key})
            if (k->size() >= 8)
                keys.push_back(*k);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return keys;
}

}  // namespace

Json redact_secrets(const Json& value, const std::vector<std::string>& keys)
{
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        scrub(text, keys);
        return text;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value)
            out.push_back(redact_secrets(v, keys));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, v] : value.items()) {
            std::string clean_name = name;
            scrub(clean_name, keys);
            if (credential_member(name) && v.is_string() && !v.get_ref<const std::string&>().empty())
                out[clean_name] = kRedacted;
            else
                out[clean_name] = redact_secrets(v, keys);
        }
        return out;
    }
    return value;
}

Response debug_stream_get(const ApiState& state, Request&)
{
    Response r;
    r.status = 200;
    r.headers.set("Content-Type", "application/jsonl");
    r.headers.set("Content-Disposition", "attachment; filename=\"pelunox-stream.jsonl\"");
    r.body = stream_capture::read_all(state.app->data_dir);
    return r;
}

Response debug_stream_post(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    state.app->stream_capture->init(state.app->data_dir);
    state.app->stream_capture->append_frontend(redact_secrets(*body, stored_keys(*state.app)));
    return json_response(200, ok_answer());
}

Response debug_stream_clear(const ApiState& state, Request&)
{
    stream_capture::clear(state.app->data_dir);
    return json_response(200, ok_answer());
}

Response debug_stream_stats(const ApiState& state, Request&)
{
    return json_response(200, stream_capture::stats(state.app->data_dir));
}

}  // namespace pelunox::api::settings
