/*
 * Picks the branch, "in" or "out", for the two deciding nodes from their loosely typed JSON
 * settings. Both entry points read settings through rt_field and test the type before use, so a
 * setting of the wrong type acts like an absent one. time_route lets a run in only if the weekday
 * list and then the time window, where given, both pass. condition_route searches one context text
 * with a compiled pattern.
 */
#include "workflow_engine/routes.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine {

namespace {

// "H:MM" or "HH:MM" as minutes since midnight.
std::optional<int> rt_minutes(std::string_view t)
{
    auto colon = t.find(':');
    // One or two characters must precede the colon and exactly two follow it, which also keeps the
    // indexing below in range: "8:05" has its colon at 1 and size 4, while "08:5" has it at 2 and
    // would need size 5.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || t.size() != colon + 3)
        return std::nullopt;
    int h = 0;
    for (char c : t.substr(0, colon)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        h = h * 10 + (c - '0');
    }
    char m1 = t[colon + 1], m2 = t[colon + 2];
    if (m1 < '0' || m1 > '5' || m2 < '0' || m2 > '9' || h > 23)
        return std::nullopt;
    // "8:05" gives 8 * 60 + 0 + 5 = 485; the checks above keep the result within 0 to 1439.
    return h * 60 + (m1 - '0') * 10 + (m2 - '0');
}

bool rt_in_window(std::string_view window, const std::tm& local)
{
    auto dash = window.find('-');
    // A window without a dash sets no limit.
    if (dash == std::string_view::npos)
        return true;
    std::string_view start = unicode_trim(window.substr(0, dash));
    std::string_view end = unicode_trim(window.substr(dash + 1));
    auto from = rt_minutes(start), to = rt_minutes(end);
    if (from && to) {
        // Times are compared as times of day, so "8:00" means 08:00, and a
        // window whose end precedes its start spans midnight.
        int now = local.tm_hour * 60 + local.tm_min;
        // Both ends are included, so "09:00-17:00" still holds at 17:00 and closes at 17:01.
        if (*from <= *to)
            return now >= *from && now <= *to;
        // "22:00-06:00" gives 1320 and 360: 23:30 (1410) passes the first test, 05:00 (300) the
        // second, and noon (720) neither.
        return now >= *from || now <= *to;
    }
    // An end that is no time of day: the ends are compared as texts.
    std::string now = fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
    // This lets "09:00-24:00" work, since "23:59" sorts before "24:00". An empty end sorts before
    // every time and keeps the window shut.
    return !(now < start) && !(now > end);
}

const Json* rt_field(const models::Node& node, const char* key)
{
    if (!node.extra.is_object())
        return nullptr;
    auto it = node.extra.find(key);
    return it == node.extra.end() ? nullptr : &*it;
}

}  // namespace

std::string time_route(const models::Node& node, const std::tm& local)
{
    static constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    if (const Json* days = rt_field(node, "days"); days && days->is_array()) {
        // tm_wday counts from Sunday as 0, so the table must begin with "sun".
        std::string_view today = kDays[static_cast<std::size_t>(local.tm_wday % 7)];
        bool match = false;
        for (const auto& day : *days) {
            if (!day.is_string())
                continue;
            std::string lower = ascii_lower(day.get_ref<const std::string&>());
            // Only the first three letters decide: "Mon" and "monday" both match on a Monday. An
            // empty list matches no day and gives "out".
            if (lower.size() >= 3 && lower.starts_with(today)) {
                match = true;
                break;
            }
        }
        if (!match)
            return "out";
    }
    if (const Json* window = rt_field(node, "window"); window && window->is_string())
        if (!rt_in_window(window->get_ref<const std::string&>(), local))
            return "out";
    return "in";
}

std::string condition_route(const models::Node& node, const ContextBag& context)
{
    const Json* field = rt_field(node, "field");
    const Json* pattern = rt_field(node, "pattern");
    std::string name = field && field->is_string() ? field->get<std::string>() : std::string();
    std::string re_text = pattern && pattern->is_string() ? pattern->get<std::string>() : std::string();
    std::string text = context.text(name);
    auto re = workflows::waits::compiled_pattern(re_text);
    // A pattern that does not compile takes the "out" branch instead of failing the run.
    if (!re->ok())
        return "out";
    // The pattern may match anywhere in the text; one meant for the whole text needs its own
    // anchors.
    return re2::RE2::PartialMatch(text, *re) ? "in" : "out";
}

}  // namespace pelunox::workflow_engine
