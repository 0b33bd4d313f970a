/*
 * Runs the screen's numbered dialogues for picking, adding and removing models, connecting
 * providers and renaming the session. An opening function prints a menu and stores a step in
 * s.flow, along with the list it showed. The next typed line goes to advance_flow, which takes
 * that step out, acts on the line and either stores the following step or leaves the dialogue
 * ended. Choosing a model, by menu or by a mode change, goes through choose_model, which copies
 * the provider's settings into the shared config.
 */
#include <algorithm>

#include <fmt/format.h>

#include "chat/staff_models.hpp"
#include "cli/screen/screen.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::cli::screen {

namespace {

constexpr std::string_view kExampleBaseUrl = "https://api.openai.com/v1";

// Numbers the items from 1. Provider pairs hold (id, name) and are shown by `second`; the model
// pairs of the removal menu are shown by `first`.
std::string numbered(const std::string& head, const Pairs& items, bool second)
{
    std::string out = head;
    for (size_t i = 0; i < items.size(); ++i)
        out += fmt::format("\n  {}.  {}", i + 1, second ? items[i].second : items[i].first);
    return out;
}

// The item a number names; nothing (with the message shown) otherwise.
std::optional<size_t> pick(Screen& s, const std::string& line, size_t count, const char* out_of_range)
{
    auto n = parse_number(line);
    // Input that is no number counts as a cancel, while a number outside the list gets the
    // caller's own message. Both end the dialogue, because advance_flow has already cleared the
    // step.
    if (!n) {
        system(s, "Cancelled.");
        return std::nullopt;
    }
    if (*n == 0 || *n > count) {
        system(s, out_of_range);
        return std::nullopt;
    }
    // From the menu's 1-based number to an index: with three items, "3" gives 2. Zero was refused
    // above, so the subtraction cannot go below 0.
    return static_cast<size_t>(*n - 1);
}

// Returns a reference, so the same call serves to read and to replace the model remembered for the
// current mode. A mode other than "debug" or "plan" counts as build.
std::string& memory_of(Screen& s)
{
    if (s.mode == "debug")
        return s.debug_model;
    if (s.mode == "plan")
        return s.plan_model;
    return s.build_model;
}

// Under the provider store's lock: the chosen provider's own key and base
// go with its model (a provider without a key sends none).
void apply_choice(const Context& ctx, const models::Provider& p, const std::string& model)
{
    // All four fields change under one lock, so a reader holding it cannot see one provider's key
    // beside another's base URL. This lock is taken inside the store's lock; taking the two in the
    // opposite order elsewhere could deadlock.
    std::unique_lock lock(ctx.config->mu);
    ctx.config->value.provider = p.name;
    ctx.config->value.model = model;
    ctx.config->value.api_key = p.api_key.empty() ? std::nullopt : std::optional<std::string>(p.api_key);
    ctx.config->value.api_base = p.base_url.empty() ? std::nullopt : std::optional<std::string>(p.base_url);
}

// Finds the first provider offering `model` and applies it, under the lock.
std::optional<std::string> choose_model(const Context& ctx, const std::string& model)
{
    auto guard = ctx.app->providers().lock();
    for (const auto& p : guard->list_providers())
        if (std::any_of(p.models.begin(), p.models.end(), [&](const auto& m) { return m.id == model; })) {
            apply_choice(ctx, p, model);
            return p.name;
        }
    return std::nullopt;
}

}  // namespace

Pairs provider_list(const Context& ctx)
{
    Pairs out;
    for (const auto& p : ctx.app->providers().lock()->list_providers())
        out.emplace_back(p.id, p.name);
    return out;
}

void open_model_picker(const Context& ctx, Screen& s)
{
    // One flat list across providers: if the first has two models, the second provider's first
    // model is number 3.
    Pairs choices;
    for (const auto& p : ctx.app->providers().lock()->list_providers())
        for (const auto& m : p.models)
            choices.emplace_back(p.name, m.id);
    if (choices.empty()) {
        system(s, "No models configured — `/connect` to add a provider, then `/model +` to add a model.");
        return;
    }
    std::string label = s.mode == "plan" ? "plan" : s.mode == "debug" ? "debug" : "build";
    std::string text = fmt::format("Pick a model for {} mode (current: {}):", label, s.model);
    for (size_t i = 0; i < choices.size(); ++i)
        text += fmt::format("\n  {}.  {} · {}{}", i + 1, choices[i].first, choices[i].second,
                            choices[i].second == s.model ? "  ◀ current" : "");
    system(s, text + "\n\nAnything else cancels.");
    // The list goes into the step, so a typed number means the row the user saw even if the store
    // changes in between.
    s.flow = steps::PickModel{std::move(choices)};
}

