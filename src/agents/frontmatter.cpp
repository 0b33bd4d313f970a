#include "agents/frontmatter.hpp"

#include <vector>

#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"

namespace pelunox::agents {

namespace {


constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view strip_chars(std::string_view s, char c)
{
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == c)
        s.remove_suffix(1);
    return s;
}

}  // namespace

FrontMatter split_frontmatter(std::string_view text)
{
    FrontMatter whole{{}, std::string(text)};
    std::string_view rest = text;
    while (rest.starts_with(kBom))
        rest.remove_prefix(kBom.size());
    if (!rest.starts_with("---"))
        return whole;

    // Lines after the opening dashes: [begin, end) offsets into `rest`.
    std::vector<std::string_view> block;
    size_t line_start = 3;
    for (;;) {
        size_t nl = rest.find('\n', line_start);
        std::string_view line =
            rest.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
        if (line_start > 3 && unicode_trim(line) == "---") {
            FrontMatter out;
            for (auto l : block) {
                auto t = unicode_trim(l);
                if (t.empty() || t.front() == '#')
                    continue;
                auto colon = t.find(':');
                if (colon == std::string_view::npos)
                    continue;
                auto key = unicode_trim(t.substr(0, colon));
                auto value = strip_chars(strip_chars(unicode_trim(t.substr(colon + 1)), '"'), '\'');
                out.keys[std::string(key)] = std::string(value);
            }
            size_t dashes = line_start + line.find("---") + 3;
            out.body = std::string(rest.substr(dashes));
            return out;
        }
        block.push_back(line);
        if (nl == std::string_view::npos)
            return whole;
        line_start = nl + 1;
    }
}

std::string strip_frontmatter(std::string_view text)
{
    return std::string(unicode_trim(split_frontmatter(text).body));
}

}  // namespace pelunox::agents
