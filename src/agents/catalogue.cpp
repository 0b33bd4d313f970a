/*
 * Reads persona files and staff manifests from disk, turns them into Agent records, and answers
 * name lookups and prompt texts from those records. A staff member's persona file goes through the
 * same parser as a plain persona file and is then overlaid with manifest fields and the brief. The
 * built-ins are put ahead of what was found, and the lookups scan that combined order, so position
 * decides which of two equal names is reached. No state is kept between calls, so two calls in a
 * row can see different files.
 */
#include "agents/catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/company_ids.hpp"
#include "agents/frontmatter.hpp"
#include "agents/standing_orders.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::agents {

namespace {


// Bytes are read unconverted and must be well-formed UTF-8 as a whole; one bad sequence rejects
// the file rather than being replaced.
std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::string text = ss.str();
    if (!utf8_well_formed(text))
        return std::nullopt;
    return text;
}

// A key that is present but empty counts as missing, so "title:" with no value still gets the
// fallback.
std::string value_or(const std::map<std::string, std::string>& keys, const char* key, std::string fallback)
{
    auto it = keys.find(key);
    return it == keys.end() || it->second.empty() ? std::move(fallback) : it->second;
}

// Folder entries in listing order; a missing or unreadable folder has none.
std::vector<fs::directory_entry> entries_of(const fs::path& dir)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // The error_code overloads keep a missing folder from throwing. If a later step fails, the
    // entries gathered so far are still returned.
    while (!ec && it != end) {
        out.push_back(*it);
        it.increment(ec);
    }
    return out;
}

// The manifest must not be null. A disabled member, or one whose persona file can't be parsed,
// yields nothing and so drops out of the list.
std::optional<Agent> staff_persona(const staff::Staff* manifest, const StandingOrderSources& orders)
{
    if (!manifest->enabled)
        return std::nullopt;
    fs::path persona_path = manifest->persona_path();
    auto agent = parse_persona_file(persona_path);
    if (!agent)
        return std::nullopt;
    // The manifest's name replaces the one in the persona file, so lookups go by the staff name.
    // The mode still comes from the file.
    agent->name = manifest->name;
    if (!manifest->title.empty())
        agent->title = manifest->title;
    agent->description = "Staff: " + manifest->name;
    agent->file = persona_path;

    // The brief is optional: when it is unreadable or blank, the persona text stays as parsed.
    if (auto brief = read_text(manifest->brief_path())) {
        auto trimmed = unicode_trim(*brief);
        if (!trimmed.empty())
            agent->persona = agent->persona.value_or("") + "\n\n# Standing orders\n\n" + std::string(trimmed);
    }
    // This runs after the brief is appended, so a router heading written in either the persona
    // file or the brief keeps the router order from being added a second time. The other two
    // orders are added regardless.
    if (manifest->name == "secretary") {
        std::string text = agent->persona.value_or("");
        if (text.find(kRouterHeading) == std::string::npos) {
            text += "\n\n# Standing orders (always on, override any conflicting rules above)\n\n";
            text += kRouterOrder;
        }
        text += "\n\n";
        text += kSpamMutingOrder;
        text += "\n\n";
        text += kConversationMemoryOrder;
        // The language source may be unset, which is tested before the call; an empty result adds
        // nothing, not even the separator.
        if (auto language = orders.language ? orders.language() : std::string(); !language.empty()) {
            text += "\n\n";
            text += language;
        }
        agent->persona = std::move(text);
    }
    return agent;
}

}  // namespace

fs::path personas_dir(const fs::path& data_dir) { return data_dir / "ai" / "agents"; }
fs::path staff_dir(const fs::path& data_dir) { return data_dir / "config" / "ai" / "staff"; }

std::optional<Agent> parse_persona_file(const fs::path& path)
{
    auto text = read_text(path);
    if (!text)
        return std::nullopt;
    auto fm = split_frontmatter(*text);
    Agent a;
    // Without a name key the file stem serves: "notes.md" becomes "notes".
    a.name = value_or(fm.keys, "name", path.stem().string());
    if (a.name.empty())
        return std::nullopt;
    auto mode = fm.keys.find("mode");
    // Only the exact words "plan" and "debug" are taken; anything else, such as "Plan" or "auto",
    // becomes "build".
    a.mode = mode != fm.keys.end() && (mode->second == "plan" || mode->second == "debug") ? mode->second : "build";
    a.title = value_or(fm.keys, "title", a.name);
    a.description = value_or(fm.keys, "description", "Custom agent persona");
    // A blank body leaves persona unset instead of empty, which is what lets persona() fall
    // through to its other texts.
    auto body = unicode_trim(fm.body);
    if (!body.empty())
        a.persona = std::string(body);
    a.file = path;
    a.builtin = false;
    return a;
}

std::vector<Agent> list(const fs::path& data_dir, const StandingOrderSources& orders)
{
    std::vector<Agent> found;
    for (const auto& e : entries_of(personas_dir(data_dir))) {
        // The comparison is case-sensitive, so "x.MD" is skipped.
        auto ext = e.path().extension();
        if (ext != ".md" && ext != ".markdown")
            continue;
        if (auto a = parse_persona_file(e.path()))
            found.push_back(std::move(*a));
    }
    for (const auto& member : staff::StaffStore(data_dir).list())
        if (auto a = staff_persona(&member, orders))
            found.push_back(std::move(*a));
    // Files were pushed before staff, and the stable sort keeps that order among equal names; an
    // unstable sort could change which one get() returns.
    std::stable_sort(found.begin(), found.end(), [](const Agent& x, const Agent& y) { return x.name < y.name; });

    // Duplicates are not removed. A file named "plan" is listed too, but get() stops at the
    // built-in ahead of it.
    std::vector<Agent> out = {builtin("build"), builtin("plan"), builtin("debug")};
    for (auto& a : found)
        out.push_back(std::move(a));
    return out;
}

std::optional<Agent> get(std::string_view name, const fs::path& data_dir, const StandingOrderSources& orders)
{
    for (auto& a : list(data_dir, orders))
        if (a.name == name)
            return std::move(a);
    return std::nullopt;
}

Agent resolve(std::string_view name, const fs::path& data_dir, const StandingOrderSources& orders)
{
    // These names are settled before the folders are read, so a persona file named "main" or
    // "auto" can't be reached through here, though get() would find it.
    if (name == "main" || name.empty())
        return builtin("build");
    if (name == "auto")
        return builtin("auto");
    if (auto a = get(name, data_dir, orders))
        return std::move(*a);
    return builtin("build");
}

std::string persona(std::string_view name, const fs::path& data_dir, const StandingOrderSources& orders)
{
    Agent a = resolve(name, data_dir, orders);
    if (a.persona)
        return *a.persona;
    if (a.builtin)
        return std::string(mode_text(a.mode));
    // The generic text serves a listed persona without text of its own. An unknown name has
    // already become the build persona in resolve().
    return generic_persona(name);
}

std::string effective_persona(std::string_view name, std::string_view mode, const fs::path& data_dir,
                              const StandingOrderSources& orders)
{
    Agent a = resolve(name, data_dir, orders);
    std::string text = a.persona.value_or("");
    if (!unicode_trim(text).empty())
        text += "\n\n";
    // The mode text follows the caller's mode, not the persona's own, so a persona can be run in a
    // mode other than its declared one.
    text += mode_text(mode);
    return text;
}

}  // namespace pelunox::agents
