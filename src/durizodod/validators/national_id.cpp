/*
 * Checks ten-digit identifiers through one weighted sum, used both to test and to compute the
 * check digit.
 */
#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"

namespace pelunox::durizodod::validators {

namespace {
// S = 10*d0 + 9*d1 + ... + 2*d8.
uint64_t weighted_sum(std::string_view digits)
{
    uint64_t sum = 0;
    // Needs at least nine digits; callers test that. For 123456789 the sum is 210, 210 mod 11 is
    // 1, and the check digit is 1.
    for (size_t i = 0; i < 9; ++i)
        sum += (10 - i) * detail::digit(digits[i]);
    return sum;
}
}  // namespace

namespace national_id {

bool validate(std::string_view text)
{
    const std::string d = extract_digits(text);
    // Repeated digits need their own test because they satisfy the checksum: ten 1s sum to 54,
    // which gives 1.
    if (d.size() != 10 || detail::all_equal(d))
        return false;
    return detail::digit(d[9]) == detail::mod11_check(weighted_sum(d));
}

std::optional<uint32_t> expected_check_digit(std::string_view text)
{
    const std::string d = extract_digits(text);
    if (d.size() < 9)
        return std::nullopt;
    // Digits after the ninth are ignored.
    return detail::mod11_check(weighted_sum(d));
}

std::optional<std::string> issuance_prefix(std::string_view text)
{
    const std::string d = extract_digits(text);
    if (d.size() < 3)
        return std::nullopt;
    return d.substr(0, 3);
}

}  // namespace national_id

}  // namespace pelunox::durizodod::validators
