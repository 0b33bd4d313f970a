/*
 * Turns text into front end and browser display values. Both parsers fold the input first and then
 * compare it with lower-case words. They part ways on unknown text: `Surface` falls back to
 * desktop, while `BrowserDisplay` returns nothing and leaves the choice to the caller.
 */
#include "models/surface.hpp"

#include <string>

namespace pelunox::models {

namespace {

// Trims white space at both ends and lower-cases ASCII letters.
std::string fold(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Text made up only of white space ends up empty.
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    std::string out(text);
    // Bytes outside A to Z, UTF-8 sequences included, stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

Surface Surface::parse(std::string_view text)
{
    std::string t = fold(text);
    if (t == "web")
        return web;
    if (t == "cli")
        return cli;
    if (t == "manager")
        return manager;
    return desktop;
}

std::optional<BrowserDisplay> BrowserDisplay::parse(std::string_view text)
{
    std::string t = fold(text);
    if (t == "docked" || t == "sidebar" || t == "sidebar-docked")
        return BrowserDisplay(docked);
    if (t == "hidden" || t == "headless")
        return BrowserDisplay(hidden);
    if (t == "window" || t == "undocked")
        return BrowserDisplay(window);
    return std::nullopt;
}

std::string_view BrowserDisplay::text() const
{
    // Aliases are not remembered: "sidebar" parses to docked and is written back as "docked".
    switch (value_) {
    case docked: return "docked";
    case hidden: return "hidden";
    case window: return "window";
    }
    return "docked";
}

}  // namespace pelunox::models
