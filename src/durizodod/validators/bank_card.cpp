/*
 * Checks card numbers and names their issuer. Free text is first reduced to its ASCII digits, then
 * the checksum runs, and only a number that passes is looked up by prefix in a constant table. The
 * two name functions are thin layers over that lookup, so they give nothing in the same cases: a
 * failed check or an unlisted prefix. A number can therefore validate and still have no issuer.
 */
#include <array>

#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"

namespace pelunox::durizodod::validators {

namespace {
// Searched in order; a bank may have several prefixes.
constexpr std::array<CardIssuer, 37> kIssuers{{
    {"603799", "Bank Melli Iran", "بانک ملی ایران"},
    {"589210", "Bank Sepah", "بانک سپه"},
    {"627648", "Tose'e Saderat Bank", "بانک توسعه صادرات"},
    {"627961", "Sanat o Madan Bank", "بانک صنعت و معدن"},
    {"603770", "Bank Keshavarzi", "بانک کشاورزی"},
    {"628023", "Bank Maskan", "بانک مسکن"},
    {"627353", "Bank Tejarat", "بانک تجارت"},
    {"603769", "Bank Saderat Iran", "بانک صادرات ایران"},
    {"610433", "Bank Mellat", "بانک ملت"},
    {"991975", "Bank Mellat", "بانک ملت"},
    {"589463", "Bank Refah Kargaran", "بانک رفاه کارگران"},
    {"627760", "Post Bank", "پست بانک"},
    {"502908", "Tose'e Ta'avon Bank", "بانک توسعه تعاون"},
    {"627412", "Bank Eghtesad Novin", "بانک اقتصاد نوین"},
    {"622106", "Bank Parsian", "بانک پارسیان"},
    {"639194", "Bank Parsian", "بانک پارسیان"},
    {"621986", "Bank Saman", "بانک سامان"},
    {"502229", "Bank Pasargad", "بانک پاسارگاد"},
    {"639347", "Bank Pasargad", "بانک پاسارگاد"},
    {"639607", "Bank Sarmayeh", "بانک سرمایه"},
    {"639346", "Bank Sina", "بانک سینا"},
    {"606373", "Mehr Iran Credit Institution", "موسسه قرض الحسنه مهر ایران"},
    {"502806", "Bank Shahr", "بانک شهر"},
    {"504706", "Bank Shahr", "بانک شهر"},
    {"636214", "Bank Ayandeh", "بانک آینده"},
    {"627381", "Bank Ansar", "بانک انصار"},
    {"505416", "Bank Gardeshgari", "بانک گردشگری"},
    {"636949", "Hekmat Iranian Bank", "بانک حکمت ایرانیان"},
    {"502938", "Bank Day", "بانک دی"},
    {"505785", "Iran Zamin Bank", "بانک ایران زمین"},
    {"504172", "Bank Resalat", "بانک قرض الحسنه رسالت"},
    {"505801", "Kowsar Credit Institution", "موسسه اعتباری کوثر"},
    {"627488", "Bank Karafarin", "بانک کارآفرین"},
    {"502910", "Caspian Credit Institution", "موسسه اعتباری کاسپین"},
    {"585983", "Bank Tejarat", "بانک تجارت"},
    {"585947", "Khavarmianeh Bank", "بانک خاورمیانه"},
    {"639599", "Ghavamin Bank", "بانک قوامین"},
}};
}  // namespace

namespace bank_card {

bool luhn_ok(std::string_view digits)
{
    // No digits are extracted here, so separators or Persian digits make the check fail; callers
    // with free text convert it first.
    if (digits.size() != 16 || !detail::is_ascii_digits(digits))
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts from the right, so i = 0 is the check digit, which is not doubled.
        uint32_t d = detail::digit(digits[digits.size() - 1 - i]);
        if (i % 2 == 1) {
            d *= 2;
            // Subtracting 9 equals adding the two digits of the doubled value: 8 becomes 16, then
            // 7, the same as 1 + 6.
            if (d > 9)
                d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

bool validate(std::string_view text) { return luhn_ok(extract_digits(text)); }

std::optional<CardIssuer> bank_entry(std::string_view text)
{
    const std::string d = extract_digits(text);
    if (!luhn_ok(d))
        return std::nullopt;
    // The length check above guarantees 16 digits, so the six-digit prefix comparison has enough
    // to work on.
    for (const CardIssuer& issuer : kIssuers)
        if (d.starts_with(issuer.prefix))
            return issuer;
    return std::nullopt;
}

std::optional<std::string_view> bank(std::string_view text)
{
    // The entry is a local copy, but its views point at string literals in the table, so the
    // returned name stays valid after the copy is gone.
    if (auto e = bank_entry(text))
        return e->english_name;
    return std::nullopt;
}

std::optional<std::string_view> bank_persian(std::string_view text)
{
    if (auto e = bank_entry(text))
        return e->persian_name;
    return std::nullopt;
}

}  // namespace bank_card

}  // namespace pelunox::durizodod::validators