void open_connect(const Context& ctx, Screen& s)
{
    Pairs providers = provider_list(ctx);
    // The entry after the last provider: 3 when two exist, and 1 when there are none, so this menu
    // works on an empty store.
    uint64_t add = providers.size() + 1;
    std::string text = numbered("Manage providers — pick one to reconfigure, or add a new one:", providers, true);
    text += fmt::format("\n  {}.  + add a new provider", add);
    text += "\n\nNext you'll enter the base URL, then the API key. Anything else cancels.";
    system(s, text);
    s.flow = steps::Connect{add, std::move(providers)};
}

void start_add_model(const Context& ctx, Screen& s)
{
    Pairs providers = provider_list(ctx);
    // Returns without setting a step, so the next line is not taken as a menu answer on this
    // menu's account.
    if (providers.empty()) {
        system(s, "No providers — `/connect` first.");
        return;
    }
    system(s, numbered("Add a model — pick a provider (number, then Enter):", providers, true) +
                  "\n\nAnything else cancels.");
    s.flow = steps::AddModelProvider{std::move(providers)};
}

void start_remove_model(const Context& ctx, Screen& s)
{
    Pairs providers = provider_list(ctx);
    if (providers.empty()) {
        system(s, "No providers — `/connect` first.");
        return;
    }
    // First of three questions: the provider, then one of its models, then a y/n confirmation.
    // Nothing is removed before the last.
    system(s, numbered("Remove a model — pick a provider (number, then Enter):", providers, true) +
                  "\n\nAnything else cancels.");
    s.flow = steps::RemoveModelProvider{std::move(providers)};
}

void set_mode(const Context& ctx, Screen& s, const std::string& mode)
{
    // An unknown mode is refused before anything changes, so the old mode and model stay.
    if (mode != "plan" && mode != "build" && mode != "debug") {
        system(s, "unknown mode `" + mode + "` — use `build`, `plan`, or `debug`");
        return;
    }
    s.mode = mode;
    // Must follow the assignment to s.mode, because memory_of picks the field by the current mode.
    std::string remembered = memory_of(s);
    if (remembered.empty()) {
        s.model = "(none)";
        system(s, "→ mode: " + mode + " — no model picked yet, `/models` to choose one");
        return;
    }
    auto name = choose_model(ctx, remembered);
    // The remembered model is shown even if no provider offers it any longer; the message then
    // says so.
    s.model = remembered;
    if (name)
        system(s, "→ mode: " + mode + " · model: " + remembered + " · " + *name);
    else
        system(s, "→ mode: " + mode + " · model: " + remembered + " (no longer in providers)");
}

