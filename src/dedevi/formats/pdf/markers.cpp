/*
 * Recognizes list markers at the start of a text line and dot leaders that tie a contents title to
 * its page number. The marker checks compare a space-free token with a fixed bullet list, then
 * parse it as a number, letter or roman numeral after turning eastern digits into ASCII. The
 * leader checks work backwards from the end of the line, stepping over dots and spaces. Nothing
 * keeps state between calls, and text is handled as UTF-8 bytes, so sizes and offsets are byte
 * counts.
 */
#include "dedevi/formats/pdf/markers.hpp"

#include <algorithm>
#include <array>

namespace pelunox::dedevi::pdf {

namespace {

// Most entries take several bytes in UTF-8, so they are strings matched against a whole token: "-"
// is a bullet, "--" or "-x" is not.
constexpr std::array<std::string_view, 12> kBullets = {"•", "◦", "▪", "▫", "■", "□", "‣", "⁃", "–", "-", "*", "●"};

// Reads from the right, so a smaller numeral before a larger one is subtracted: "xiv" gives 5,
// then 4, then 14. Either case is accepted; a character outside i, v, x, l and c gives nullopt.
std::optional<uint64_t> roman_value(std::string_view text)
{
    uint64_t total = 0, previous = 0;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        uint64_t v = 0;
        switch (*it | 0x20) {
        case 'i': v = 1; break;
        case 'v': v = 5; break;
        case 'x': v = 10; break;
        case 'l': v = 50; break;
        case 'c': v = 100; break;
        default: return std::nullopt;
        }
        total = v < previous ? total - v : total + v;
        previous = std::max(previous, v);
    }
    return total;
}

// Arabic-Indic and Persian digits (U+0660..U+0669, U+06F0..U+06F9) as
// ASCII ones; other text is left as it is.
std::string ascii_digits(std::string_view token)
{
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        const auto lead = static_cast<unsigned char>(token[i]);
        // Zero stands in for a missing second byte and fails both range tests, so a cut-off
        // sequence is copied through unchanged.
        const auto next = i + 1 < token.size() ? static_cast<unsigned char>(token[i + 1]) : 0;
        if ((lead == 0xD9 && next >= 0xA0 && next <= 0xA9) || (lead == 0xDB && next >= 0xB0 && next <= 0xB9)) {
            // The low four bits of the second byte are the digit in both blocks: 0xDB 0xB3 becomes
            // '3'.
            out.push_back(static_cast<char>('0' + (next & 0x0F)));
            ++i;
        } else {
            out.push_back(token[i]);
        }
    }
    return out;
}

