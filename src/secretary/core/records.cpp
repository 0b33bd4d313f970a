#include "secretary/core/records.hpp"

#include <iostream>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "models/mobile_number.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::json {

// The apps of a configuration, keyed by id. Written in key order; an id given
// twice refuses the configuration like any other key given twice.
bool read_value(const JsonNode& n, std::map<std::string, secretary::WebApp>& out, ReadContext& ctx)
{
    if (n.kind != JsonNode::Kind::Object)
        return ctx.fail("invalid type: " + detail::found_text(n) + ", expected a map", n.end);
    out.clear();
    for (const auto& [key, value] : n.members) {
        if (out.contains(key))
            return ctx.fail(fmt::format("duplicate field `{}`", key), value.end);
        ctx.push_key(key);
        secretary::WebApp app;
        if (!read_value(value, app, ctx))
            return false;
        ctx.pop();
        out.emplace(key, std::move(app));
    }
    return true;
}

}  // namespace pelunox::json

namespace pelunox::secretary {

// Found by argument-dependent lookup from the record writer.
Json write_value(const std::map<std::string, WebApp>& apps)
{
    Json o = Json::object();
    for (const auto& [key, app] : apps)
        o[key] = json::write_record(app);
    return o;
}

}  // namespace pelunox::secretary

#include "core/json/record_define.hpp"

namespace pelunox::secretary {

namespace config {
std::string default_thinking_mode() { return "balanced"; }
}  // namespace config

namespace webapp {
std::string default_user() { return "user"; }
std::string default_protected() { return "protected"; }
}  // namespace webapp

using namespace pelunox::json;

// `required` is also a member of WebAppArg, hence the qualified name.
RECORD(WebAppArg, json::required(F(name)), defaulted(F(description)), defaulted(F(required)))
RECORD(WebAppAction, required(F(name)), defaulted(F(title)), defaulted(F(description)), defaulted(F(goal)),
       defaulted(F(args)), defaulted(F(recipe)), optional_field(F(network)), defaulted(F(source)))
RECORD(WebAppInput, required(F(id)), defaulted(F(title)), defaulted(F(description)), defaulted(F(source)))
RECORD(WebApp, required(F(id)), defaulted(F(title)), defaulted(F(url)), defaulted(F(auth), webapp::default_protected()),
       defaulted(F(login_mode), webapp::default_user()), defaulted(F(usage)), defaulted(F(username)),
       defaulted(F(password_ref)), defaulted(F(status)), defaulted(F(pipeline)), defaulted(F(channel_id)),
       defaulted(F(error)), defaulted(F(updated_at)), defaulted(F(kind)), defaulted(F(summary)), defaulted(F(actions)),
       defaulted(F(inputs)), defaulted(F(manager_peer)), defaulted(F(manager_name)), defaulted(F(refresh_minutes)),
       defaulted(F(network_replay), true), defaulted(F(self_peer)), defaulted(F(skill_version)),
       defaulted(F(session_auth)), defaulted(F(pairing_code)), defaulted(F(pairing_expires)), defaulted(F(company_id)))
RECORD(SecretaryConfig, defaulted(F(company_id), std::string(models::default_company_id)),
       defaulted(F(enabled), true), defaulted(F(user_mobile)), defaulted(F(secretary_mobile)), defaulted(F(webapps)),
       defaulted(F(auto_join_groups), true), defaulted(F(always_connected), true), defaulted(F(workspace_dir)),
       defaulted(F(thinking_mode), config::default_thinking_mode()))

#undef RECORD
#undef F

namespace {

template <typename T>
Result<T> read_text(std::string_view text)
{
    auto read = json::read_json_record<T>(text);
    if (!read)
        return fail(read.error().to_string());
    return std::move(*read);
}

// One digit, ASCII or Arabic-Indic / Persian (two UTF-8 bytes), at `i`;
// its length in bytes, or 0.
std::size_t digit_at(std::string_view t, std::size_t i)
{
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= '0' && c <= '9')
        return 1;
    if (i + 1 < t.size()) {
        auto d = static_cast<unsigned char>(t[i + 1]);
        if ((c == 0xD9 && d >= 0xA0 && d <= 0xA9) || (c == 0xDB && d >= 0xB0 && d <= 0xB9))
            return 2;
    }
    return 0;
}

}  // namespace

WebApp WebApp::make(std::string id, std::string title, std::string url, std::string auth, std::string login_mode)
{
    WebApp app;
    app.id = std::move(id);
    app.title = std::move(title);
    app.url = std::move(url);
    app.auth = std::move(auth);
    app.login_mode = std::move(login_mode);
    return app;
}

std::string WebApp::normalize_usage(std::string_view usage) { return usage == "social" ? "social" : "work"; }

bool looks_like_phone(std::string_view text)
{
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (auto n = digit_at(text, i)) {
            ++digits;
            i += n;
            continue;
        }
        char c = text[i];
        if (c != ' ' && c != '+' && c != '-' && c != '(' && c != ')')
            return false;
        ++i;
    }
    return digits >= 8;
}

bool WebApp::manager_matches(const WebApp& app, std::string_view peer)
{
    auto m = unicode_trim(app.manager_peer);
    auto p = unicode_trim(peer);
    if (m.empty() || p.empty())
        return false;
    // Only two numbers are compared as numbers: a handle's digits ("bob7")
    // say nothing about who it is.
    if (looks_like_phone(m) && looks_like_phone(p))
        return models::normalize_mobile(m) == models::normalize_mobile(p);
    return m.size() == p.size() && ascii_lower(m) == ascii_lower(p);
}

Json WebApp::to_json() const { return json::write_record(*this); }
Result<WebApp> WebApp::from_json_text(std::string_view text) { return read_text<WebApp>(text); }

Json SecretaryConfig::to_json() const { return json::write_record(*this); }
std::string SecretaryConfig::to_file_text() const { return to_pretty_json(to_json()); }
Result<SecretaryConfig> SecretaryConfig::from_json_text(std::string_view text)
{
    return read_text<SecretaryConfig>(text);
}

WebAppProfile WebAppProfile::from(const WebApp& app)
{
    return WebAppProfile{app.id, app.title.empty() ? app.id : app.title, app.url, app.url};
}

namespace config {

Result<std::optional<SecretaryConfig>> read_config_file(const std::filesystem::path& path)
{
    auto text = TRY(stores::read_text_file(path));
    if (!text)
        return std::optional<SecretaryConfig>{};
    return std::optional<SecretaryConfig>(TRY(SecretaryConfig::from_json_text(*text)));
}

SecretaryConfig load_config(const std::filesystem::path& data_dir, std::string* problem)
{
    auto path = data_dir / "config" / "secretary.json";
    auto read = read_config_file(path);
    if (read)
        return read->value_or(SecretaryConfig{});
    std::string reason = read.error().to_string();
    stores::set_aside_corrupt(path, reason);
    if (problem)
        *problem = std::move(reason);
    return SecretaryConfig{};
}

void normalize_transient_states(SecretaryConfig& config)
{
    for (auto& [id, app] : config.webapps) {
        if (app.status == login_status::kLoggingIn || app.status == login_status::kAwaitingCode) {
            app.status = login_status::kNone;
            app.error = kLoginInterrupted;
            app.updated_at = stores::now_iso();
        }
        if (app.pipeline == pipeline_state::kAnalyzing || app.pipeline == pipeline_state::kTraining)
            app.pipeline = app.actions.empty() ? std::string() : std::string(pipeline_state::kReady);
    }
}

}  // namespace config

}  // namespace pelunox::secretary
