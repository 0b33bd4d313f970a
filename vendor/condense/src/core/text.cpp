#include "condense/src/core/text.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json/json.hpp"

namespace pelunox::condense::utils {

namespace {

// Length of the well-formed prefix of the sequence starting at pos: the full
// length for a valid character, else the maximal subpart (at least 1).
size_t sequence_length(std::string_view s, size_t pos, char32_t& out)
{
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        out = 0xFFFD;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) {
            out = 0xFFFD;
            return i;
        }
        auto b = static_cast<unsigned char>(s[pos + i]);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            out = 0xFFFD;
            return i;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return need + 1;
}

bool valid_at(std::string_view s, size_t pos, size_t& len)
{
    char32_t c;
    len = sequence_length(s, pos, c);
    return !(c == 0xFFFD && !(len == 3 && s.substr(pos, 3) == "\xEF\xBF\xBD"));
}

}  // namespace

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

char32_t decode_at(std::string_view s, size_t pos, size_t& len)
{
    char32_t c;
    len = sequence_length(s, pos, c);
    return c;
}

bool is_valid_utf8(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        if (!valid_at(s, i, len))
            return false;
        i += len;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t len;
        if (valid_at(bytes, i, len)) {
            out.append(bytes.substr(i, len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += len;
    }
    return out;
}

std::string_view trim_start(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        char32_t c = decode_at(s, i, len);
        if (!is_unicode_space(c))
            break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s)
{
    size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        size_t len;
        char32_t c = decode_at(s, start, len);
        if (start + len != end || !is_unicode_space(c))
            break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_ascii(std::string_view s)
{
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

size_t char_count(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string_view first_chars(std::string_view s, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n)
                return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    for_each_line(text, [&](std::string_view l) { out.push_back(l); });
    return out;
}

std::vector<std::string_view> split_whitespace(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    size_t word = std::string_view::npos;
    while (i < s.size()) {
        size_t len;
        char32_t c = decode_at(s, i, len);
        if (is_unicode_space(c)) {
            if (word != std::string_view::npos) {
                out.push_back(s.substr(word, i - word));
                word = std::string_view::npos;
            }
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += len;
    }
    if (word != std::string_view::npos)
        out.push_back(s.substr(word));
    return out;
}

std::optional<uint64_t> parse_u64(std::string_view s)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string strip_ansi(std::string_view text)
{
    size_t first = text.find('\x1b');
    if (first == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    size_t pos = first;
    while (pos != std::string_view::npos) {
        // ESC "[" [0-9;]* [a-zA-Z]
        size_t j = pos + 1;
        bool match = false;
        if (j < text.size() && text[j] == '[') {
            ++j;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';'))
                ++j;
            if (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
                match = true;
        }
        if (match) {
            out.append(text.substr(copied, pos - copied));
            copied = j + 1;
            pos = text.find('\x1b', j + 1);
        } else {
            pos = text.find('\x1b', pos + 1);
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::string truncate(std::string_view text, size_t max_chars)
{
    if (char_count(text) <= max_chars)
        return std::string(text);
    if (max_chars < 3)
        return "...";
    std::string out(first_chars(text, max_chars - 3));
    out += "...";
    return out;
}

std::string join_with_overflow(const std::vector<std::string>& items, size_t total, size_t limit,
                               std::string_view noun)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += '\n';
        out += items[i];
    }
    if (limit < total) {
        out += "\n\u2026 +";
        out += std::to_string(total - limit);
        out += " more ";
        out += noun;
    }
    return out;
}

namespace {

// Path components as a path comparison sees them: empty parts and inner "."
// parts vanish, a leading "." and a leading "/" stay.
std::vector<std::string_view> path_components(std::string_view p)
{
    std::vector<std::string_view> out;
    if (p.starts_with('/'))
        out.push_back("/");
    size_t i = 0;
    bool first = true;
    while (i <= p.size()) {
        size_t slash = p.find('/', i);
        size_t end = slash == std::string_view::npos ? p.size() : slash;
        std::string_view part = p.substr(i, end - i);
        if (!part.empty() && !(part == "." && !(first && out.empty())))
            out.push_back(part);
        if (!part.empty())
            first = false;
        if (slash == std::string_view::npos)
            break;
        i = slash + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> composer_bin_dirs_from(std::optional<std::string_view> env_value,
                                                std::optional<std::string_view> composer_json)
{
    std::vector<std::string> out;
    if (env_value) {
        auto t = trim(*env_value);
        if (!t.empty())
            out.emplace_back(t);
    }
    if (composer_json) {
        // Only the document's validity matters here; duplicates are tolerated
        // as any JSON reader would.
        auto doc = Json::parse(*composer_json, nullptr, false);
        if (!doc.is_discarded() && doc.is_object()) {
            auto cfg = doc.find("config");
            if (cfg != doc.end() && cfg->is_object()) {
                auto bin = cfg->find("bin-dir");
                if (bin != cfg->end() && bin->is_string()) {
                    auto t = trim(bin->get_ref<const std::string&>());
                    if (!t.empty())
                        out.emplace_back(t);
                }
            }
        }
    }
    auto vendor = path_components("vendor/bin");
    bool have = false;
    for (const auto& d : out)
        if (path_components(d) == vendor)
            have = true;
    if (!have)
        out.emplace_back("vendor/bin");
    return out;
}

std::vector<std::string> composer_bin_dirs()
{
    static const std::vector<std::string> dirs = [] {
        std::optional<std::string> env;
        if (const char* v = std::getenv("COMPOSER_BIN_DIR"); v && is_valid_utf8(v))
            env = v;
        std::optional<std::string> json;
        std::ifstream in("composer.json", std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (in.good() || in.eof())
                json = ss.str();
        }
        std::optional<std::string_view> env_view, json_view;
        if (env)
            env_view = *env;
        if (json)
            json_view = *json;
        return composer_bin_dirs_from(env_view, json_view);
    }();
    return dirs;
}

}  // namespace pelunox::condense::utils
