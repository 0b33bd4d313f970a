/*
 * Replaces character references and emoji shortcodes in text by looking names up in sorted
 * constant tables. Both decoders scan once from left to right, copy whatever they do not recognise
 * unchanged, and do not scan their own replacements again.
 */
#include "md/entity/entity.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"
#include "md/entity/tables.hpp"

namespace pelunox::md::entity {

namespace {

constexpr size_t kMaxRefName = 10;
constexpr size_t kMaxShortcode = 32;

// Needs rows sorted by name in byte order. The result points into the table itself, so it stays
// valid and must not be freed.
template <typename Row, size_t N>
const std::string_view* find_row(const std::array<Row, N>& rows, std::string_view name)
{
    auto it = std::lower_bound(rows.begin(), rows.end(), name,
                               [](const Row& r, std::string_view n) { return r.name < n; });
    if (it == rows.end() || it->name != name)
        return nullptr;
    return &it->value;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A numeric reference body ("#65", "#x41", "#+65"): the scalar value, or
// none when it is malformed, overflows or is no scalar value.
std::optional<char32_t> numeric_reference(std::string_view name)
{
    // At least one character after "#" is needed for the front() calls below.
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    std::string_view digits = name.substr(1);
    bool hex = false;
    if (digits.front() == 'x' || digits.front() == 'X') {
        hex = true;
        digits.remove_prefix(1);
    }
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Catches "#x", "#+" and "#x+", where the prefix has used up everything.
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (hex ? !is_hex(c) : !(c >= '0' && c <= '9'))
            return std::nullopt;
        // Setting bit 0x20 turns a capital into its small letter, so 'F' gives 'f' - 'a' + 10 =
        // 15.
        const int d = hex ? (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10) : c - '0';
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // Testing after each digit keeps the 64-bit value from wrapping, however many digits
        // follow.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

bool shortcode_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '_';
}

}  // namespace

const std::string_view* named_reference(std::string_view name) { return find_row(kNamedRefs, name); }

const std::string_view* shortcode(std::string_view name) { return find_row(kShortcodes, name); }

std::string decode(std::string_view text)
{
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // Only the next kMaxRefName + 1 bytes can hold the closing ";".
        const size_t semi = text.substr(i + 1, kMaxRefName + 1).find(';');
        // The position counts from the byte after "&", so it is also the length of the name. For
        // "&amp;" it is 3, and the step of 3 + 2 passes the "&", the name and the ";".
        if (semi != std::string_view::npos) {
            const std::string_view name = text.substr(i + 1, semi);
            if (name.empty() || name[0] != '#') {
                if (const std::string_view* v = named_reference(name)) {
                    out += *v;
                    i += semi + 2;
                    continue;
                }
            } else if (const auto cp = numeric_reference(name)) {
                utf8_append(out, *cp);
                i += semi + 2;
                continue;
            }
        }
        // Just the "&" is given up and scanning resumes right after it, so in "&x&amp;" the second
        // reference is still found.
        out += '&';
        ++i;
    }
    return out;
}

std::string emojify(std::string_view text)
{
    std::string out;
    if (!emojify_into(text, out))
        out = text;
    return out;
}

bool emojify_into(std::string_view text, std::string& out)
{
    // This happens before the text is read, so the text must not be a view into out.
    out.clear();
    // The text between shortcodes is copied in runs; nothing is copied
    // before the first shortcode is found.
    size_t copied = 0;
    bool replaced = false;
    size_t i = text.find(':');
    while (i != std::string_view::npos) {
        size_t j = i + 1;
        // The scan may take one character more than the limit, so a name of 33 characters ends
        // with len = 33 and is refused below.
        while (j < text.size() && j - i - 1 <= kMaxShortcode && shortcode_char(text[j]))
            ++j;
        const size_t len = j - i - 1;
        if (j < text.size() && text[j] == ':' && len >= 1 && len <= kMaxShortcode) {
            if (const std::string_view* v = shortcode(text.substr(i + 1, len))) {
                if (!replaced)
                    out.reserve(text.size());
                replaced = true;
                out.append(text.substr(copied, i - copied));
                out += *v;
                copied = j + 1;
                i = text.find(':', copied);
                continue;
            }
        }
        // Moves to the next colon, which may be the one that ended the failed name: in
        // "10:30:smile:" the colon after "30" gets its turn as an opener.
        i = text.find(':', i + 1);
    }
    if (!replaced)
        return false;
    out.append(text.substr(copied));
    return true;
}

}  // namespace pelunox::md::entity
