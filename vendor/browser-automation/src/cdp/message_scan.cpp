#include "browser-automation/src/cdp/message_scan.hpp"

#include <charconv>
#include <cstring>
#include <string>

namespace pelunox::browser_automation::cdp {

namespace {

// A member name as written between its quotes is "id", escapes decoded.
bool is_id_key(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return raw == "id";
    Json key = Json::parse("\"" + std::string(raw) + "\"", nullptr, false);
    return key.is_string() && key.get_ref<const std::string&>() == "id";
}

// The position of the quote that ends a string starting at `from` (the
// text's size when none does). Strings make up most of a large message
// (page text, images in Base64), so quotes are searched with memchr; one is
// escaped when an odd run of backslashes stands right before it.
size_t closing_quote(std::string_view text, size_t from)
{
    size_t at = from;
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, '"', text.size() - at);
        if (!hit)
            return text.size();
        const size_t quote = static_cast<const char*>(hit) - text.data();
        size_t run = quote;
        while (run > from && text[run - 1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote;
        at = quote + 1;
    }
    return text.size();
}

}  // namespace

MessageScan scan_message(std::string_view text)
{
    MessageScan out;
    size_t depth = 0;
    bool expect_key = false;  // inside the top-level object, before a member name
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t start = i + 1;
            i = closing_quote(text, start);
            if (depth == 1 && expect_key && !out.top_level_id && is_id_key(text.substr(start, i - start))) {
                size_t at = text.find_first_not_of(" \t\r\n", i + 1);
                if (at != std::string_view::npos && text[at] == ':') {
                    at = text.find_first_not_of(" \t\r\n", at + 1);
                    if (at != std::string_view::npos) {
                        int64_t id = 0;
                        auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), id);
                        bool plain = ec == std::errc() &&
                                     (end == text.data() + text.size() || (*end != '.' && *end != 'e' && *end != 'E'));
                        if (plain)
                            out.top_level_id = id;
                    }
                }
            }
            expect_key = false;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            if (depth > out.max_depth)
                out.max_depth = depth;
            expect_key = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            if (depth > 0)
                --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return out;
}

Json parse_message(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace pelunox::browser_automation::cdp
