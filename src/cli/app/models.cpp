/*
 * Manages providers, models and modes: it runs the connect, add, remove and rename wizards and
 * switches the active model. A start method stores a flow and opens the picker, flow_select
 * handles a picked row, and submit_flow_text handles typed answers; flow carries the collected
 * values from step to step. Switching a model updates the shared config through apply_provider as
 * well as the app's own provider and model. Where both locks are needed, the provider store's is
 * taken before config->mu, and that order must be kept to avoid a deadlock.
 */
#include <algorithm>

#include <fmt/format.h>

#include "agents/catalogue.hpp"
#include "chat/staff_models.hpp"
#include "cli/app/app.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::cli::app {

namespace {

constexpr std::string_view kExampleBase = "https://api.openai.com/v1";

}  // namespace

// Returns a reference to the model remembered for the current mode, so callers can read it or
// assign to it. Modes other than plan and debug share build_model.
std::string& App::mode_memory()
{
    if (mode == "plan")
        return plan_model;
    if (mode == "debug")
        return debug_model;
    return build_model;
}

// Under the provider store's lock (held by the caller): the provider's own
// key and base go with its model, so no key ever reaches another provider.
void App::apply_provider(const std::string& name, const std::string& key, const std::string& base,
                         const std::string& model_id)
{
    // All four fields change under one lock, so a reader that takes it does not see one provider's
    // key beside another's base.
    std::unique_lock lock(config->mu);
    config->value.provider = name;
    config->value.model = model_id;
    // An empty string is stored as no value, so it does not count as a configured key.
    config->value.api_key = key.empty() ? std::nullopt : std::optional<std::string>(key);
    config->value.api_base = base.empty() ? std::nullopt : std::optional<std::string>(base);
}

void App::start_connect()
{
    // The empty id marks the custom entry; flow_select tests for it to ask for a URL instead of
    // just a key.
    Choices choices{{"", "custom"}};
    for (auto& p : provider_list())
        choices.push_back(std::move(p));
    system("Connect a provider — pick one, or `custom` to add a new endpoint.");
    flow = flow::Connect{std::move(choices)};
    open_overlay(Overlay::Picker);
}

void App::start_add_model()
{
    Choices list = provider_list();
    if (list.empty()) {
        system("No providers — `/connect` first.");
        return;
    }
    system("Add a model — pick a provider.");
    flow = flow::AddModelProvider{std::move(list)};
    open_overlay(Overlay::Picker);
}

void App::start_remove_model()
{
    Choices list = provider_list();
    if (list.empty()) {
        system("No providers — `/connect` first.");
        return;
    }
    system("Remove a model — pick a provider.");
    flow = flow::RemoveModelProvider{std::move(list)};
    open_overlay(Overlay::Picker);
}

// Advances a wizard after a choice in the picker. The caller has already closed the overlay, so
// steps that need text leave it closed and only a further list opens it again.
void App::flow_select(const Row& row)
{
    size_t i = row.kind == Row::Kind::Choice ? row.index : 0;
    // Works on a copy, because the branches assign to flow while still holding references into the
    // old step's choices.
    Flow current = flow;
    // Ends the wizard if the index does not fit the list, and tells the caller to stop.
    auto out_of_range = [&](size_t n) {
        if (i < n)
            return false;
        flow = flow::None{};
        system("(wizard cancelled)");
        return true;
    };
    if (auto* c = std::get_if<flow::Connect>(&current)) {
        if (out_of_range(c->choices.size()))
            return;
        const auto& [id, label] = c->choices[i];
        if (!id.empty()) {
            auto p = handle->providers().lock()->get_provider(id);
            system("Enter the API key for `" + label + "` — empty to cancel.");
            flow = flow::ProviderKey{id, label, p ? p->base_url : std::string()};
        } else {
            system(fmt::format("Enter the API base URL (e.g. {}) — empty to cancel.", kExampleBase));
            flow = flow::ConnectUrl{};
        }
    } else if (auto* a = std::get_if<flow::AddModelProvider>(&current)) {
        if (out_of_range(a->choices.size()))
            return;
        const auto& [id, name] = a->choices[i];
        system("Enter the model id for `" + name + "` (e.g. deepseek-chat) — empty to cancel:");
        flow = flow::AddModelId{id, name};
    } else if (auto* r = std::get_if<flow::RemoveModelProvider>(&current)) {
        if (out_of_range(r->choices.size()))
            return;
        const auto& [id, name] = r->choices[i];
        Choices models;
        if (auto p = handle->providers().lock()->get_provider(id))
            for (const auto& m : p->models)
                models.emplace_back(m.id, m.id);
        // An empty list could not be picked from, so the wizard ends here.
        if (models.empty()) {
            system("`" + name + "` has no models to remove.");
            flow = flow::None{};
            return;
        }
        system("Pick a model to remove.");
        flow = flow::RemoveModelPick{id, name, std::move(models)};
        open_overlay(Overlay::Picker);
    } else if (auto* pick = std::get_if<flow::RemoveModelPick>(&current)) {
        if (out_of_range(pick->choices.size()))
            return;
        const std::string& m = pick->choices[i].first;
        system("Remove `" + m + "` from `" + pick->name + "`? (y/n)");
        // No overlay is opened, so the y/n answer is typed into the wizard box and arrives in
        // submit_flow_text.
        flow = flow::RemoveModelConfirm{pick->id, pick->name, m};
    }
}

