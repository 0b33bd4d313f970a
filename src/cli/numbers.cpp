/*
 * Builds the number digit by digit and gives nothing for empty, malformed or too large input.
 */
#include "cli/numbers.hpp"

namespace pelunox::cli {

std::optional<std::uint64_t> parse_unsigned(std::string_view t)
{
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v never wraps: 18446744073709551615 is accepted,
        // 18446744073709551616 is refused at its last digit.
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace pelunox::cli