// "12", "b", "iv" before "." or ")".
std::optional<Marker> numbered(std::string_view written)
{
    const std::string digits_as_ascii = ascii_digits(written);
    const std::string_view token = digits_as_ascii;
    if (token.size() < 2 || (token.back() != '.' && token.back() != ')'))
        return std::nullopt;
    std::string_view body = token.substr(0, token.size() - 1);
    // An opening parenthesis is dropped only when a closing one ends the token, so "(a)" reads as
    // "a" while "(a." is rejected.
    if (token.back() == ')' && body.starts_with('('))
        body.remove_prefix(1);
    if (body.empty() || body.size() > 4)
        return std::nullopt;
    bool digits = true;
    for (char c : body)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        // Four digits are more likely a year ending a sentence, as in "2024.", than a list number.
        if (body.size() > 3)
            return std::nullopt;
        uint64_t n = 0;
        for (char c : body)
            n = n * 10 + uint64_t(c - '0');
        // The length stays 0 here; marker_of fills it in, since only it sees the spaces after the
        // token.
        return Marker{MarkerKind::Decimal, n, 0};
    }
    // Single letters are settled before roman numerals are tried, so "c." is the third letter, not
    // 100, and "v." is 22, not 5.
    if (body.size() == 1 && ((body[0] >= 'a' && body[0] <= 'z') || (body[0] >= 'A' && body[0] <= 'Z'))) {
        if (body[0] == 'i' || body[0] == 'I')  // "i." begins a roman list far more often than an alphabetic one
            return Marker{body[0] == 'i' ? MarkerKind::LowerRoman : MarkerKind::UpperRoman, 1, 0};
        const bool lower = body[0] >= 'a';
        return Marker{lower ? MarkerKind::LowerAlpha : MarkerKind::UpperAlpha,
                      uint64_t((body[0] | 0x20) - 'a' + 1), 0};
    }
    if (auto value = roman_value(body)) {
        // The first letter alone decides the case of the whole numeral.
        const bool lower = body[0] >= 'a';
        return Marker{lower ? MarkerKind::LowerRoman : MarkerKind::UpperRoman, *value, 0};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Marker> marker_of(std::string_view line)
{
    const size_t end = line.find(' ');
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view token = line.substr(0, end);
    // The length covers the marker and all spaces after it, measured in the original line: "12.
    // Foo" gives 5, the offset of "F". A marker with no text after it yields nullopt.
    size_t next = end;
    while (next < line.size() && line[next] == ' ')
        ++next;
    if (next >= line.size())
        return std::nullopt;
    for (std::string_view bullet : kBullets)
        if (token == bullet)
            return Marker{MarkerKind::Bullet, 1, next};
    if (auto marker = numbered(token)) {
        marker->length = next;
        return marker;
    }
    return std::nullopt;
}

bool lone_marker(std::string_view text)
{
    if (text.empty() || text.find(' ') != std::string_view::npos)
        return false;
    for (std::string_view bullet : kBullets)
        if (text == bullet)
            return true;
    // Written right to left, "۱." is drawn ".۱".
    if (numbered(text))
        return true;
    const std::string ascii = ascii_digits(text);
    // Moving the leading mark to the end lets numbered parse the drawn order: ".۱" becomes ".1",
    // then "1.".
    if (ascii.size() >= 2 && (ascii.front() == '.' || ascii.front() == ')')) {
        std::string turned(ascii.substr(1));
        turned.push_back(ascii.front());
        return numbered(turned).has_value();
    }
    return false;
}

bool leads_to_page(std::string_view line)
{
    constexpr size_t kLeaderDots = 4;
    size_t end = line.size(), dots = 0;
    while (end > 0 && (line[end - 1] == '.' || line[end - 1] == ' ')) {
        // Spaces are skipped but not counted, so "Intro . . . ." has four dots and qualifies.
        dots += line[end - 1] == '.';
        --end;
    }
    // Something must remain before the leader, so a line of dots alone is refused.
    return dots >= kLeaderDots && end > 0;
}

std::optional<std::string> contents_entry(std::string_view line)
{
    constexpr size_t kLeaderDots = 4;
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    size_t page = line.size();
    while (page > 0 && line[page - 1] != ' ' && line[page - 1] != '.')
        --page;
    const std::string_view number = line.substr(page);
    // Pages in Persian or Arabic-Indic digits too, two bytes each.
    auto eastern_digits = [](std::string_view n) {
        // Twelve bytes are six digits, the same limit as for ASCII pages; mixing the two kinds of
        // digit fails.
        if (n.empty() || n.size() % 2 != 0 || n.size() > 12)
            return false;
        for (size_t i = 0; i < n.size(); i += 2) {
            const auto lead = static_cast<unsigned char>(n[i]), next = static_cast<unsigned char>(n[i + 1]);
            if (!((lead == 0xDB && next >= 0xB0 && next <= 0xB9) || (lead == 0xD9 && next >= 0xA0 && next <= 0xA9)))
                return false;
        }
        return true;
    };
    const bool digits = (!number.empty() && number.size() <= 6 &&
                         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) ||
                        eastern_digits(number);
    // This checks letters, not numeral order, so a word such as "mild" passes here and is turned
    // away by the leader test below.
    const bool roman = !number.empty() && number.size() <= 8 && std::all_of(number.begin(), number.end(), [](char c) {
        return std::string_view("ivxlcdm").find(c) != std::string_view::npos;
    });
    if (!digits && !roman)
        return std::nullopt;
    size_t title = page, dots = 0;
    for (;;) {
        if (title > 0 && (line[title - 1] == '.' || line[title - 1] == ' ')) {
            dots += line[title - 1] == '.';
            --title;
        } else if (title >= 3 && line.substr(title - 3, 3) == "\u2026") {  // an ellipsis: three dots
            // One ellipsis falls short of the four dots needed; an ellipsis plus a dot is enough.
            dots += 3;
            title -= 3;
        } else {
            break;
        }
    }
    if (dots < kLeaderDots || title == 0)
        return std::nullopt;
    // The leader collapses to one space, and the page keeps its original digits: "Intro ..... 12"
    // becomes "Intro 12".
    std::string out(line.substr(0, title));
    out += ' ';
    out += number;
    return out;
}

}  // namespace pelunox::dedevi::pdf
