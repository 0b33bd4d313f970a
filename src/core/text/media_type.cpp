/*
 * Parses a content type in one pass from left to right and answers questions about the result. A
 * fault in the type or subtype rejects the whole text, while one in a parameter drops that
 * parameter alone. Names are lower-cased during parsing, and the lookups and JSON tests rely on
 * that by comparing exactly; values keep their case.
 */
#include "core/text/media_type.hpp"

#include "core/text/ascii.hpp"

namespace pelunox {

namespace {

// RFC 9110's tchar.
bool token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

bool is_token(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!token_char(c))
            return false;
    return true;
}

}  // namespace

std::optional<std::string> MediaType::parameter(std::string_view name) const
{
    std::string wanted = ascii_lower(name);
    // Repeated parameters are all stored in order, so the first wins. The keys of a MediaType
    // filled by hand must already be lower case.
    for (const auto& [key, value] : parameters)
        if (key == wanted)
            return value;
    return std::nullopt;
}

std::optional<MediaType> parse_media_type(std::string_view text)
{
    // Tab is let through as optional white space. Bytes of 0x80 and above pass here too, but the
    // token checks refuse them outside quoted values.
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return std::nullopt;
    }
    size_t at = text.find(';');
    std::string_view essence = trim_ows(text.substr(0, at));
    size_t slash = essence.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    MediaType out;
    // Splits at the first slash; a second one lands in the subtype and fails the token check, so
    // "a/b/c" is refused.
    std::string_view type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype))
        return std::nullopt;
    out.type = ascii_lower(type);
    out.subtype = ascii_lower(subtype);
    // Parameters: ";" name "=" (token | quoted-string), a ";" inside quotes
    // belonging to the value.
    while (at != std::string_view::npos && at < text.size()) {
        // Each round starts with at on a ";" and must leave it on the next one or at npos, or the
        // loop would not end properly.
        ++at;  // past the ";"
        while (at < text.size() && is_ows(text[at]))
            ++at;
        size_t name_end = at;
        while (name_end < text.size() && text[name_end] != '=' && text[name_end] != ';')
            ++name_end;
        std::string_view name = trim_ows(text.substr(at, name_end - at));
        if (name_end >= text.size() || text[name_end] == ';') {
            at = name_end < text.size() ? name_end : std::string_view::npos;
            continue;  // a parameter without a value
        }
        size_t v = name_end + 1;
        std::string value;
        bool readable = true;
        if (v < text.size() && text[v] == '"') {
            ++v;
            bool closed = false;
            for (; v < text.size(); ++v) {
                // A backslash makes the next byte literal, so an escaped quote does not close the
                // value.
                if (text[v] == '\\' && v + 1 < text.size()) {
                    value += text[++v];
                } else if (text[v] == '"') {
                    closed = true;
                    ++v;
                    break;
                } else {
                    value += text[v];
                }
            }
            // Without a closing quote the scan has used up the text, so the search below finds no
            // ";" and parsing ends with this parameter dropped.
            readable = closed;
            at = text.find(';', v);
        } else {
            at = text.find(';', v);
            value =
                std::string(trim_ows(text.substr(v, at == std::string_view::npos ? std::string_view::npos : at - v)));
            // An empty unquoted value is no token, so "a=" is dropped, while a="" is kept with an
            // empty value.
            readable = is_token(value);
        }
        if (readable && is_token(name))
            out.parameters.emplace_back(ascii_lower(name), std::move(value));
    }
    return out;
}

bool is_json_media_type(const MediaType& t)
{
    if (t.subtype == "json")
        return t.type == "application" || t.type == "text";
    // The size test refuses a subtype that is only "+json", with nothing before the suffix.
    return t.subtype.size() > 5 && t.subtype.ends_with("+json");
}

bool is_json_media_type(std::string_view text)
{
    auto t = parse_media_type(text);
    return t && is_json_media_type(*t);
}

}  // namespace pelunox
