/*
 * Brings mobile numbers to one domestic form and derives the operator from it. Text is reduced to
 * digits, then one of three lengths with its matching prefix is accepted. The operator lookup runs
 * on the canonical form, so the spelling of the country code does not affect it.
 */
#include <array>

#include "durizodod/validators.hpp"

namespace pelunox::durizodod::validators {

namespace {
// MCI already fills all 16 slots, so one more prefix for it needs a larger array.
struct OperatorPrefixes {
    Operator op;
    std::array<std::string_view, 16> prefixes;  // unused slots stay empty
};
constexpr std::array<OperatorPrefixes, 5> kOperators{{
    {Operator::MCI,
     {"0910", "0911", "0912", "0913", "0914", "0915", "0916", "0917", "0918", "0919", "0991",
      "0992", "0994", "0995", "0996", "0999"}},
    {Operator::Irancell,
     {"0901", "0902", "0903", "0904", "0905", "0930", "0933", "0935", "0936", "0937", "0938",
      "0939", "0941"}},
    {Operator::RighTel, {"0920", "0921", "0922"}},
    {Operator::ShatelMobile, {"0998"}},
    {Operator::Aptel, {"0993"}},
}};
}  // namespace

std::string_view to_string(Operator op)
{
    switch (op) {
    case Operator::MCI: return "MCI";
    case Operator::Irancell: return "Irancell";
    case Operator::RighTel: return "RighTel";
    case Operator::ShatelMobile: return "Shatel Mobile";
    case Operator::Aptel: return "Aptel";
    case Operator::Other: return "Other";
    }
    return "Other";
}

namespace phone {

std::optional<std::string> canonicalize(std::string_view text)
{
    const std::string d = extract_digits(text);
    if (d.size() == 11 && d.starts_with("09"))
        return d;
    // Cuts 98 and puts 0 in its place: +98 912 345 6789 becomes 09123456789. The form below cuts
    // 0098 in the same way.
    if (d.size() == 12 && d.starts_with("989"))
        return "0" + d.substr(2);
    if (d.size() == 14 && d.starts_with("00989"))
        return "0" + d.substr(4);
    return std::nullopt;
}

std::optional<Operator> operator_of(std::string_view text)
{
    const auto number = canonicalize(text);
    if (!number)
        return std::nullopt;
    const std::string_view head = std::string_view(*number).substr(0, 4);
    for (const auto& entry : kOperators)
        for (std::string_view p : entry.prefixes)
            if (!p.empty() && p == head)
                return entry.op;
    // Keeps two cases apart: a well-formed number with an unlisted prefix, such as 0990, is Other,
    // while text that is no mobile number gives nothing.
    return Operator::Other;
}

bool validate(std::string_view text) { return canonicalize(text).has_value(); }

}  // namespace phone

}  // namespace pelunox::durizodod::validators
