/*
 * Builds the rows that an overlay list shows, and resets that list when an overlay opens.
 * open_overlay records which overlay is up and empties its query; overlay_rows later turns that
 * state into header and item rows, built afresh on each call. A row carries an Action as plain
 * data: nothing is executed here, the caller acts on the chosen row. Models and providers are read
 * from the provider store through the handle, agents from the catalogue. Filtering is a substring
 * match on text that has been trimmed and lower-cased, so an empty query matches everything.
 */
#include <algorithm>

#include "cli/app/app.hpp"
#include "core/text/unicode.hpp"
#include "agents/catalogue.hpp"
#include "stores/provider_store.hpp"
#include "unicode/case.hpp"

namespace pelunox::cli::app {

namespace {

using action::Simple;

struct SlashCommand {
    // Stored without the slash: slash_rows puts it in front for the label and hands the bare name
    // to action::Slash.
    const char* name;
    const char* description;
};

// Names must be lower case, since slash_rows compares them unchanged with a lower-cased query.
// Matches keep the order of this table; there is no ranking by how well they fit.
constexpr SlashCommand kSlashCommands[] = {
    {"agents", "Switch agent"}, {"clear", "Clear transcript"}, {"compact", "Summarize the session"},
    {"connect", "Connect provider"}, {"copy", "Copy session transcript"}, {"debug", "Switch to debug mode"},
    {"diff", "Open diff viewer"}, {"editor", "Open editor"}, {"exit", "Exit the app"},
    {"export", "Export session as Markdown"}, {"help", "Help"}, {"init", "guided AGENTS.md setup"},
    {"mcps", "Toggle MCPs"}, {"memory", "View memory"}, {"models", "Switch model"}, {"new", "Start a new session"},
    {"redo", "Restore undone message"}, {"rename", "Rename the session"}, {"review", "Review changes"},
    {"sessions", "Recent sessions"}, {"skills", "List installed skills"}, {"status", "View status"},
    {"themes", "Switch theme"}, {"timeline", "Jump to a message"}, {"timestamps", "Toggle message timestamps"},
    {"undo", "Undo previous message"},
};

struct PaletteEntry {
    // Entries of one section must stand next to each other in the table, because overlay_rows
    // starts a new header whenever the section differs from that of the previous match.
    const char* section;
    const char* title;
    const char* hint;  // nullptr: none
    Action action;
};

// Built on the first call and kept for the life of the process, so the reference stays valid.
// "Switch model" is listed under two sections on purpose of the table's layout: both entries carry
// the same action, and a query for "switch" shows both.
const std::vector<PaletteEntry>& palette()
{
    static const std::vector<PaletteEntry> kPalette = {
        {"Suggested", "Switch model", "ctrl+x m", action::Slash{"models"}},
        {"Suggested", "New session", "ctrl+x n", Simple::NewSession},
        {"Session", "Undo previous message", "ctrl+x u", Simple::Undo},
        {"Session", "Redo", "ctrl+x r", Simple::Redo},
        {"Session", "Compact session", "ctrl+x c", Simple::Compact},
        {"Session", "Export transcript", "ctrl+x x", Simple::Export},
        {"Session", "Rename session", "ctrl+r", Simple::Rename},
        {"Session", "Jump to message", "ctrl+x g", Simple::Timeline},
        {"Session", "Copy transcript", nullptr, Simple::Copy},
        {"Session", "Toggle timestamps", "/timestamps", Simple::ToggleTimestamps},
        {"Session", "Toggle sidebar", "ctrl+x b", Simple::ToggleSidebar},
        {"Session", "Open editor", "ctrl+x e", Simple::Editor},
        {"Session", "View sessions", "ctrl+x l", Simple::Sessions},
        {"Agent", "Switch model", "ctrl+x m", action::Slash{"models"}},
        {"Agent", "Select agent", "ctrl+x a", action::Slash{"agents"}},
        {"Agent", "Toggle MCPs", nullptr, Simple::Mcps},
        {"Agent", "Variant cycle", "ctrl+t", Simple::ToggleMode},
        {"Provider", "Connect provider", nullptr, Simple::Connect},
        {"Code", "Review changes", "/review", Simple::Review},
        {"System", "View status", "ctrl+x s", Simple::Status},
        {"System", "View debug info", nullptr, Simple::Debug},
        {"System", "Switch theme", "ctrl+x t", Simple::Themes},
        {"System", "Help", nullptr, Simple::Help},
        {"System", "Exit", nullptr, Simple::Quit},
    };
    return kPalette;
}

// Brings a query to the form the matching expects: " Mod " becomes "mod". The text it is compared
// with has to be lower case too.
std::string filter_text(std::string_view q) { return unicode::lower_case(unicode_trim(q)); }

// Makes a selectable row. The trailing 0 is the choice index, which has a meaning for the Choice
// rows of the picker but not for these.
Row item(std::string label, std::optional<std::string> hint, std::optional<std::string> marker, Action a)
{
    return Row{Row::Kind::Item, std::move(label), std::move(hint), std::move(marker), std::move(a), 0};
}

// Finds the choice list of whichever flow step is active, or nullptr when the step offers none.
// The pointer refers to storage inside the variant, so it must not be kept across an assignment to
// the flow.
const Choices* flow_choices(const Flow& f)
{
    if (auto* c = std::get_if<flow::Connect>(&f))
        return &c->choices;
    if (auto* c = std::get_if<flow::AddModelProvider>(&f))
        return &c->choices;
    if (auto* c = std::get_if<flow::RemoveModelProvider>(&f))
        return &c->choices;
    if (auto* c = std::get_if<flow::RemoveModelPick>(&f))
        return &c->choices;
    return nullptr;
}

}  // namespace

// Matches anywhere in the name, not just at its start: "mod" finds "models", and "s" finds
// "sessions" as well as "themes". Descriptions are not searched. With nothing typed, find succeeds
// at position 0 and the whole table is returned.
std::vector<Row> App::slash_rows(std::string_view typed) const
{
    std::string q = filter_text(typed);
    std::vector<Row> rows;
    for (const auto& c : kSlashCommands)
        if (std::string_view(c.name).find(q) != std::string_view::npos)
            rows.push_back(item(std::string("/") + c.name, std::string(c.description), std::nullopt,
                                action::Slash{c.name}));
    return rows;
}

// Flattens the providers into (provider name, model id) pairs. Models of one provider come out as
// one run, which overlay_rows relies on to print a single header for them.
std::vector<ModelPair> App::model_list() const
{
    // The temporary from lock() lives until the end of this statement, so the list is fetched
    // under it and the loop below works on a local vector.
    std::vector<models::Provider> providers = handle->providers().lock()->list_providers();
    std::vector<ModelPair> out;
    for (const auto& p : providers)
        for (const auto& m : p.models)
            out.emplace_back(p.name, m.id);
    return out;
}

// Pairs of provider id and display name: the id is the key, the name is the label. model_list
// differs in that it identifies a provider by name.
Choices App::provider_list() const
{
    std::vector<models::Provider> providers = handle->providers().lock()->list_providers();
    Choices out;
    for (const auto& p : providers)
        out.emplace_back(p.id, p.name);
    return out;
}

std::vector<std::string> App::installed_agents() const
{
    std::vector<std::string> out;
    for (const auto& a : agents::list())
        out.push_back(a.name);
    return out;
}

// Turns the current overlay state into rows without changing any of it. Header rows are put in on
// the way, just before the first match of a group, so a group with no match leaves no header
// behind. An overlay of None, or a picker whose flow has no choices, gives an empty list.
std::vector<Row> App::overlay_rows() const
{
    std::string q = filter_text(overlay_query);
    // Lower-cases the text on each comparison; q already went through filter_text.
    auto contains = [&](std::string_view text) { return unicode::lower_case(text).find(q) != std::string::npos; };
    std::vector<Row> rows;
    switch (overlay) {
    case Overlay::None: break;
    case Overlay::Slash: {
        // This overlay filters by what stands in the input line, not by overlay_query. An input of
        // "/mo" passes "mo"; an input with no leading slash passes an empty string and so lists
        // all commands.
        std::string_view typed = !input.empty() && input[0] == '/' ? std::string_view(input).substr(1) : "";
        return slash_rows(typed);
    }
    case Overlay::Commands: {
        // Section of the last row that passed the filter; empty until there is one, so the first
        // match gets a header.
        std::optional<std::string> section;
        for (const auto& e : palette()) {
            // A match on the section name is enough: "provider" keeps "Connect provider" by either
            // test, while "session" keeps the whole Session section.
            if (!contains(e.title) && !contains(e.section))
                continue;
            if (!section || *section != e.section) {
                rows.push_back(Row::header(e.section));
                section = e.section;
            }
            rows.push_back(item(e.title, e.hint ? std::optional<std::string>(e.hint) : std::nullopt, std::nullopt,
                                e.action));
        }
        break;
    }
    case Overlay::Models: {
        // Recent models appear just while there is no query. The full list still follows below, so
        // a recent model can be shown twice: here with its provider as the hint, there under its
        // provider's header.
        if (q.empty() && !recent_models.empty()) {
            rows.push_back(Row::header("Recent"));
            for (const auto& [p, m] : recent_models)
                rows.push_back(item(m, p, p == provider && m == model ? std::optional<std::string>("●") : std::nullopt,
                                    action::Model{p, m}));
        }
        // Tracks the provider of the last match, as the section does for the palette. Two
        // neighbouring providers with the same name share one header.
        std::optional<std::string> last;
        for (const auto& [name, id] : model_list()) {
            if (!contains(id) && !contains(name))
                continue;
            if (!last || *last != name) {
                rows.push_back(Row::header(name));
                last = name;
            }
            std::optional<std::string> marker;
            // The current model takes precedence: if it is also a favorite it gets the dot, not
            // the star. Provider and id must both match, since two providers may offer the same
            // model id.
            if (name == provider && id == model)
                marker = "●";
            else if (std::find(favorites.begin(), favorites.end(), ModelPair{name, id}) != favorites.end())
                marker = "★";
            rows.push_back(item(id, std::nullopt, marker, action::Model{name, id}));
        }
        // Reached with no rows at all, headers included. The message is itself a selectable row
        // whose action opens the connect step, so the list is never empty here.
        if (rows.empty())
            rows.push_back(item("No models match `" + q + "` — /connect to add a provider", std::nullopt, std::nullopt,
                                Simple::Connect));
        break;
    }
    case Overlay::Agents:
        for (const auto& name : installed_agents())
            rows.push_back(item(name, std::nullopt, name == agent ? std::optional<std::string>("●") : std::nullopt,
                                action::Agent{name}));
        break;
    case Overlay::Picker: {
        const Choices* choices = flow_choices(flow);
        if (!choices)
            break;
        // The markers below apply to the connect step; the other pickers show plain labels. The
        // provider list is fetched for that step alone.
        bool connect = std::holds_alternative<flow::Connect>(flow);
        std::vector<models::Provider> providers;
        if (connect)
            providers = handle->providers().lock()->list_providers();
        for (size_t i = 0; i < choices->size(); ++i) {
            const auto& [key, label] = (*choices)[i];
            if (!contains(label))
                continue;
            std::optional<std::string> marker;
            // The first choice of the connect step is marked "+" whatever its key is, so that
            // entry has to stay at index 0 of the list.
            if (connect && i == 0)
                marker = "+";
            else if (connect && std::any_of(providers.begin(), providers.end(), [&](const models::Provider& p) {
                         // The check mark means that the store holds a provider with this id and a
                         // non-empty key; an entry saved with no key gets no mark.
                         return p.id == key && !p.api_key.empty();
                     }))
                marker = "✓";
            // The row keeps i, the position in the unfiltered choices, not its position on screen.
            // If three choices are filtered down to the last one, that single row carries index 2.
            // The empty Slash action merely fills the field.
            Row r{Row::Kind::Choice, label, std::nullopt, marker, action::Slash{}, i};
            rows.push_back(std::move(r));
        }
        break;
    }
    }
    return rows;
}

// Query, selection and scroll go back to the start because they described the rows of the overlay
// shown before. The flow and the input line are left alone, and both the picker and the slash list
// depend on them.
void App::open_overlay(Overlay kind)
{
    overlay_query.clear();
    overlay_sel = 0;
    overlay_scroll = 0;
    overlay = kind;
    dirty = true;
}

}  // namespace pelunox::cli::app
