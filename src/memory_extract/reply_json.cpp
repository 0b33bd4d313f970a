/*
 * Finds the first JSON object in free text by trying each opening brace in turn and counting
 * braces up to the one that balances it.
 */
#include "memory_extract/reply_json.hpp"

namespace pelunox::memory_extract {

Result<Json> extract_json_object(std::string_view text)
{
    for (size_t start = text.find('{'); start != std::string_view::npos && start + 1 < text.size();
         start = text.find('{', start + 1)) {
        int depth = 1;
        bool in_string = false;
        for (size_t i = start + 1; i < text.size(); ++i) {
            char c = text[i];
            if (in_string) {
                // Steps over the escaped character, so an escaped quote does not end the string.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_string = false;
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                // In `{x} or {"a":1}` the first brace yields `{x}` and then the whole text,
                // neither of them JSON; the second brace yields the object.
                if (auto value = parse_json(text.substr(start, i - start + 1)); value && value->is_object())
                    return std::move(*value);
                // Not JSON: a later closing brace may end a longer candidate.
                in_string = false;
            }
        }
    }
    return tl::unexpected(Error("no JSON in extractor response"));
}

}  // namespace pelunox::memory_extract
