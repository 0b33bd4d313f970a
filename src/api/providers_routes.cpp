#include "api/providers_routes.hpp"

#include <boost/asio/this_coro.hpp>

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "chat/model_probes.hpp"
#include "chat/staff_models.hpp"
#include "core/text/unicode.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::api::providers {

using models::Provider;

namespace {

constexpr std::string_view kNotFound = "Provider not found";
constexpr std::string_view kKeyLeftBehind = "the key was kept for the old address: enter it again for the new one";

Response provider_answer(const Provider& p) { return json_response(200, outward(p)); }

Response ok_answer() { return json_response(200, Json{{"ok", true}}); }

// A provider operation's outcome: the record, 404 for an unknown id, or 500
// when the providers file could not be written (the change is then not
// kept, so it must not be answered as done).
Response answer(const Result<std::optional<Provider>>& r)
{
    if (!r)
        return error_response(500, r.error().message());
    if (!*r)
        return error_response(404, kNotFound);
    return provider_answer(**r);
}

}  // namespace

Json outward(const Provider& p)
{
    Json j = p.to_json();
    j["api_key"] = "";
    j["api_key_set"] = !p.api_key.empty();
    j["tools_key"] = "";
    j["tools_key_set"] = !p.tools_key.empty();
    return j;
}

std::string default_model() { return "gpt-4o"; }
std::string default_provider() { return "openai"; }

asio::awaitable<Response> list_providers(ApiState state, Request&)
{
    Json out = Json::array();
    for (const auto& p : co_await chat::providers_with_effort_backfill(state))
        out.push_back(outward(p));
    co_return json_response(200, out);
}

Response get_provider(const ApiState& state, Request& req)
{
    auto p = state.app->providers().lock()->get_provider(req.param("pid"));
    if (!p)
        return error_response(404, kNotFound);
    return provider_answer(*p);
}

Response create_provider(const ApiState& state, Request& req)
{
    auto body = json_body<CreateProviderRequest>(req);
    if (!body)
        return std::move(body.error());
    auto store = state.app->providers().lock();
    // A form saved without a key (the key is never sent back to it) keeps
    // the key of the provider that the base URL names.
    std::string key = body->api_key;
    if (auto url = stores::providers::normalize_base_url(body->base_url); key.empty() && !url.empty())
        for (const auto& existing : store->list_providers())
            if (existing.base_url == url) {
                key = existing.api_key;
                break;
            }
    auto p = store->create_provider(body->name, body->base_url, key);
    if (!p)
        return error_response(500, p.error().message());
    return provider_answer(*p);
}

Response update_provider(const ApiState& state, Request& req)
{
    auto body = json_body<UpdateProviderRequest>(req);
    if (!body)
        return std::move(body.error());
    const bool new_key = body->api_key && !body->api_key->empty();
    auto store = state.app->providers().lock();
    auto before = store->get_provider(req.param("pid"));
    if (!before)
        return error_response(404, kNotFound);
    stores::ProviderPatch patch;
    if (body->name)
        patch.emplace_back("name", *body->name);
    // A stored key belongs to the address it was given for: a new address
    // without a new key would send it to a peer the user never named it
    // for, so it is dropped (the tools key too where it follows the address).
    bool moved = body->base_url && stores::providers::normalize_base_url(*body->base_url) != before->base_url;
    bool dropped = false;
    if (body->base_url)
        patch.emplace_back("base_url", *body->base_url);
    // An empty key keeps the stored one: answers never carry the key, so a
    // form saved unchanged sends it back empty.
    if (new_key) {
        patch.emplace_back("api_key", *body->api_key);
    } else if (moved && !before->api_key.empty()) {
        patch.emplace_back("api_key", "");
        dropped = true;
    }
    if (moved && unicode_blank(before->tools_base_url) && !before->tools_key.empty()) {
        patch.emplace_back("tools_key", "");
        dropped = true;
    }
    auto updated = store->update_provider(req.param("pid"), patch);
    if (!updated || !*updated || !dropped)
        return answer(updated);
    Json out = outward(**updated);
    out["notice"] = std::string(kKeyLeftBehind);
    return json_response(200, out);
}

Response delete_provider(const ApiState& state, Request& req)
{
    auto deleted = state.app->providers().lock()->delete_provider(req.param("pid"));
    if (!deleted)
        return error_response(500, deleted.error().message());
    chat::repoint_staff_models(*state.app);
    return ok_answer();
}

asio::awaitable<Response> add_model(ApiState state, Request& req)
{
    auto body = json_body<AddModelRequest>(req);
    if (!body)
        co_return std::move(body.error());
    co_return answer(co_await chat::add_model_and_probe(state, req.param("pid"), body->model_id, body->name));
}

asio::awaitable<Response> bulk_add_models(ApiState state, Request& req)
{
    auto body = json_body<BulkAddModelsRequest>(req);
    if (!body)
        co_return std::move(body.error());
    auto added = co_await chat::add_models_and_probe(state, req.param("pid"), body->model_ids);
    if (!added)
        co_return error_response(500, added.error().message());
    if (!*added)
        co_return error_response(404, kNotFound);
    Json out = Json::object();
    out["ok"] = true;
    out["added"] = **added;
    co_return json_response(200, out);
}

Response set_model_enabled(const ApiState& state, Request& req)
{
    auto body = json_body<SetModelEnabledRequest>(req);
    if (!body)
        return std::move(body.error());
    auto r = state.app->providers().lock()->set_model_enabled(req.param("pid"), req.param("model_id"), body->enabled);
    if (!body->enabled)
        chat::repoint_staff_models(*state.app);
    return answer(r);
}

Response remove_model(const ApiState& state, Request& req)
{
    auto r = state.app->providers().lock()->remove_model(req.param("pid"), req.param("model_id"));
    chat::repoint_staff_models(*state.app);
    return answer(r);
}

}  // namespace pelunox::api::providers
