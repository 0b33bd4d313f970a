/*
 * Splits a field instruction into words and switches, and wraps the field's result in a link when
 * the first word is "hyperlink" and a target can be made out. The target text, with any location
 * joined to it, goes through classify, which decides between internal anchor, absolute URL and
 * relative reference. Whenever no link can be formed, the result comes back as it was given.
 */
#include "dedevi/shared/fields.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::fields {

std::vector<Token> tokenize(std::string_view instruction)
{
    const std::u32string s = text::to_u32(instruction);
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        if (is_unicode_space(s[i])) {
            ++i;
            continue;
        }
        // Tested only where a token starts, so the backslash inside an unquoted C:\docs stays part
        // of the word. A lone one at the end closes the scan.
        if (s[i] == '\\') {
            if (i + 1 >= s.size())
                break;
            char32_t c = s[i + 1];
            if (c >= 'A' && c <= 'Z')
                c = c - 'A' + 'a';
            tokens.push_back({true, text::from_u32(std::u32string(1, c))});
            i += 2;
            continue;
        }
        std::u32string word;
        if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\') {
                    if (i + 1 >= s.size()) {
                        ++i;
                        break;
                    }
                    if (s[i + 1] == '"' || s[i + 1] == '\\') {
                        word += s[i + 1];
                    } else {
                        word += s[i];
                        word += s[i + 1];
                    }
                    i += 2;
                    continue;
                }
                word += s[i++];
            }
            ++i;  // the closing quote
        } else {
            while (i < s.size() && !is_unicode_space(s[i]))
                word += s[i++];
        }
        tokens.push_back({false, text::from_u32(word)});
    }
    return tokens;
}

std::vector<Inline> field_result(std::string_view instruction, std::vector<Inline> result)
{
    std::vector<Token> tokens = tokenize(instruction);
    if (tokens.empty() || tokens[0].is_switch || !text::iequals_ascii(tokens[0].text, "hyperlink"))
        return result;
    // HYPERLINK "page.html" \l "top" fills both and links to page.html#top; with \l alone the link
    // is internal. The first non-blank word is the target, later ones are ignored.
    std::optional<std::string> target, location;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (!t.is_switch) {
            std::string trimmed(unicode_trim(t.text));
            if (!target && !trimmed.empty())
                target = std::move(trimmed);
            continue;
        }
        // These switches take the next word as their argument. Skipping it keeps a tooltip given
        // with \o from being taken for the target.
        if (t.text == "l" || t.text == "o" || t.text == "t") {
            if (i + 1 < tokens.size() && !tokens[i + 1].is_switch) {
                ++i;
                std::string arg(unicode_trim(tokens[i].text));
                if (t.text == "l" && !arg.empty())
                    location = std::move(arg);
            }
        }
    }
    LinkTarget link;
    if (location)
        location = internal_name(*location);
    if (!target && (!location || location->empty()))
        return result;
    if (!target)
        link = LinkTarget::internal(*location);
    else if (!location)
        link = classify(*target);
    else
        link = classify(*target + "#" + *location);
    // A link with nothing to show is not made.
    if (inlines_are_empty(result))
        return result;
    std::vector<Inline> out;
    out.push_back(Inline{Inline::Link{std::move(link), std::move(result)}});
    return out;
}

std::string internal_name(std::string_view reference)
{
    // Without a bar, find gives npos and substr keeps the whole text.
    return std::string(reference.substr(0, reference.find('|')));
}

LinkTarget classify(std::string text)
{
    if (!text.empty() && text[0] == '#')
        return LinkTarget::internal(internal_name(std::string_view(text).substr(1)));
    if (uri::is_absolute_uri(text))
        return LinkTarget::url(std::move(text));
    return LinkTarget::relative(std::move(text));
}

LinkTarget classify_rel_target(bool external, std::string text)
{
    // A target not marked external stays relative even if it looks like a URL or starts with '#'.
    return external ? classify(std::move(text)) : LinkTarget::relative(std::move(text));
}

}  // namespace pelunox::dedevi::fields