void advance_flow(const Context& ctx, Screen& s, const std::string& line)
{
    // The step is moved into a local, so references into it, such as a chosen id or name, stay
    // valid when a branch assigns the next step to s.flow.
    Flow current = std::move(s.flow);
    // Cleared up front, so an early return ends the dialogue; a branch that wants another answer
    // must set s.flow again.
    s.flow = std::monostate{};
    s.dirty = true;
    if (auto* f = std::get_if<steps::PickModel>(&current)) {
        auto i = pick(s, line, f->choices.size(), "No such model number.");
        if (!i)
            return;
        const std::string& id = f->choices[*i].second;
        auto name = choose_model(ctx, id);
        if (!name) {
            system(s, "model `" + id + "` not found.");
            return;
        }
        // Reached only once the model was found and applied, so a failed pick leaves the mode's
        // remembered model alone.
        memory_of(s) = id;
        s.model = id;
        system(s, "→ " + s.mode + " model: " + id + " · " + *name);
    } else if (auto* c = std::get_if<steps::Connect>(&current)) {
        // Does not use pick, since the number after the list has a meaning here. With two
        // providers, 1 and 2 reconfigure, 3 adds, and 0 or 4 is refused.
        auto n = parse_number(line);
        if (!n) {
            system(s, "Cancelled.");
        } else if (*n == c->add_number) {
            system(s, fmt::format("Enter the base URL (e.g. {}) — empty to cancel:", kExampleBaseUrl));
            // Left without an id, which makes the key step create a provider. The branch below
            // passes the id on, and the key step then updates that provider.
            s.flow = steps::ConnectUrl{};
        } else if (*n >= 1 && *n <= c->providers.size()) {
            const auto& [id, name] = c->providers[*n - 1];
            system(s, "Reconfiguring `" + name + "` — enter the base URL (empty to cancel):");
            s.flow = steps::ConnectUrl{id};
        } else {
            system(s, "No such provider number.");
        }
    } else if (auto* u = std::get_if<steps::ConnectUrl>(&current)) {
        if (line.empty()) {
            system(s, "Cancelled.");
            return;
        }
        system(s, "Now enter the API key (empty to cancel):");
        // The URL is only carried along. Nothing is saved until the key arrives, so cancelling at
        // either question leaves the store as it was.
        s.flow = steps::ConnectKey{u->provider_id, line};
    } else if (auto* k = std::get_if<steps::ConnectKey>(&current)) {
        if (line.empty()) {
            system(s, "Cancelled.");
            return;
        }
        auto guard = ctx.app->providers().lock();
        if (!k->provider_id) {
            std::string name = provider_name_from_url(k->base_url);
            auto made = guard->create_provider(name, k->base_url, line);
            if (!made)
                system(s, "could not save the provider: " + made.error().message());
            else
                system(s, "→ provider `" + name + "` added (" + k->base_url + "). Add models with `/model +`.");
        } else {
            // Names just the two fields the dialogue asked for.
            stores::ProviderPatch patch{{"base_url", Json(k->base_url)}, {"api_key", Json(line)}};
            auto updated = guard->update_provider(*k->provider_id, patch);
            // Two outcomes besides success: an error from saving, and an empty result when the
            // provider has gone since the menu was shown.
            if (!updated)
                system(s, "could not save the provider: " + updated.error().message());
            else if (!*updated)
                system(s, "provider not found.");
            else
                system(s, "→ provider `" + (*updated)->name + "` updated.");
        }
    } else if (auto* ap = std::get_if<steps::AddModelProvider>(&current)) {
        auto i = pick(s, line, ap->providers.size(), "No such provider number.");
        if (!i)
            return;
        const auto& [id, name] = ap->providers[*i];
        system(s, "Enter the model id for `" + name + "` (e.g. gpt-4o) — empty to cancel:");
        // Carries the id for the store lookup and the name for the messages.
        s.flow = steps::AddModelId{id, name};
    } else if (auto* am = std::get_if<steps::AddModelId>(&current)) {
        if (line.empty()) {
            system(s, "Cancelled.");
            return;
        }
        // Held from the duplicate check through add_model, so no other holder of the lock can add
        // the same id in between.
        auto guard = ctx.app->providers().lock();
        auto before = guard->get_provider(am->id);
        // The provider may have been removed while the question was open.
        if (!before) {
            system(s, "provider `" + am->name + "` not found.");
            return;
        }
        if (std::any_of(before->models.begin(), before->models.end(), [&](const auto& m) { return m.id == line; })) {
            system(s, "model `" + line + "` is already present in `" + am->name + "`.");
            return;
        }
        auto added = guard->add_model(am->id, line, "");
        if (!added)
            system(s, "could not save the model: " + added.error().message());
        else
            system(s, "→ model `" + line + "` added to `" + am->name + "`.");
    } else if (auto* rp = std::get_if<steps::RemoveModelProvider>(&current)) {
        auto i = pick(s, line, rp->providers.size(), "No such provider number.");
        if (!i)
            return;
        const auto& [id, name] = rp->providers[*i];
        Pairs models;
        // Reads the models now, by id, since the step holds only provider ids and names. A
        // provider that has gone gives an empty list and the same message as one without models.
        if (auto p = ctx.app->providers().lock()->get_provider(id))
            for (const auto& m : p->models)
                models.emplace_back(m.id, m.id);
        if (models.empty()) {
            system(s, "`" + name + "` has no models to remove.");
            return;
        }
        system(s, numbered("Pick a model to remove (number, then Enter):", models, false) + "\n\nAnything else cancels.");
        s.flow = steps::RemoveModelPick{id, name, std::move(models)};
    } else if (auto* rm = std::get_if<steps::RemoveModelPick>(&current)) {
        auto i = pick(s, line, rm->models.size(), "No such model number.");
        if (!i)
            return;
        const std::string& m = rm->models[*i].first;
        system(s, "Remove `" + m + "` from `" + rm->name + "`? (y/n)");
        // The chosen model is carried by its id, so the confirmation does not depend on its place
        // in the list.
        s.flow = steps::RemoveModelConfirm{rm->id, rm->name, m};
    } else if (auto* rc = std::get_if<steps::RemoveModelConfirm>(&current)) {
        std::string answer = ascii_lower(line);
        // Only "y" or "yes", in either case, goes ahead; an empty line cancels.
        if (answer != "y" && answer != "yes") {
            system(s, "Cancelled.");
            return;
        }
        auto removed = ctx.app->providers().lock()->remove_model(rc->id, rc->model);
        // Runs whatever the removal returned, and after the store's lock, a temporary of the
        // statement above, has been released.
        chat::repoint_staff_models(*ctx.root);
        if (!removed)
            system(s, "could not remove the model: " + removed.error().message());
        else if (!*removed)
            system(s, "provider `" + rc->name + "` not found.");
        else
            system(s, "→ model `" + rc->model + "` removed from `" + rc->name + "`.");
    } else if (std::holds_alternative<steps::Rename>(current)) {
        std::string t(line);
        // An empty line keeps the old title.
        if (t.empty()) {
            system(s, "Cancelled.");
            return;
        }
        s.title = t;
        system(s, "→ session renamed to `" + t + "`.");
    }
}

}  // namespace pelunox::cli::screen
