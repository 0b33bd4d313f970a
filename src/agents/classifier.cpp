/*
 * Renders the persona menu and maps a model's free-form reply back to one of the candidate names.
 * Reading the reply goes from strict to loose: the whole text, then its first line, then a search
 * for names mentioned anywhere in it. Whatever the strict steps extract is checked against the
 * candidates, so a returned name is always one of theirs.
 */
#include "agents/classifier.hpp"

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"

namespace pelunox::agents {

namespace {


std::string_view strip_backticks(std::string_view s)
{
    while (!s.empty() && s.front() == '`')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '`')
        s.remove_suffix(1);
    return s;
}

bool is_candidate(std::string_view name, const std::vector<Agent>& candidates)
{
    for (const auto& c : candidates)
        if (c.name == name)
            return true;
    return false;
}

// The result of the JSON and "name:" forms may be no candidate, so callers must check it. The
// first string found wins: {"agent":"x","name":"plan"} gives "x", and "plan" is then found only by
// the later mention search.
std::optional<std::string> extract(std::string_view text, const std::vector<Agent>& candidates)
{
    if (auto doc = parse_json(text); doc && doc->is_object()) {
        for (const char* key : {"agent", "name"}) {
            auto it = doc->find(key);
            if (it != doc->end() && it->is_string())
                return it->get<std::string>();
        }
    }
    if (text.starts_with("name:")) {
        std::string_view rest = unicode_trim(text.substr(5));
        while (!rest.empty() && rest.front() == '"')
            rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '"')
            rest.remove_suffix(1);
        return std::string(rest);
    }
    if (is_candidate(text, candidates))
        return std::string(text);
    return std::nullopt;
}

}  // namespace

std::string classification_menu_of(const std::vector<Agent>& personas)
{
    std::string out;
    for (const auto& a : personas) {
        // A persona file may be named "auto" yet carry mode "build", so the name is tested as well
        // as the mode.
        if (a.name == "auto" || a.mode == "auto")
            continue;
        if (!out.empty())
            out += '\n';
        out += "- name: " + a.name + "\n  title: " + a.title + "\n  mode: " + a.mode +
               "\n  description: " + a.description;
    }
    return out;
}

std::string classification_menu(const fs::path& data_dir) { return classification_menu_of(list(data_dir)); }

std::optional<std::string> parse_classifier_answer(std::string_view answer, const std::vector<Agent>& candidates)
{
    std::string_view trimmed = unicode_trim(answer);
    if (trimmed.empty())
        return std::nullopt;
    std::string_view cleaned = unicode_trim(strip_backticks(trimmed));

    if (auto name = extract(cleaned, candidates); name && is_candidate(*name, candidates))
        return name;

    // Helps when an explanation follows the name: "name: plan\nIt is new" fails as a whole, since
    // everything after the colon is taken, but its first line gives "plan".
    std::string_view first = cleaned.substr(0, cleaned.find('\n'));
    first = unicode_trim(strip_backticks(unicode_trim(first)));
    if (!first.empty() && first != cleaned)
        if (auto name = extract(first, candidates); name && is_candidate(*name, candidates))
            return name;

    std::string haystack = ascii_lower(cleaned);
    std::optional<std::string> best;
    size_t best_at = std::string::npos;
    for (const auto& c : candidates) {
        // An empty name would be found at position 0 and beat every real mention.
        if (c.name.empty())
            continue;
        size_t at = haystack.find(ascii_lower(c.name));
        // The strict comparison keeps the earlier candidate on a tie. With "plan" listed before
        // "planner", the reply "use planner" finds both at 4 and gives "plan".
        if (at != std::string::npos && (best_at == std::string::npos || at < best_at)) {
            best_at = at;
            // The candidate's own spelling is returned, not the lowered one, so an exact lookup by
            // name still works.
            best = c.name;
        }
    }
    return best;
}

}  // namespace pelunox::agents
