#include "api/guard_routes.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/extract.hpp"
#include "guard/guard.hpp"
#include "http/reach.hpp"
#include "stores/files.hpp"

namespace pelunox::api::guard_routes {

namespace fs = std::filesystem;

namespace {

// One replacement at a time: restoring masked secrets reads the old file.
std::mutex g_write_mu;

// The rule list "secrets" of the document, where the guard reads it: inside
// "guard" when the file has that key, else at the top level.
Json* secret_rules(Json& doc)
{
    Json* root = &doc;
    if (auto it = doc.find("guard"); it != doc.end())
        root = &*it;
    if (!root->is_object())
        return nullptr;
    auto it = root->find("secrets");
    if (it == root->end() || !it->is_array())
        return nullptr;
    return &*it;
}

bool is_literal(const Json& rule)
{
    if (!rule.is_object())
        return false;
    auto lit = rule.find("literal");
    auto pat = rule.find("pattern");
    return lit != rule.end() && lit->is_boolean() && lit->get<bool>() && pat != rule.end() && pat->is_string() &&
           !pat->get<std::string>().empty();
}

std::string rule_name(const Json& rule)
{
    auto it = rule.find("name");
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Replaces every literal secret by «redacted»; whether any was there.
bool mask_literals(Json& doc)
{
    Json* rules = secret_rules(doc);
    if (!rules)
        return false;
    bool masked = false;
    for (auto& rule : *rules) {
        if (is_literal(rule)) {
            rule["pattern"] = guard::kRedacted;
            masked = true;
        }
    }
    return masked;
}

// Puts back the values of literal secrets sent as «redacted», taken from the
// old file's literal rules of the same name in their order. Fails for a
// masked rule the old file cannot explain.
Result<bool> restore_literals(Json& doc, const std::optional<std::string>& old_text)
{
    Json* rules = secret_rules(doc);
    if (!rules)
        return false;
    std::map<std::string, std::deque<std::string>> old_values;
    if (old_text) {
        if (auto old = parse_json(*old_text); old && old->is_object()) {
            if (Json* old_rules = secret_rules(*old)) {
                for (const auto& rule : *old_rules)
                    if (is_literal(rule))
                        old_values[rule_name(rule)].push_back(rule.at("pattern").get<std::string>());
            }
        }
    }
    bool restored = false;
    for (auto& rule : *rules) {
        if (!is_literal(rule) || rule["pattern"].get<std::string>() != guard::kRedacted)
            continue;
        auto& values = old_values[rule_name(rule)];
        if (values.empty())
            return fail("the literal secret \"" + rule_name(rule) +
                        "\" is shown masked and has no value in the current file; give its value");
        rule["pattern"] = values.front();
        values.pop_front();
        restored = true;
    }
    return restored;
}

// The guard's reason without the JSON parser's quote of the text it last
// read: that may be part of a secret value.
std::string without_quote(std::string message)
{
    if (auto at = message.find("; last read: "); at != std::string::npos)
        message.erase(at);
    return message;
}

Response refused(std::string message)
{
    return error_response(400, "guard.json was not saved: " + without_quote(std::move(message)));
}

// Sets one setting of guard.json, the rest of the file kept as it is; the
// answer when it cannot be saved. The caller holds g_write_mu.
std::optional<Response> set_policy_setting(std::string_view key, Json value)
{
    const fs::path path = guard::policy_path();
    auto old_text = stores::read_text_file(path);
    if (!old_text)
        return error_response(500, old_text.error().message());
    Json doc = Json::object();
    if (*old_text) {
        auto old = parse_json(**old_text);
        if (!old || !old->is_object())
            return refused("the policy file is not a JSON object; fix it on this page first");
        doc = std::move(*old);
    }
    doc[std::string(key)] = std::move(value);
    if (auto written = stores::atomic_write_text(path, to_pretty_json(doc)); !written)
        return error_response(500, "guard.json was not saved: " + written.error().message());
    return std::nullopt;
}

}  // namespace

Response get_guard(const ApiState&, Request&)
{
    const fs::path path = guard::policy_path();
    auto text = stores::read_text_file(path);
    if (!text)
        return error_response(500, text.error().message());
    Json out = Json::object();
    out["path"] = path.string();
    out["exists"] = text->has_value();
    out[http::kPrivateNetworkSetting] = guard::allow_private_network_in(path);
    out["model_environment"] = guard::model_environment_in(path);
    out["text"] = nullptr;
    out["problem"] = nullptr;
    if (!*text) {
        out["text"] = "";
        return json_response(200, out);
    }
    auto doc = parse_json(**text);
    if (doc && doc->is_object())
        out["text"] = mask_literals(*doc) ? to_pretty_json(*doc) : **text;
    if (auto compiled = guard::Guard::compile_from_json(**text, guard::here()); !compiled)
        out["problem"] = without_quote(compiled.error().message());
    return json_response(200, out);
}

Response put_guard(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (!body->is_object())
        return refused("the policy must be a JSON object");

    std::lock_guard lock(g_write_mu);
    const fs::path path = guard::policy_path();
    std::string text = req.body;
    auto old_text = stores::read_text_file(path);
    auto restored = restore_literals(*body, old_text ? *old_text : std::nullopt);
    if (!restored)
        return refused(restored.error().message());
    if (*restored)
        text = to_pretty_json(*body);

    std::vector<std::string> notes;
    if (auto compiled = guard::Guard::compile_from_json(text, guard::here(), &notes); !compiled)
        return refused(compiled.error().message());
    if (auto written = stores::atomic_write_text(path, text); !written)
        return error_response(500, "guard.json was not saved: " + written.error().message());

    // The new rules hold from the next act on, as they would after a start;
    // placeholders handed out under the old rules keep their values.
    auto fresh = guard::Guard::load();
    if (auto old = state.guard.load())
        fresh = fresh.sharing_vault_of(*old);
    state.guard.replace(std::make_shared<const guard::Guard>(std::move(fresh)));
    http::allow_private_addresses(guard::allow_private_network_in(path));

    Json out = Json::object();
    out["ok"] = true;
    out["notes"] = notes;
    return json_response(200, out);
}

Response put_private_network(const ApiState&, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    auto allowed = body->is_object() ? body->find("allowed") : body->end();
    if (!body->is_object() || allowed == body->end() || !allowed->is_boolean())
        return error_response(400, "give \"allowed\": true or false");

    std::lock_guard lock(g_write_mu);
    if (auto failed = set_policy_setting(http::kPrivateNetworkSetting, allowed->get<bool>()))
        return std::move(*failed);
    http::allow_private_addresses(allowed->get<bool>());
    Json out = Json::object();
    out[http::kPrivateNetworkSetting] = allowed->get<bool>();
    return json_response(200, out);
}

Response put_model_environment(const ApiState&, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    auto names = body->is_object() ? body->find("names") : body->end();
    if (!body->is_object() || names == body->end() || !names->is_array())
        return error_response(400, "give \"names\": a list of variable names");
    std::vector<std::string> kept;
    for (const auto& n : *names) {
        if (!n.is_string())
            return error_response(400, "give \"names\": a list of variable names");
        std::string name = n.get<std::string>();
        if (auto problem = guard::model_environment_problem(name))
            return error_response(400, "not saved: " + *problem);
        if (std::find(kept.begin(), kept.end(), name) == kept.end())
            kept.push_back(std::move(name));
    }

    std::lock_guard lock(g_write_mu);
    if (auto failed = set_policy_setting("model_environment", kept))
        return std::move(*failed);
    Json out = Json::object();
    out["model_environment"] = kept;
    return json_response(200, out);
}

}  // namespace pelunox::api::guard_routes
