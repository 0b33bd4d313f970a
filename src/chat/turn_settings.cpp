/*
 * Turns the values of a chat request into the settings one turn runs with. They are copied into a
 * TurnSettings, which four steps then refine in a fixed order: provider, model discovery, model,
 * thinking. Each step builds on the earlier ones: discovery needs the chosen provider record, the
 * model choice needs the list discovery may have filled, and the thinking step looks up the final
 * model id. The provider store is locked only for short stretches, not while the model listing is
 * awaited.
 */
#include "chat/turn_settings.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "chat/model_listing.hpp"
#include "chat/model_probes.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "models/efforts.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::chat {

namespace {

bool has_enabled_model(const models::Provider& p)
{
    return std::any_of(p.models.begin(), p.models.end(), [](const models::Model& m) { return m.enabled; });
}

// The pointer leads into p.models, so it holds only while that list is unchanged; callers copy the
// id out at once. Null when no model is enabled.
const models::Model* first_enabled(const models::Provider& p)
{
    for (const auto& m : p.models)
        if (m.enabled)
            return &m;
    return nullptr;
}

// Key, base and kind of one stored provider, as a unit. A request that gave
// its own base keeps base and key as they are (its own key, or none).
void take_endpoint(TurnSettings& s, const models::Provider& p, bool request_key, bool request_base)
{
    if (request_base)
        return;
    // A key the request brought wins over the stored one. An empty stored key or base is not
    // copied, so the setting stays unset instead of becoming an empty string.
    if (!request_key && !p.api_key.empty())
        s.api_key = p.api_key;
    if (!p.base_url.empty())
        s.api_base = p.base_url;
}

// Provider: the named one when it has an enabled model, else the best
// stored one. Key and base never come from a provider other than the one
// whose kind the turn uses.
void choose_provider(app::AppState& app, const SettingsRequest& req, TurnSettings& s, bool own_endpoint)
{
    const bool request_key = req.api_key.has_value();
    const bool request_base = req.api_base.has_value();
    if (own_endpoint) {
        // As the request says.
    } else if (!req.provider_id.empty()) {
        auto providers = app.providers().lock();
        // A named provider that is missing or has no enabled model leaves s.provider empty, which
        // sends the turn on to the ranking below.
        if (auto p = providers->get_provider(req.provider_id); p && has_enabled_model(*p)) {
            s.provider_kind = p->name;
            take_endpoint(s, *p, request_key, request_base);
            s.provider = std::move(*p);
        }
    }
    if (!s.provider && !own_endpoint) {
        auto all = app.providers().lock()->list_providers();
        // Lower is better. A provider with an enabled model and a key but no base URL (2) beats
        // one with key and base but no enabled model (3); without a key it is 5 whatever else it
        // has.
        auto tier_of = [](const models::Provider& p) {
            bool model = has_enabled_model(p), key = !p.api_key.empty(), base = !p.base_url.empty();
            if (model && key && base)
                return 1;
            if (model && key)
                return 2;
            if (key && base)
                return 3;
            if (key)
                return 4;
            return 5;
        };
        const models::Provider* chosen = nullptr;
        // The strict comparison keeps the first of equals: with tiers 3, 2, 2 the second provider
        // is chosen. Even tier 5 is taken when nothing ranks better.
        for (const auto& p : all)
            if (!chosen || tier_of(p) < tier_of(*chosen))
                chosen = &p;
        if (chosen) {
            s.provider_kind = chosen->name;
            take_endpoint(s, *chosen, request_key, request_base);
            s.provider = *chosen;
        }
    }
}

// Model discovery when no stored provider knows any model.
asio::awaitable<void> discover_models(const ChatRuntime& state, TurnSettings& s, const ModelLister& lister)
{
    app::AppState& app = *state.app;
    // Disabled models count as known here: a provider whose models are all switched off is not
    // asked for its list.
    if (s.provider && s.provider->models.empty()) {
        auto all = app.providers().lock()->list_providers();
        bool any_model = std::any_of(all.begin(), all.end(), [](const auto& p) { return !p.models.empty(); });
        if (!any_model) {
            auto found = co_await lister(*s.provider);
            if (!found) {
                s.model_error = found.error().message();
            } else {
                auto kept = rank_for_auto_discovery(std::move(*found));
                if (kept.empty()) {
                    s.model_error = "No models found for provider '" + s.provider->name + "'";
                } else {
                    {
                        // The lock has its own block so that it is released before the co_await
                        // below. A model that cannot be added is logged and the others still go
                        // in.
                        auto store = app.providers().lock();
                        for (const auto& m : kept)
                            if (auto r = store->add_model(s.provider->id, m.id, m.name); !r)
                                log::linef("chat", "could not add model {}: {}", m.id, r.error().to_string());
                        // Read back so that s.provider carries the models just added, which
                        // choose_model searches.
                        if (auto p = store->get_provider(s.provider->id))
                            s.provider = std::move(*p);
                    }
                    auto ex = co_await asio::this_coro::executor;
                    for (const auto& m : kept) {
                        chat::probe_model_reasoning_effort(ex, state, s.provider->id, m.id, *s.provider);
                        chat::probe_model_image_support(ex, state, s.provider->id, m.id, *s.provider);
                    }
                    // The first of the ranked list takes the place of the requested model;
                    // choose_model may still replace it when the record does not show it as
                    // enabled.
                    s.model = kept.front().id;
                }
            }
        }
    }
}

// Model choice among the record's enabled models.
void choose_model(TurnSettings& s)
{
    if (s.provider) {
        if (ascii_blank(s.model))
            if (const auto* m = first_enabled(*s.provider))
                s.model = m->id;
        if (!ascii_blank(s.model)) {
            bool listed = std::any_of(s.provider->models.begin(), s.provider->models.end(),
                                      [&](const models::Model& m) { return m.enabled && m.id == s.model; });
            // An unknown or disabled model gives way to the first enabled one: a request for "x"
            // with "a" and "b" enabled runs "a". With none enabled the requested id stays.
            if (!listed)
                if (const auto* m = first_enabled(*s.provider))
                    s.model = m->id;
        }
    }
}

// Thinking and reasoning effort, from the named provider's entry.
void choose_thinking(app::AppState& app, const SettingsRequest& req, const ThinkingModeSource& secretary_mode,
                     TurnSettings& s)
{
    std::optional<bool> supports_thinking;
    std::optional<std::string> default_effort;
    std::optional<std::vector<std::string>> supported_efforts;
    {
        auto providers = app.providers().lock();
        if (auto p = providers->get_provider(req.provider_id))
            for (const auto& m : p->models)
                if (m.id == s.model) {
                    supports_thinking = m.supports_thinking;
                    if (m.reasoning_effort && !ascii_blank(*m.reasoning_effort))
                        default_effort = m.reasoning_effort;
                    supported_efforts = m.supported_efforts;
                    s.image = m.supports_image.value_or(false);
                    break;
                }
    }
    if (supports_thinking) {
        s.thinking = *supports_thinking;
    } else {
        // Unknown support counts as able to think, but is marked as unknown only when the request
        // named a provider.
        s.thinking = true;
        s.thinking_unknown = !req.provider_id.empty();
    }
    const bool can_think = supports_thinking.value_or(true);
    auto wanted = normalize_reasoning_effort(req.reasoning_effort);
    // Clears the effort altogether, whereas an explicit "off" below sets the effort to the word
    // "none".
    auto no_thinking = [&] {
        s.thinking = false;
        s.thinking_unknown = false;
        s.reasoning_effort.reset();
    };
    if (wanted && *wanted == "off") {
        s.thinking = false;
        s.thinking_unknown = false;
        s.reasoning_effort = "none";
    } else if (wanted) {
        if (can_think) {
            s.thinking = true;
            s.reasoning_effort = wanted;
        } else {
            no_thinking();
        }
    } else if (req.agent == "secretary") {
        // With no source, or no known mode, a model that can think ends in the last branch with
        // effort "low".
        auto mode = secretary_mode ? secretary_mode() : std::nullopt;
        if (mode && *mode == "accurate") {
            if (can_think) {
                s.thinking = true;
                s.reasoning_effort = default_effort.value_or("high");
            } else {
                no_thinking();
            }
        } else if ((mode && *mode == "fast") || !can_think) {
            no_thinking();
        } else {
            s.thinking = true;
            s.reasoning_effort = "low";
        }
    }
    // Runs last so that it also maps the efforts set above, such as "none" or "high", onto those
    // the model supports. When no mapping is found the effort stays as it is.
    if (supported_efforts && !supported_efforts->empty() && s.reasoning_effort)
        if (auto mapped = models::map_reasoning_effort(*s.reasoning_effort, *supported_efforts))
            s.reasoning_effort = mapped;
}

}  // namespace

