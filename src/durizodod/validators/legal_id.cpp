/*
 * Checks an eleven-digit identifier by comparing its last digit with a value computed from the
 * first ten.
 */
#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"

namespace pelunox::durizodod::validators {

namespace legal_id {

bool validate(std::string_view text)
{
    static constexpr uint64_t kWeights[10] = {29, 27, 23, 19, 17, 29, 27, 23, 19, 17};
    const std::string d = extract_digits(text);
    if (d.size() != 11 || detail::all_equal(d))
        return false;
    // The tenth digit plus 2 is added to each of the ten digits before weighting, itself included:
    // a tenth digit of 4 adds 6.
    const uint64_t c = detail::digit(d[9]) + 2;
    uint64_t sum = 0;
    for (size_t i = 0; i < 10; ++i)
        sum += (detail::digit(d[i]) + c) * kWeights[i];
    return detail::digit(d[10]) == detail::mod11_check(sum);
}

}  // namespace legal_id

}  // namespace pelunox::durizodod::validators
