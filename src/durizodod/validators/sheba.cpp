/*
 * Normalises, checks, looks up and builds Iranian IBANs. Reading goes from free text to the
 * 26-character canonical form, then to the mod-97 check, then to the bank code and its table
 * entry; each step gives nothing if the one before it failed. Building goes the other way,
 * computing check digits that satisfy the same remainder routine. A number can be valid while its
 * bank code is not in the table.
 */
#include <array>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "durizodod/validators.hpp"
#include "durizodod/validators/common.hpp"
#include "jalali/digits.hpp"

namespace pelunox::durizodod::validators {

namespace {
// Searched in order.
constexpr std::array<ShebaBank, 36> kBanks{{
    {"010", "Central Bank of Iran", "بانک مرکزی"},
    {"011", "Sanat o Madan Bank", "بانک صنعت و معدن"},
    {"012", "Bank Mellat", "بانک ملت"},
    {"013", "Bank Refah Kargaran", "بانک رفاه کارگران"},
    {"014", "Bank Maskan", "بانک مسکن"},
    {"015", "Bank Sepah", "بانک سپه"},
    {"016", "Bank Keshavarzi", "بانک کشاورزی"},
    {"017", "Bank Melli Iran", "بانک ملی ایران"},
    {"018", "Bank Tejarat", "بانک تجارت"},
    {"019", "Bank Saderat Iran", "بانک صادرات ایران"},
    {"020", "Export Development Bank", "بانک توسعه صادرات"},
    {"021", "Post Bank", "پست بانک ایران"},
    {"022", "Tose'e Ta'avon Bank", "بانک توسعه تعاون"},
    {"051", "Tose'e Credit Institution", "موسسه اعتباری توسعه"},
    {"052", "Ghavamin Bank", "بانک قوامین"},
    {"053", "Bank Karafarin", "بانک کارآفرین"},
    {"054", "Bank Parsian", "بانک پارسیان"},
    {"055", "Bank Eghtesad Novin", "بانک اقتصاد نوین"},
    {"056", "Bank Saman", "بانک سامان"},
    {"057", "Bank Pasargad", "بانک پاسارگاد"},
    {"058", "Bank Sarmayeh", "بانک سرمایه"},
    {"059", "Bank Sina", "بانک سینا"},
    {"060", "Mehr Iran Credit Institution", "موسسه قرض الحسنه مهر ایران"},
    {"061", "Bank Shahr", "بانک شهر"},
    {"062", "Bank Ayandeh", "بانک آینده"},
    {"063", "Bank Ansar", "بانک انصار"},
    {"064", "Bank Gardeshgari", "بانک گردشگری"},
    {"065", "Bank Hekmat Iranian", "بانک حکمت ایرانیان"},
    {"066", "Bank Day", "بانک دی"},
    {"069", "Iran Zamin Bank", "بانک ایران زمین"},
    {"070", "Bank Resalat", "بانک قرضالحسنه رسالت"},
    {"073", "Kowsar Credit Institution", "موسسه اعتباری کوثر"},
    {"075", "Mellat Credit Institution", "موسسه اعتباری ملل"},
    {"078", "Khavarmianeh Bank", "بانک خاورمیانه"},
    {"080", "Noor Credit Institution", "موسسه اعتباری نور"},
    {"095", "Iran Venezuela Bi-National Bank", "بانک ایران ونزوئلا"},
}};

// The remainder modulo 97 of a text of digits and the letters I (18) and
// R (27), read left to right, continuing from `r`.
uint32_t mod97(std::string_view text, uint32_t r = 0)
{
    for (char c : text) {
        if (c == 'I')
            r = (r * 100 + 18) % 97;
        else if (c == 'R')
            r = (r * 100 + 27) % 97;
        else
            r = (r * 10 + detail::digit(c)) % 97;
    }
    return r;
}

// Fixes the layout that the substr offsets elsewhere rely on: IR, two check digits, then 22 digits
// beginning with the three-digit bank code.
bool is_canonical(std::string_view s)
{
    return s.size() == 26 && s.starts_with("IR") && detail::is_ascii_digits(s.substr(2));
}
}  // namespace

namespace sheba {

std::optional<std::string> canonicalize(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        i += c.size;
        if (!c.valid)
            return std::nullopt;
        if (c.code == U'-' || is_unicode_space(c.code))
            continue;
        // Letters are accepted at any position here; the final form check rejects those that are
        // not the leading IR.
        if (c.code == U'I' || c.code == U'i') {
            out += 'I';
        } else if (c.code == U'R' || c.code == U'r') {
            out += 'R';
        } else if (const int v = jalali::digits::digit_value(c.code); v >= 0) {
            out += static_cast<char>('0' + v);
        } else {
            return std::nullopt;
        }
        // Stops early on long input, since more than 26 kept characters cannot become canonical.
        if (out.size() > 26)
            return std::nullopt;
    }
    if (!is_canonical(out))
        return std::nullopt;
    return out;
}

bool iban_checksum_ok(std::string_view canonical)
{
    if (!is_canonical(canonical))
        return false;
    // The check is defined on the number with its first four characters moved to the end. Feeding
    // the three pieces in that order, each continuing from the last remainder, avoids building the
    // rearranged string.
    uint32_t r = mod97(canonical.substr(4));
    r = mod97("IR", r);
    r = mod97(canonical.substr(2, 2), r);
    return r == 1;
}

bool validate(std::string_view text)
{
    const auto canonical = canonicalize(text);
    return canonical && iban_checksum_ok(*canonical);
}

std::optional<std::string> bank_code(std::string_view text)
{
    const auto canonical = canonicalize(text);
    if (!canonical || !iban_checksum_ok(*canonical))
        return std::nullopt;
    // The checksum is tested before the code is cut out, so a mistyped number yields no bank.
    return canonical->substr(4, 3);
}

std::optional<ShebaBank> bank_entry(std::string_view text)
{
    const auto code = bank_code(text);
    if (!code)
        return std::nullopt;
    for (const ShebaBank& b : kBanks)
        if (b.code == *code)
            return b;
    return std::nullopt;
}

std::optional<std::string_view> bank(std::string_view text)
{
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

std::optional<std::string> generate(std::string_view bank_code, char32_t account_type,
                                    std::string_view account_number)
{
    // The limits make the basic part exactly 3 + 1 + 18 = 22 digits and keep the padding count
    // below from wrapping. Only ASCII digits pass, and the bank code need not be in the table.
    if (bank_code.size() != 3 || !detail::is_ascii_digits(bank_code) || account_type < U'0' ||
        account_type > U'9' || account_number.empty() || account_number.size() > 18 ||
        !detail::is_ascii_digits(account_number))
        return std::nullopt;
    std::string basic(bank_code);
    basic += static_cast<char>(account_type);
    // Pads the account number on the left with zeros to 18 digits.
    basic.append(18 - account_number.size(), '0');
    basic += account_number;
    // With 00 in the place of the check digits, the remainder is subtracted from 98 so that the
    // finished number leaves 1. Bank 017, type 0 and account 1 leave 22, so the check is 76. The
    // result lies between 2 and 98, which is why it is printed with two digits.
    const uint32_t check = 98 - mod97("IR00", mod97(basic));
    return fmt::format("IR{:02}{}", check, basic);
}

}  // namespace sheba

}  // namespace pelunox::durizodod::validators