// Handles the typed answer of the current step. An empty answer cancels at every step, so it never
// reaches a store.
void App::submit_flow_text(const std::string& t)
{
    Flow current = flow;
    bool text_step = flow_wants_text(current);
    if (!text_step) {
        flow = flow::None{};
        return;
    }
    if (t.empty()) {
        flow = flow::None{};
        system("Cancelled.");
        return;
    }
    // Reset before the work starts, so success, failure and early returns all end the wizard. Only
    // the URL step sets a new flow, to ask for the key next.
    flow = flow::None{};
    if (std::holds_alternative<flow::ConnectUrl>(current)) {
        flow = flow::ConnectKey{t};
    } else if (auto* k = std::get_if<flow::ConnectKey>(&current)) {
        std::string name = screen::provider_name_from_url(k->base_url);
        auto made = handle->providers().lock()->create_provider(name, k->base_url, t);
        if (!made)
            system("could not save the provider: " + made.error().message());
        else
            system("→ provider `" + name + "` added (" + k->base_url + "). Add models with `/model +`.");
    } else if (auto* pk = std::get_if<flow::ProviderKey>(&current)) {
        // The patch names just the key. The result has three cases: an error, an empty or false
        // value for an unknown provider, and success.
        stores::ProviderPatch patch{{"api_key", Json(t)}};
        auto updated = handle->providers().lock()->update_provider(pk->id, patch);
        if (!updated)
            system("could not save the key: " + updated.error().message());
        else if (!*updated)
            system("provider `" + pk->label + "` not found.");
        else
            system("→ API key saved for `" + pk->label + "`.");
    } else if (auto* am = std::get_if<flow::AddModelId>(&current)) {
        // The lock is held from the duplicate check through add_model, so no other holder of it
        // can add the same id in between.
        auto guard = handle->providers().lock();
        auto before = guard->get_provider(am->id);
        if (!before) {
            system("provider `" + am->name + "` not found.");
            return;
        }
        if (std::any_of(before->models.begin(), before->models.end(), [&](const auto& m) { return m.id == t; })) {
            system("model `" + t + "` is already present in `" + am->name + "`.");
            return;
        }
        auto added = guard->add_model(am->id, t, "");
        if (!added)
            system("could not save the model: " + added.error().message());
        else
            system("→ model `" + t + "` added to `" + am->name + "`.");
    } else if (auto* rc = std::get_if<flow::RemoveModelConfirm>(&current)) {
        std::string answer = screen::ascii_lower(t);
        // Anything but y or yes, in either case, leaves the model in place.
        if (answer != "y" && answer != "yes") {
            system("Cancelled.");
            return;
        }
        // The temporary lock ends with this statement, so repoint_staff_models runs without it.
        Result<std::optional<models::Provider>> removed = handle->providers().lock()->remove_model(rc->id, rc->model);
        chat::repoint_staff_models(*api);
        if (!removed)
            system("could not remove the model: " + removed.error().message());
        else if (!*removed)
            system("provider `" + rc->name + "` not found.");
        else
            system("→ model `" + rc->model + "` removed from `" + rc->name + "`.");
    } else if (std::holds_alternative<flow::Rename>(current)) {
        title = t;
        system("→ session renamed to `" + t + "`.");
    }
}

