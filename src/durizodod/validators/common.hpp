#pragma once
// Helpers shared by the identifier checks.

#include <cstdint>
#include <string_view>

namespace pelunox::durizodod::validators::detail {

// The check value of a mod-11 sum: r for r < 2, else 11 - r.
constexpr uint32_t mod11_check(uint64_t sum)
{
    const auto r = static_cast<uint32_t>(sum % 11);
    return r < 2 ? r : 11 - r;
}

constexpr uint32_t digit(char c) { return static_cast<uint32_t>(c - '0'); }

constexpr bool all_equal(std::string_view digits)
{
    return digits.find_first_not_of(digits.front()) == std::string_view::npos;
}

constexpr bool is_ascii_digits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace pelunox::durizodod::validators::detail
