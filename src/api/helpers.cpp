/*
 * Shared conversions for endpoint input: configuration values are brought to their declared type,
 * free text is reduced to an id, and unusable paths are explained. ICU does the decoding and
 * lower-casing, so both work on Unicode characters rather than bytes.
 */
#include "api/helpers.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace pelunox::api {

namespace fs = std::filesystem;

namespace {

std::u32string to_chars(std::string_view utf8)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    std::u32string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // ICU stores UTF-16, so a character outside the basic plane takes two units; stepping by
        // its length yields it once, not as two halves.
        i += U16_LENGTH(c);
    }
    return out;
}

std::string lower(std::string_view utf8)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps the result independent of the host's language settings, such as
    // Turkish rules for "I".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

// With type "boolean", "Yes" gives true, while "off" and "maybe" both give false, not the default.
// With "number", 3 becomes 3.0 but the string "3" gives the default. Otherwise null gives the
// default and 12 becomes the string "12". A field without a default falls back to null.
Json coerce_config_value(const Json& field, const Json& value)
{
    std::string type = "string";
    if (field.is_object())
        if (auto it = field.find("type"); it != field.end() && it->is_string())
            type = it->get<std::string>();
    Json fallback = nullptr;
    if (field.is_object())
        if (auto it = field.find("default"); it != field.end())
            fallback = *it;
    if (type == "boolean") {
        if (value.is_boolean())
            return value;
        if (value.is_string()) {
            auto s = lower(value.get_ref<const std::string&>());
            return s == "1" || s == "on" || s == "yes" || s == "true";
        }
        return fallback;
    }
    if (type == "number") {
        if (value.is_number())
            return value.get<double>();
        return fallback;
    }
    if (value.is_null())
        return fallback;
    if (value.is_string())
        return value;
    return to_compact_json(value);
}

// "Büro 1" becomes "B-ro-1". Runs are not merged, so "!!" gives "--", and different texts can end
// in the same id.
std::string sanitize_id(std::string_view text)
{
    std::string out;
    for (char32_t c : to_chars(text)) {
        bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
                    c == U'-';
        out.push_back(keep ? static_cast<char>(c) : '-');
    }
    return out.empty() ? "group" : out;
}

std::string unusable_path_reason(std::string_view path, std::string_view what)
{
    if (path.find('\0') != std::string_view::npos)
        return std::string(what) + " contains a NUL byte";
    return {};
}

}  // namespace pelunox::api
