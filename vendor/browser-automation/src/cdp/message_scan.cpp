#include "browser-automation/src/cdp/message_scan.hpp"

#include <charconv>

namespace pelunox::browser_automation::cdp {

MessageScan scan_message(std::string_view text)
{
    MessageScan out;
    size_t depth = 0;
    bool expect_key = false;  // inside the top-level object, before a member name
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t start = i + 1;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (depth == 1 && expect_key && !out.top_level_id && text.substr(start, i - start) == "id") {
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

}  // namespace pelunox::browser_automation::cdp
