/*
 * Answers the model endpoints, either from a fixed table turned into JSON or by asking a stored
 * provider's endpoint for its list. Both discovery coroutines go through `list_provider_models`,
 * which looks the provider up, fetches its models and gives back the two together or a ready error
 * response, so a handler only passes a failure on. The auto variant then ranks the list, has the
 * kept models adopted and answers with those.
 */
#include "api/models_routes.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "chat/model_listing.hpp"
#include "chat/model_probes.hpp"
#include "core/json/json_member.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::api::providers {

using models::Model;
using models::Provider;

namespace {

constexpr std::string_view kNotFound = "Provider not found";

// The array is created up front, so a provider that lists nothing gives `"models": []` and not
// null.
Json discovery_answer(const std::string& provider_id, const std::vector<Model>& list)
{
    Json models = Json::array();
    for (const auto& m : list)
        models.push_back(m.to_json());
    Json out = Json::object();
    out["provider_id"] = provider_id;
    out["models"] = std::move(models);
    return out;
}

// The provider read under the store's lock, or the 404 answer.
Extracted<Provider> stored_provider(const ApiState& state, const std::string& pid)
{
    // The temporary from `lock()` ends with this statement, so the store is not held locked during
    // the network fetch that follows in the caller.
    auto p = state.app->providers().lock()->get_provider(pid);
    if (!p)
        return tl::unexpected(error_response(404, kNotFound));
    return *p;
}

}  // namespace

Json model_catalogue()
{
    struct Entry {
        const char* id;
        const char* name;
        std::vector<std::pair<const char*, const char*>> models;
    };
    // Built once, on the first call. The JSON below is made anew each time, so a caller may move
    // or change what it gets.
    static const std::vector<Entry> table = {
        {"openai", "OpenAI", {{"gpt-4o", "GPT-4o"}, {"gpt-4o-mini", "GPT-4o Mini"}, {"o1", "o1"}, {"o3-mini", "o3-mini"}}},
        {"anthropic",
         "Anthropic",
         {{"claude-sonnet-4-20250514", "Claude Sonnet 4"},
          {"claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet"},
          {"claude-3-5-haiku-20241022", "Claude 3.5 Haiku"}}},
        {"ollama",
         "Ollama (Local)",
         {{"llama3.1", "Llama 3.1"}, {"qwen2.5-coder", "Qwen 2.5 Coder"}, {"deepseek-coder-v2", "DeepSeek Coder V2"}}},
    };
    Json providers = Json::array();
    for (const auto& e : table) {
        Json models = Json::array();
        for (const auto& [id, name] : e.models)
            models.push_back(Json{{"id", id}, {"name", name}});
        Json p = Json::object();
        p["id"] = e.id;
        p["name"] = e.name;
        p["models"] = std::move(models);
        providers.push_back(std::move(p));
    }
    return Json{{"providers", std::move(providers)}};
}

Response list_models(const ApiState&, Request&) { return json_response(200, model_catalogue()); }

namespace {

// Keeps the provider beside its models, so that auto-discovery adopts into the record that was
// asked, without a second lookup.
struct Listing {
    Provider provider;
    std::vector<Model> models;
};

// The stored provider of the request's "pid" and the models its endpoint
// lists; the answer to give instead when the provider is unknown (404) or
// the listing fails (502).
asio::awaitable<Extracted<Listing>> list_provider_models(const ApiState& state, Request& req)
{
    auto provider = stored_provider(state, req.param("pid"));
    if (!provider)
        co_return tl::unexpected(std::move(provider.error()));
    // `provider` is a value in this coroutine's frame, so it stays valid while the fetch is
    // suspended, whatever happens to the store meanwhile.
    auto listed = co_await chat::fetch_provider_models(*provider);
    if (!listed)
        co_return tl::unexpected(error_response(502, listed.error().message()));
    co_return Listing{std::move(*provider), std::move(*listed)};
}

}  // namespace

// `state` is taken by value and lives in the coroutine frame; `req` is a reference, so the caller
// must keep the request alive until the coroutine ends.
asio::awaitable<Response> discover_models(ApiState state, Request& req)
{
    auto listing = co_await list_provider_models(state, req);
    if (!listing)
        co_return std::move(listing.error());
    co_return json_response(200, discovery_answer(listing->provider.id, listing->models));
}

asio::awaitable<Response> auto_discover_models(ApiState state, Request& req)
{
    auto listing = co_await list_provider_models(state, req);
    if (!listing)
        co_return std::move(listing.error());
    // The ranking takes the list by move, so from here on `kept` and not `listing->models` holds
    // the models. The adoption is awaited before the answer is built.
    auto kept = chat::rank_for_auto_discovery(std::move(listing->models));
    co_await chat::adopt_discovered_models(state, listing->provider, kept);
    co_return json_response(200, discovery_answer(listing->provider.id, kept));
}

}  // namespace pelunox::api::providers
