/*
 * Turns CSS text into flat rules and finds those that fit an element. Stylesheet::add strips
 * comments, cuts the text at braces and hands each body to parse_declarations, which separates
 * normal from important properties; each accepted selector then gets up to one rule for either
 * set. matching_rules returns hits in sheet order with their specificity and does not sort them.
 * To cascade, a caller has to overlay them from lowest to highest specificity, keeping sheet order
 * for ties.
 */
#include "dedevi/shared/css.hpp"

#include "core/text/ascii.hpp"

namespace pelunox::dedevi {

namespace {

std::string strip_comments(std::string_view css)
{
    std::string out;
    size_t at = 0;
    while (at < css.size()) {
        size_t open = css.find("/*", at);
        if (open == std::string_view::npos) {
            out.append(css.substr(at));
            break;
        }
        out.append(css.substr(at, open - at));
        size_t close = css.find("*/", open + 2);
        if (close == std::string_view::npos)
            break;
        at = close + 2;
    }
    return out;
}

// Accepts digits with an optional leading plus, so "+600" gives 600, while "+", "" and "1.5" give
// nothing.
std::optional<uint32_t> parse_u32(std::string_view s)
{
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        // Checking after every digit keeps v far below the 64-bit range, however long the input
        // is.
        if (v > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// Expects name and value already trimmed and in lower case. A property left unset differs from one
// set to false: only the latter overrides an earlier rule when overlaid.
void apply_declaration(StyleProps& props, std::string_view name, std::string_view value)
{
    if (name == "display") {
        props.hidden = value == "none";
    } else if (name == "font-style") {
        props.italic = value == "italic" || value == "oblique";
    } else if (name == "font-weight") {
        // Numbers from 600 up are bold, so 700 is and 500 is not; other words, such as "normal",
        // explicitly turn bold off.
        if (value == "bold" || value == "bolder")
            props.bold = true;
        else if (auto n = parse_u32(value))
            props.bold = *n >= 600;
        else
            props.bold = false;
    } else if (name == "text-decoration" || name == "text-decoration-line") {
        // Values such as "underline" say nothing about strike-through and leave the field unset,
        // so a strike from another rule survives.
        if (value == "none")
            props.strike = false;
        else if (value.find("line-through") != std::string_view::npos)
            props.strike = true;
    }
}

}  // namespace

// A field set to false counts as set, so it can switch off what a weaker rule turned on.
void StyleProps::overlay(const StyleProps& other)
{
    if (other.bold)
        bold = other.bold;
    if (other.italic)
        italic = other.italic;
    if (other.strike)
        strike = other.strike;
    if (other.code)
        code = other.code;
    if (other.hidden)
        hidden = other.hidden;
}

namespace html {

std::pair<StyleProps, StyleProps> parse_declarations(std::string_view text)
{
    StyleProps normal, important;
    size_t at = 0;
    // The last declaration needs no semicolon: semi then becomes the text's size and at moves one
    // past it, which ends the loop.
    while (at <= text.size()) {
        size_t semi = text.find(';', at);
        if (semi == std::string_view::npos)
            semi = text.size();
        std::string_view decl = text.substr(at, semi - at);
        at = semi + 1;
        size_t colon = decl.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = ascii_lower(ascii_trim(decl.substr(0, colon)));
        std::string value = ascii_lower(ascii_trim(decl.substr(colon + 1)));
        StyleProps* target = &normal;
        // "bold !important" is stored as "bold" in the important set. Any other word after the
        // mark leaves the declaration in the normal set, with the mark and word cut off.
        if (size_t bang = value.find('!'); bang != std::string::npos) {
            if (ascii_trim(std::string_view(value).substr(bang + 1)) == "important")
                target = &important;
            value = std::string(ascii_trim_end(std::string_view(value).substr(0, bang)));
        }
        apply_declaration(*target, name, value);
    }
    return {normal, important};
}

}  // namespace html

void Stylesheet::add(std::string_view css)
{
    std::string text = strip_comments(css);
    size_t at = 0;
    while (at < text.size()) {
        size_t close = text.find('}', at);
        if (close == std::string::npos)
            close = text.size();
        std::string_view piece = std::string_view(text).substr(at, close - at);
        at = close + 1;
        size_t open = piece.find('{');
        if (open == std::string_view::npos)
            continue;
        auto [normal, important] = html::parse_declarations(piece.substr(open + 1));
        // Blocks that set none of the supported properties add no rules.
        if (normal.empty() && important.empty())
            continue;
        std::string_view selectors = piece.substr(0, open);
        size_t s = 0;
        while (s <= selectors.size()) {
            size_t comma = selectors.find(',', s);
            if (comma == std::string_view::npos)
                comma = selectors.size();
            std::string_view sel = ascii_trim(selectors.substr(s, comma - s));
            s = comma + 1;
            // Selectors with combinator spaces, pseudo-classes or attributes are skipped one by
            // one, so "p, div b, .x" still yields rules for p and .x.
            if (sel.empty() || sel.find_first_of(" \t\n\r\f:[") != std::string_view::npos)
                continue;
            CssRule rule;
            size_t dot = sel.find('.');
            std::string tag = ascii_lower(sel.substr(0, dot));
            if (!tag.empty())
                rule.tag = tag;
            if (dot != std::string_view::npos)
                rule.klass = std::string(sel.substr(dot + 1));
            // "p" weighs 1, ".note" 10 and "p.note" 11.
            rule.specificity = (rule.tag ? 1 : 0) + (rule.klass ? 10 : 0);
            if (!normal.empty()) {
                rule.props = normal;
                rules_.push_back(rule);
            }
            if (!important.empty()) {
                rule.props = important;
                // The offset puts important rules above all normal ones, whose weight is at most
                // 11. The normal rule was pushed as a copy, so changing this one does not affect
                // it.
                rule.specificity += 1000000;
                rules_.push_back(rule);
            }
        }
    }
}

void Stylesheet::add(const Stylesheet& other) { rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end()); }

std::vector<std::pair<uint32_t, StyleProps>> Stylesheet::matching_rules(std::string_view name,
                                                                        const std::vector<std::string_view>& classes) const
{
    std::vector<std::pair<uint32_t, StyleProps>> out;
    for (const auto& rule : rules_) {
        // Rule tags are stored in lower case and compared exactly, so name must be lower case too;
        // class names keep their case.
        if (rule.tag && *rule.tag != name)
            continue;
        if (rule.klass) {
            bool found = false;
            for (auto c : classes)
                found = found || c == *rule.klass;
            if (!found)
                continue;
        }
        out.emplace_back(rule.specificity, rule.props);
    }
    return out;
}

}  // namespace pelunox::dedevi
