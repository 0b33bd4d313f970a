/*
 * Reads a hosted gateway's model list over HTTP and brings one stored provider in line with it. A
 * sync loads the saved account, obtains the provider record, fetches the list, writes it to the
 * store, and only then repoints staff, starts probes and broadcasts the counts. The store lock is
 * taken afresh for each step and is not held across the network wait. Filling in the profile is a
 * separate path, a detached coroutine guarded by a flag on the application state. JSON members of
 * the wrong type count as missing, so one odd field does not fail a whole catalogue.
 */
#include "chat/pelunox_catalogue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/app_state.hpp"
#include "chat/model_probes.hpp"
#include "chat/staff_models.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "maker_addresses/addresses.hpp"
#include "maker_addresses/maker_call.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::auth_pelunox {

namespace {

constexpr std::string_view kProviderName = "Pelunox";

// The string elements of an array member, in order; nothing when the member
// is not an array.
std::optional<std::vector<std::string>> string_list(const Json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    // Elements that are not strings are skipped: ["a", 3, "b"] gives {"a", "b"}. An empty array
    // gives an empty list, which callers can tell from a missing member.
    for (const auto& v : *it)
        if (v.is_string())
            out.push_back(v.get<std::string>());
    return out;
}

std::optional<std::string> string_member(const Json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> bool_member(const Json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

models::Model catalogue_model(const Json& entry)
{
    models::Model m;
    if (!entry.is_object())
        return m;
    m.id = string_member(entry, "id").value_or("");
    // Needs the id set just above: {"id": "x"} without a display name is shown as "x".
    m.name = string_member(entry, "display_name").value_or(m.id);
    m.tier = string_member(entry, "tier");
    m.tools = string_list(entry, "tools").value_or(std::vector<std::string>{});
    // An empty list is treated like a missing one and leaves the efforts unset, so store_catalogue
    // does not write them.
    if (auto efforts = string_list(entry, "reasoning_efforts"); efforts && !efforts->empty())
        m.supported_efforts = std::move(*efforts);
    // These stay three-valued: unset means the catalogue said nothing, which differs from an
    // explicit false when the probes are chosen.
    m.supports_image = bool_member(entry, "supports_image");
    m.supports_audio = bool_member(entry, "supports_audio");
    m.supports_video = bool_member(entry, "supports_video");
    return m;
}

bool modalities_given(const models::Model& m)
{
    // Tests whether the three values are present, not whether they are true: three explicit false
    // values pass. The store takes them in one call, so a partial set cannot be written.
    return m.supports_image && m.supports_audio && m.supports_video;
}

// The catalogue into the store, under its lock: the count of models the
// provider did not hold before.
std::size_t store_catalogue(stores::ProviderStore& store, const std::string& pid,
                            const std::vector<models::Model>& catalogue)
{
    std::size_t added = 0;
    std::vector<std::string> keep;
    for (const auto& m : catalogue) {
        // The provider is read again for each model, and before the add. An id listed twice is
        // therefore counted once, provided its first add succeeded.
        if (auto p = store.get_provider(pid)) {
            bool held = std::any_of(p->models.begin(), p->models.end(), [&](const auto& x) { return x.id == m.id; });
            if (!held)
                ++added;
        }
        // The results are not needed: a failed write leaves the store as it
        // was, and the next sync tries again.
        (void)store.add_model(pid, m.id, m.name);
        (void)store.set_model_name(pid, m.id, m.name);
        // A missing tier leaves the stored one alone, whereas the tools are written each time, so
        // a missing tools list clears them.
        if (m.tier)
            (void)store.set_model_tier(pid, m.id, *m.tier);
        (void)store.set_model_tools(pid, m.id, m.tools);
        if (modalities_given(m))
            (void)store.set_model_modalities(pid, m.id, *m.supports_image, *m.supports_audio, *m.supports_video);
        if (m.supported_efforts)
            (void)store.set_model_supported_efforts(pid, m.id, *m.supported_efforts);
        // Ids whose writes failed are kept too, so pruning is decided by the catalogue alone.
        keep.push_back(m.id);
    }
    (void)store.prune_models(pid, keep);
    return added;
}

// Both parameters are taken by value because the coroutine runs detached and outlives the call
// that started it.
asio::awaitable<void> backfill_profile(chat::ChatRuntime state, std::string token)
{
    auto ex = co_await asio::this_coro::executor;
    http::Client client(ex, maker_addresses::maker_client_options());
    http::Request req;
    req.url = maker_addresses::service_base() + "/api/auth/me";
    req.headers.add("Authorization", "Bearer " + token, /*sensitive=*/true);
    auto resp = co_await client.fetch(std::move(req));
    if (!resp || resp->status < 200 || resp->status > 299)
        co_return;
    auto parsed = parse_json(resp->body);
    Json body = parsed ? *parsed : Json::object();
    Json user = body.is_object() && body.contains("user") ? body["user"] : Json(nullptr);

    // Loaded after the request rather than before it, so that account changes saved during the
    // wait are not overwritten from an older copy.
    auto auth = load_auth(state.app->data_dir);
    // A missing, empty or non-string value leaves the saved field as it is.
    auto take = [&](const char* key, std::string& field) {
        if (user.is_object())
            if (auto v = string_member(user, key); v && !v->empty())
                field = *v;
    };
    take("display_name", auth.display_name);
    take("email", auth.email);
    take("phone", auth.phone);
    (void)save_auth(state.app->data_dir, auth);
}

}  // namespace

std::string gateway_base() { return maker_addresses::service_base() + "/v1"; }

asio::awaitable<Result<std::vector<models::Model>>> fetch_pelunox_models(models::Provider provider)
{
    // Trims spaces and then all trailing slashes, so a base ending in "/v1// " yields "/v1/models"
    // without doubled slashes.
    std::string base(unicode_trim(provider.base_url));
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    auto ex = co_await asio::this_coro::executor;
    http::Client client(ex, maker_addresses::maker_client_options());
    http::Request req;
    req.url = base + "/models";
    if (!provider.api_key.empty())
        req.headers.add("Authorization", "Bearer " + provider.api_key, /*sensitive=*/true);
    auto resp = co_await client.fetch(std::move(req));
    if (!resp)
        co_return fail(maker_addresses::maker_failure(resp.error()));
    if (resp->status < 200 || resp->status > 299)
        co_return fail(llm::http_error_message(static_cast<uint16_t>(resp->status), resp->body));
    auto parsed = parse_json(resp->body);
    if (!parsed)
        co_return fail("Bad JSON: " + parsed.error().message());
    // An answer that names no model list is not taken as an empty catalogue:
    // it would remove every hosted model and move the staff off them.
    auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
    // The order of the tests matters: `data` may be dereferenced only once it is known not to be
    // the end iterator. A present but empty list passes and gives an empty catalogue.
    if (!parsed->is_object() || data == parsed->end() || !data->is_array())
        co_return fail("Bad catalogue: the answer has no \"data\" list of models");
    std::vector<models::Model> out;
    for (const auto& entry : *data)
        out.push_back(catalogue_model(entry));
    co_return out;
}

asio::awaitable<Result<std::size_t>> sync_pelunox_models(chat::ChatRuntime state)
{
    auto& app = *state.app;
    auto auth = load_auth(app.data_dir);
    if (auth.api_token.empty())
        co_return fail("Not logged in");

    std::string pid;
    {
        auto created = app.providers().lock()->create_provider(kProviderName, gateway_base(), auth.api_token);
        if (!created)
            co_return fail(created.error());
        pid = created->id;
    }
    // Read back for the complete record, whose base URL and key the fetch uses and which the
    // probes receive later.
    auto provider = app.providers().lock()->get_provider(pid);
    if (!provider)
        co_return fail("Provider not found after creation");

    // A failure here returns before any model is written or pruned, so the stored models stay as
    // they were.
    auto catalogue = co_await fetch_pelunox_models(*provider);
    if (!catalogue)
        co_return fail(catalogue.error());

    // The temporary lock lives until the end of this statement, so the whole catalogue is written
    // under one hold. Repointing follows because it has to see the pruned list.
    const std::size_t added = store_catalogue(*app.providers().lock(), pid, *catalogue);
    chat::repoint_staff_models(app);

    const auto& ex = state.runs->executor();
    for (const auto& m : *catalogue) {
        chat::probe_model_reasoning_effort(ex, state, pid, m.id, *provider);
        // One given flag, even false, is enough to skip the image probe; the effort probe runs for
        // every model.
        if (!m.supports_image && !m.supports_audio && !m.supports_video)
            chat::probe_model_image_support(ex, state, pid, m.id, *provider);
    }

    Json payload = Json::object();
    // With ten models listed and three of them new, this sends "added" 3 and "total" 10.
    payload["added"] = added;
    payload["total"] = catalogue->size();
    events::broadcast_global(app.events, "pelunox-models-synced", std::move(payload));
    co_return added;
}

void maybe_backfill_profile(const chat::ChatRuntime& state, const PelunoxAuth& auth)
{
    // Checked before the flag is touched, so an account that needs no backfill does not use up the
    // attempt.
    if (auth.api_token.empty() || !auth.display_name.empty())
        return;
    // Only the caller that flips the flag from false to true goes on, even when several arrive at
    // once. The flag is set before the fetch, so a failed fetch is not repeated while it stays
    // set.
    bool expected = false;
    if (!state.app->profile_backfill_attempted.compare_exchange_strong(expected, true))
        return;
    asio::co_spawn(state.runs->executor(), backfill_profile(state, auth.api_token), asio::detached);
}

}  // namespace pelunox::auth_pelunox
