/*
 * Checks the bill id and payment id pair of a bill and reads the bill's type. Both ids are reduced
 * to ASCII digits and share one weighted mod-11 routine. The bill id carries one check digit; the
 * payment id carries two, the last of which also covers the bill id and so ties the pair together.
 */
#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"

namespace pelunox::durizodod::validators {

namespace {
// The mod-11 check value of digits weighted 2, 3, 4, 5, 6, 7, 2, 3, ... from
// the right.
uint32_t bill_check(std::string_view digits)
{
    // For 12345 the sum is 5*2 + 4*3 + 3*4 + 2*5 + 1*6 = 50; 50 mod 11 is 6, so the check value is
    // 5 and 123455 is a valid bill id.
    uint64_t sum = 0;
    for (size_t k = 0; k < digits.size(); ++k)
        sum += (2 + k % 6) * detail::digit(digits[digits.size() - 1 - k]);
    return detail::mod11_check(sum);
}
}  // namespace

std::string_view to_string(BillType type)
{
    switch (type) {
    case BillType::Water: return "Water";
    case BillType::Electricity: return "Electricity";
    case BillType::Gas: return "Gas";
    case BillType::Phone: return "Phone";
    case BillType::Mobile: return "Mobile";
    case BillType::Municipality: return "Municipality";
    case BillType::Tax: return "Tax";
    case BillType::DrivingFine: return "DrivingFine";
    case BillType::Other: return "Other";
    }
    return "Other";
}

namespace bill {

bool validate_bill_id(std::string_view bill_id)
{
    const std::string d = extract_digits(bill_id);
    if (d.size() < 6)
        return false;
    return detail::digit(d.back()) == bill_check(std::string_view(d).substr(0, d.size() - 1));
}

bool validate_pay_id(std::string_view bill_id, std::string_view pay_id)
{
    const std::string b = extract_digits(bill_id);
    const std::string p = extract_digits(pay_id);
    // Also guarantees that the second-to-last digit read below exists.
    if (b.size() < 6 || p.size() < 6)
        return false;
    const std::string_view pv(p);
    if (detail::digit(p[p.size() - 2]) != bill_check(pv.substr(0, p.size() - 2)))
        return false;
    // The last check runs over the bill id followed by the payment id without its last digit.
    // Weights count from the right, so leading zeros in the payment id shift the weights of the
    // bill id's digits and must be kept.
    return detail::digit(p.back()) == bill_check(b + p.substr(0, p.size() - 1));
}

bool validate(std::string_view bill_id, std::string_view pay_id)
{
    return validate_bill_id(bill_id) && validate_pay_id(bill_id, pay_id);
}

std::optional<BillType> bill_type(std::string_view bill_id)
{
    const std::string d = extract_digits(bill_id);
    if (d.size() < 2)
        return std::nullopt;
    // Reads the digit without testing the checksum. Both 4 and 9 mean Phone, and 0 falls to Other.
    switch (d[d.size() - 2]) {
    case '1': return BillType::Water;
    case '2': return BillType::Electricity;
    case '3': return BillType::Gas;
    case '4': return BillType::Phone;
    case '5': return BillType::Mobile;
    case '6': return BillType::Municipality;
    case '7': return BillType::Tax;
    case '8': return BillType::DrivingFine;
    case '9': return BillType::Phone;
    default: return BillType::Other;
    }
}

}  // namespace bill

}  // namespace pelunox::durizodod::validators
