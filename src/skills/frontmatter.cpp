#include "skills/frontmatter.hpp"

#include <vector>

#include "core/json/json_member.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::skills {

namespace {

// Longest description taken from a folded continuation line, in characters.
constexpr size_t kFoldedDescriptionChars = 300;

// The block between the opening three hyphens and the first "\n---" after
// them, and where the text after that "\n---" starts; nothing when the text
// has no front matter.
struct Block {
    std::string_view inner;
    size_t after_close = 0;
};

std::optional<Block> find_block(std::string_view text)
{
    if (text.size() < 3 || text.substr(0, 3) != "---")
        return std::nullopt;
    size_t close = text.find("\n---", 3);
    if (close == std::string_view::npos)
        return std::nullopt;
    return Block{text.substr(3, close - 3), close + 4};
}

// The block's lines: split at line feeds, a closing carriage return dropped,
// each trimmed.
std::vector<std::string_view> block_lines(std::string_view block)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(unicode_trim(line));
        start = end + 1;
    }
    return lines;
}

// All leading and trailing double quotes, then all single quotes.
std::string unquote(std::string_view value)
{
    auto trim_char = [](std::string_view v, char c) {
        while (!v.empty() && v.front() == c)
            v.remove_prefix(1);
        while (!v.empty() && v.back() == c)
            v.remove_suffix(1);
        return v;
    };
    return std::string(trim_char(trim_char(value, '"'), '\''));
}

bool folded_marker(std::string_view value)
{
    return value.empty() || value == ">" || value == "|" || value == ">-" || value == "|-";
}

}  // namespace

std::optional<std::string> strip_key(std::string_view line, std::string_view key)
{
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
        return std::nullopt;
    return std::string(unicode_trim(line.substr(key.size() + 1)));
}

Frontmatter parse_frontmatter(std::string_view text)
{
    Frontmatter fm;
    auto block = find_block(text);
    if (!block)
        return fm;
    bool folded = false;
    for (std::string_view line : block_lines(block->inner)) {
        if (auto v = strip_key(line, "name")) {
            fm.name = unquote(*v);
        } else if (auto v = strip_key(line, "description")) {
            std::string value = unquote(*v);
            if (folded_marker(value))
                folded = true;
            else
                fm.description = std::move(value);
        } else if (auto v = strip_key(line, "env")) {
            fm.env = ascii_lower(unquote(*v));
        } else if (auto v = strip_key(line, "setup")) {
            fm.setup = unquote(*v);
        } else if (auto v = strip_key(line, "server")) {
            fm.server = unquote(*v);
        } else if (auto v = strip_key(line, "interactive")) {
            fm.interactive = *v == "true";
        } else if (folded && fm.description.empty() && !line.empty()) {
            if (line.find(':') != std::string_view::npos)
                continue;
            fm.description = utf8_first_chars(line, kFoldedDescriptionChars);
            folded = false;
        }
    }
    return fm;
}

std::string strip_frontmatter(std::string_view text)
{
    auto block = find_block(text);
    if (!block)
        return std::string(text);
    std::string_view rest = text.substr(block->after_close);
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    return std::string(rest);
}

std::string frontmatter_version(std::string_view text)
{
    auto block = find_block(text);
    if (!block)
        return {};
    for (std::string_view line : block_lines(block->inner))
        if (auto v = strip_key(line, "version"))
            return unquote(*v);
    return {};
}

std::string get_str(const Json& obj, std::string_view key)
{
    return string_member_or_empty(obj, key);
}

}  // namespace pelunox::skills