ModelLister default_model_lister()
{
    return [](models::Provider p) { return fetch_provider_models(std::move(p)); };
}

// This coroutine takes state and req by reference, so both must live until it has finished; the
// lister and the mode source are held by value.
asio::awaitable<TurnSettings> resolve_turn_settings(const ChatRuntime& state, const SettingsRequest& req,
                                                    ModelLister lister, ThinkingModeSource secretary_mode)
{
    app::AppState& app = *state.app;
    TurnSettings s;
    s.provider_kind = req.provider;
    s.api_key = req.api_key;
    s.api_base = req.api_base;
    s.model = req.model_id;
    // A request that names no stored provider but brings its own kind and
    // base talks to that endpoint alone: no stored provider is chosen for
    // it, asked for its models or lent its key.
    const bool own_endpoint =
        req.provider_id.empty() && !ascii_blank(req.provider) && req.api_base && !ascii_blank(*req.api_base);
    choose_provider(app, req, s, own_endpoint);
    co_await discover_models(state, s, lister);
    choose_model(s);
    choose_thinking(app, req, secretary_mode, s);

    // 5. Surface.
    if (req.surface && !ascii_blank(*req.surface))
        s.surface = models::Surface::parse(*req.surface);
    else
        s.surface = app.surface.get();
    co_return s;
}

}  // namespace pelunox::chat
