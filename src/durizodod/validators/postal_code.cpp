/*
 * Checks the form of a ten-digit postal code, with no checksum or lookup.
 */
#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"

namespace pelunox::durizodod::validators {

namespace postal_code {

bool validate(std::string_view text)
{
    const std::string d = extract_digits(text);
    if (d.size() != 10 || d[0] == '0')
        return false;
    size_t run = 1;
    for (size_t i = 1; i < d.size(); ++i) {
        // Length of the equal run ending at i: 1112 peaks at 3 and passes, 1111 reaches 4.
        run = d[i] == d[i - 1] ? run + 1 : 1;
        if (run >= 4)
            return false;
    }
    return true;
}

}  // namespace postal_code

}  // namespace pelunox::durizodod::validators
