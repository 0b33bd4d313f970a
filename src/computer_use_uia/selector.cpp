/*
 * Turns selector text into steps of conditions, and tests one element's facts against one step.
 * parse_selector cuts the text at ">>", then "||", then "&&", and condition reads each piece; the
 * first error ends the parse. Role and name values are lowercased during the parse and the
 * element's role and name in matches, so both sides must fold case alike. Ids keep their case on
 * both sides.
 */
#include "computer_use_uia/selector.hpp"

#include <fmt/format.h>

#include "core/text/quote.hpp"

namespace pelunox::computer_use_uia {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// An empty input gives one empty piece, and so does a trailing separator: "a||" gives "a" and "".
// parse_selector relies on this to report empty steps and conditions.
std::vector<std::string_view> split(std::string_view s, std::string_view sep)
{
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        s.remove_prefix(at + sep.size());
    }
}

// Folds ASCII letters only; bytes of other characters pass unchanged, so "É" and "é" stay
// different.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<Condition> condition(std::string_view term)
{
    term = trim(term);
    // The first colon ends the kind, so a value may hold more of them: "name:Save: all" looks for
    // "save: all".
    auto colon = term.find(':');
    if (colon == std::string_view::npos)
        return fail(fmt::format("condition {} has no kind (use role:, name: or id:)", quoted_literal(term)));
    std::string_view kind = term.substr(0, colon);
    std::string value(trim(term.substr(colon + 1)));
    if (value.empty() && (kind == "role" || kind == "name" || kind == "id"))
        return fail(fmt::format("condition {} has no value", quoted_literal(term)));
    if (kind == "role")
        return Condition{Condition::Kind::Role, lower(value)};
    if (kind == "name")
        return Condition{Condition::Kind::Name, lower(value)};
    if (kind == "id")
        return Condition{Condition::Kind::Id, value};
    if (kind == "process")
        return fail("process: may only be the first step");
    return fail(fmt::format("unknown condition {} (use role:, name: or id:)", quoted_literal(kind)));
}

}  // namespace

Result<Selector> parse_selector(std::string_view text)
{
    Selector out;
    auto steps = split(trim(text), ">>");
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string_view step = trim(steps[i]);
        if (step.empty())
            return fail("empty selector step");
        // The rest of a process step is taken whole, so a "||" there is part of the name. 8 is the
        // length of "process:".
        if (i == 0 && step.starts_with("process:")) {
            std::string name(trim(step.substr(8)));
            if (name.empty())
                return fail("process: needs an application name");
            out.process = std::move(name);
            continue;
        }
        Step s;
        for (auto alternative : split(step, "||")) {
            std::vector<Condition> all;
            for (auto term : split(alternative, "&&")) {
                if (trim(term).empty())
                    return fail(fmt::format("empty condition in {}", quoted_literal(step)));
                all.push_back(TRY(condition(term)));
            }
            s.any.push_back(std::move(all));
        }
        out.steps.push_back(std::move(s));
    }
    return out;
}

bool matches(const Step& step, const Facts& e)
{
    std::string role = lower(e.role), name = lower(e.name);
    for (const auto& all : step.any) {
        // One failed condition ends this alternative and the next one is tried; a step without
        // alternatives matches nothing.
        bool ok = true;
        for (const auto& c : all) {
            switch (c.kind) {
            case Condition::Kind::Role:
                ok = role == c.value;
                break;
            case Condition::Kind::Name:
                ok = name.find(c.value) != std::string::npos;
                break;
            case Condition::Kind::Id:
                ok = e.id == c.value;
                break;
            }
            if (!ok)
                break;
        }
        if (ok)
            return true;
    }
    return false;
}

}  // namespace pelunox::computer_use_uia
