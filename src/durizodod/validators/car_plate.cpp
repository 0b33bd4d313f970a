/*
 * Parses a car plate from free text into its letter and three numbers. One pass over the
 * characters collects runs of digits and a single letter; the sizes of the runs then decide which
 * digits belong to which number, and range checks come last. Validation is simply a successful
 * parse.
 */
#include <vector>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "durizodod/validators.hpp"
#include "jalali/digits.hpp"

namespace pelunox::durizodod::validators {

namespace {
constexpr std::u32string_view kPlateLetters = U"ابپتثجچحدذرزژسشصضطظعغفقکگلمنوهی";

uint32_t number(std::string_view digits)
{
    uint32_t v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<uint32_t>(c - '0');
    return v;
}
}  // namespace

std::string Plate::to_string() const
{
    return fmt::format("{:02}{}{:03}-{:02}", two_digits, utf8_encode(letter), three_digits,
                       region);
}

namespace car_plate {

std::optional<Plate> parse(std::string_view text)
{
    // Holds at least one group throughout, so back() is valid. Only the last group can be empty,
    // because closing an empty one does nothing; repeated separators therefore add no groups.
    std::vector<std::string> groups(1);
    std::optional<char32_t> letter;
    auto close_group = [&] {
        if (!groups.back().empty())
            groups.emplace_back();
    };
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        i += c.size;
        if (!c.valid)
            return std::nullopt;
        if (c.code == U'-' || c.code == U'.' || c.code == U'_' || is_unicode_space(c.code)) {
            close_group();
        } else if (const int v = jalali::digits::digit_value(c.code); v >= 0) {
            groups.back() += static_cast<char>('0' + v);
            // No plate has more than seven digits in a group.
            if (groups.back().size() > 7)
                return std::nullopt;
        } else if (kPlateLetters.find(c.code) != std::u32string_view::npos && !letter) {
            // The letter also ends the current group, so 12ب34567 splits into 12 and 34567 without
            // a separator. A second letter fails this branch's condition and rejects the text.
            letter = c.code;
            close_group();
        } else {
            return std::nullopt;
        }
    }
    if (!letter)
        return std::nullopt;
    std::vector<std::string> g;
    // Drops the empty group left by a trailing separator or letter, so that the count below covers
    // real digits only.
    for (auto& s : groups)
        if (!s.empty())
            g.push_back(std::move(s));

    std::string two, three, region;
    // Three layouts are accepted by group sizes: 7, 2+5 and 2+3+2. Each yields two, three and two
    // digits in that order.
    if (g.size() == 1 && g[0].size() == 7) {
        two = g[0].substr(0, 2), three = g[0].substr(2, 3), region = g[0].substr(5, 2);
    } else if (g.size() == 2 && g[0].size() == 2 && g[1].size() == 5) {
        two = g[0], three = g[1].substr(0, 3), region = g[1].substr(3, 2);
    } else if (g.size() == 3 && g[0].size() == 2 && g[1].size() == 3 && g[2].size() == 2) {
        two = g[0], three = g[1], region = g[2];
    } else {
        return std::nullopt;
    }
    Plate p{*letter, number(two), number(three), number(region)};
    // Only lower bounds are needed, as the digit counts cap the values at 99, 999 and 99. Leading
    // zeros fail here: 05 becomes 5.
    if (p.two_digits < 10 || p.three_digits < 100 || p.region < 11)
        return std::nullopt;
    return p;
}

bool validate(std::string_view text) { return parse(text).has_value(); }

}  // namespace car_plate

}  // namespace pelunox::durizodod::validators
