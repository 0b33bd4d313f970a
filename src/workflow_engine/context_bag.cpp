/*
 * Holds a run's variables in one flat map and fills templates from it. Lookups take a string_view
 * without building a key string, since the map compares transparently. substitute() handles one
 * text, and substitute_value() applies it to each string nested in a JSON value, returning a new
 * value and leaving its input alone.
 */
#include "workflow_engine/context_bag.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::workflow_engine {

ContextBag ContextBag::seed(Json variables)
{
    ContextBag bag;
    if (!variables.is_object())
        return bag;
    for (auto& [name, value] : variables.items())
        bag.vars_[name] = std::move(value);
    return bag;
}

std::optional<Json> ContextBag::get(std::string_view name) const
{
    auto it = vars_.find(name);
    if (it == vars_.end())
        return std::nullopt;
    return it->second;
}

std::string ContextBag::text(std::string_view name) const
{
    auto it = vars_.find(name);
    if (it == vars_.end() || !it->second.is_string())
        return {};
    return it->second.get<std::string>();
}

void ContextBag::set(std::string name, Json value) { vars_[std::move(name)] = std::move(value); }

void ContextBag::remove(std::string_view name)
{
    if (auto it = vars_.find(name); it != vars_.end())
        vars_.erase(it);
}

Json ContextBag::to_json() const
{
    Json out = Json::object();
    for (const auto& [name, value] : vars_)
        out[name] = value;
    return out;
}

std::string ContextBag::substitute(std::string_view text) const
{
    // Matches of \$\{([^}]+)\}, scanned left to right without overlap.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The name runs to the first "}", so "${a${b}" asks for the single name "a${b". An opening
        // without a "}" ends the scan, and the rest is copied as written.
        std::size_t open = text.find("${", i);
        if (open == std::string_view::npos)
            break;
        std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos)
            break;
        // Only the "$" is consumed, so the scan goes on right behind it: with a = 1, "${}${a}"
        // gives "${}1".
        if (close == open + 2) {  // "${}" holds no name: no match here
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        out.append(text.substr(i, open - i));
        std::string_view name = unicode_trim(text.substr(open + 2, close - open - 2));
        // A number 3 in n turns "Hi ${ n }!" into "Hi 3!"; an unknown name leaves "Hi !".
        if (auto it = vars_.find(name); it != vars_.end())
            out += it->second.is_string() ? it->second.get<std::string>() : to_compact_json(it->second);
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}

Json substitute_value(const ContextBag& bag, const Json& value)
{
    if (value.is_string())
        return bag.substitute(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(substitute_value(bag, item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, member] : value.items())
            out[name] = substitute_value(bag, member);
        return out;
    }
    return value;
}

}  // namespace pelunox::workflow_engine