// Makes model m of provider p active, where p may be an id or a name. An unknown provider ends any
// flow and leaves the config and the current model unchanged.
void App::switch_model_with(const std::string& p, const std::string& m)
{
    std::string name;
    {
        auto guard = handle->providers().lock();
        auto providers = guard->list_providers();
        auto it = std::find_if(providers.begin(), providers.end(),
                               [&](const models::Provider& x) { return x.id == p || x.name == p; });
        if (it == providers.end()) {
            flow = flow::None{};
            system("provider `" + p + "` not found.");
            return;
        }
        // Copied out because the provider list and the lock both end with this block.
        name = it->name;
        apply_provider(it->name, it->api_key, it->base_url, m);
    }
    provider = name;
    model = m;
    mode_memory() = m;
    ModelPair pair{name, m};
    // A pair already in the list keeps its place. cycle_recent_model depends on this: moving the
    // pair to the front on each switch would change the order while stepping through it. New pairs
    // go to the front, and the list is cut to 8.
    if (std::find(recent_models.begin(), recent_models.end(), pair) == recent_models.end()) {
        recent_models.insert(recent_models.begin(), pair);
        if (recent_models.size() > 8)
            recent_models.resize(8);
    }
    system("→ " + mode + " model: " + m + " · " + name);
    flow = flow::None{};
}

// Steps from the current pair to its neighbour, wrapping at both ends: in a list of 3, going back
// from position 0 gives 2. A current pair that is not listed starts at position 0. Without recent
// models, model_list() is used.
void App::cycle_recent_model(bool backwards)
{
    std::vector<ModelPair> list = recent_models.empty() ? model_list() : recent_models;
    if (list.empty()) {
        system("no models configured — `/connect` first");
        return;
    }
    auto it = std::find(list.begin(), list.end(), ModelPair{provider, model});
    size_t n = list.size(), pos = 0;
    if (it != list.end()) {
        size_t k = static_cast<size_t>(it - list.begin());
        pos = backwards ? (k + n - 1) % n : (k + 1) % n;
    }
    ModelPair pick = list[pos];
    switch_model_with(pick.first, pick.second);
}

void App::set_mode(const std::string& m)
{
    // Has to be set first, since mode_memory() chooses its slot by mode.
    mode = m;
    std::string r = mode_memory();
    if (r.empty()) {
        model = "(none)";
        system("→ mode: " + m + " — no model picked yet, `/models` to choose one");
        return;
    }
    std::optional<std::string> found;
    {
        auto guard = handle->providers().lock();
        for (const auto& p : guard->list_providers()) {
            // The first provider that lists the remembered model id is taken, in the order of
            // list_providers().
            if (std::any_of(p.models.begin(), p.models.end(), [&](const auto& x) { return x.id == r; })) {
                apply_provider(p.name, p.api_key, p.base_url, r);
                found = p.name;
                break;
            }
        }
    }
    model = r;
    if (found) {
        provider = *found;
        system("→ mode: " + m + " · model: " + r + " · " + *found);
    } else {
        system("→ mode: " + m + " · model: " + r + " (no longer in providers)");
    }
}

void App::toggle_mode()
{
    // Cycles build, plan, debug and back to build; any other mode also goes to build.
    set_mode(mode == "plan" ? "debug" : mode == "build" ? "plan" : "build");
}

// Takes the mode from the agent's definition and sets it directly. Unlike set_mode, this does not
// load the model remembered for that mode.
void App::set_agent(const std::string& name)
{
    agent = name;
    mode = agents::resolve(name).mode;
    system("→ agent: " + name + " · mode: " + mode);
}

}  // namespace pelunox::cli::app
