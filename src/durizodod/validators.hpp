#pragma once
// Checks of Iranian identifiers written in free text: each takes the text as
// the user wrote it (digits of any of the three scripts, any separators),
// answers yes or no or gives a value or nothing, and never fails loudly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::durizodod::validators {

// The digits of a text as ASCII: ASCII, Persian and Arabic-Indic digits are
// kept, everything else is dropped.
std::string extract_digits(std::string_view text);

namespace national_id {
// Ten digits, not all equal, with a valid mod-11 check digit.
bool validate(std::string_view text);
// The check digit the first nine digits call for.
std::optional<uint32_t> expected_check_digit(std::string_view text);
// The first three digits (the code of the place of issue).
std::optional<std::string> issuance_prefix(std::string_view text);
}  // namespace national_id

namespace legal_id {
// Eleven digits, not all equal, with a valid check digit.
bool validate(std::string_view text);
}  // namespace legal_id

namespace postal_code {
// Ten digits, the first not 0, no digit four or more times in a row.
bool validate(std::string_view text);
}  // namespace postal_code

struct CardIssuer {
    std::string_view prefix;
    std::string_view english_name;
    std::string_view persian_name;
};

namespace bank_card {
// Sixteen digits passing the Luhn check.
bool validate(std::string_view text);
// The Luhn check over exactly 16 ASCII digits (false for anything else).
bool luhn_ok(std::string_view digits);
// The issuer of a valid card number, by its first six digits.
std::optional<CardIssuer> bank_entry(std::string_view text);
std::optional<std::string_view> bank(std::string_view text);
std::optional<std::string_view> bank_persian(std::string_view text);
}  // namespace bank_card

struct ShebaBank {
    std::string_view code;
    std::string_view english_name;
    std::string_view persian_name;
};

namespace sheba {
// "IR" and 24 digits: white space and "-" dropped, letters upper-cased,
// Persian and Arabic-Indic digits made ASCII; nothing for anything else.
std::optional<std::string> canonicalize(std::string_view text);
// The ISO 13616 mod-97 check of a canonical number.
bool iban_checksum_ok(std::string_view canonical);
bool validate(std::string_view text);
// The three-digit bank code of a valid number.
std::optional<std::string> bank_code(std::string_view text);
std::optional<ShebaBank> bank_entry(std::string_view text);
std::optional<std::string_view> bank(std::string_view text);
std::optional<std::string_view> bank_persian(std::string_view text);
// The canonical number of a bank code (3 digits), an account type (one
// digit) and an account number (1 to 18 digits).
std::optional<std::string> generate(std::string_view bank_code, char32_t account_type,
                                    std::string_view account_number);
}  // namespace sheba

enum class BillType { Water, Electricity, Gas, Phone, Mobile, Municipality, Tax, DrivingFine, Other };
std::string_view to_string(BillType type);

namespace bill {
bool validate_bill_id(std::string_view bill_id);
bool validate_pay_id(std::string_view bill_id, std::string_view pay_id);
bool validate(std::string_view bill_id, std::string_view pay_id);
// The type named by the bill id's second-to-last digit.
std::optional<BillType> bill_type(std::string_view bill_id);
}  // namespace bill

enum class Operator { MCI, Irancell, RighTel, ShatelMobile, Aptel, Other };
std::string_view to_string(Operator op);

namespace phone {
// 09XXXXXXXXX from 09..., 989... or 00989... (a leading + is dropped).
std::optional<std::string> canonicalize(std::string_view text);
// The operator of a mobile number, by its first four digits.
std::optional<Operator> operator_of(std::string_view text);
bool validate(std::string_view text);
}  // namespace phone

enum class Province {
    Tehran, Alborz, Mazandaran, Gilan, Golestan, Semnan, Zanjan, Qom, Qazvin, Isfahan, Kerman,
    Yazd, ChaharmahalBakhtiari, EastAzerbaijan, WestAzerbaijan, Ardabil, RazaviKhorasan,
    SistanBaluchestan, SouthKhorasan, NorthKhorasan, Khuzestan, Lorestan, Fars,
    KohgiluyehBoyerAhmad, Hormozgan, Bushehr, Hamadan, Kermanshah, Ilam, Markazi, Kurdistan
};
std::string_view english_name(Province p);
std::string_view persian_name(Province p);
inline std::string_view to_string(Province p) { return english_name(p); }

namespace landline {
// Eleven digits starting with 0 but not 09.
std::optional<std::string> canonicalize(std::string_view text);
// The province of the area code (second and third digits).
std::optional<Province> province(std::string_view text);
bool validate(std::string_view text);
}  // namespace landline

struct Plate {
    char32_t letter = 0;
    uint32_t two_digits = 0;    // 10..=99
    uint32_t three_digits = 0;  // 100..=999
    uint32_t region = 0;        // 11..=99
    // 12ب345-67
    std::string to_string() const;
    friend bool operator==(const Plate&, const Plate&) = default;
};

namespace car_plate {
std::optional<Plate> parse(std::string_view text);
bool validate(std::string_view text);
}  // namespace car_plate

}  // namespace pelunox::durizodod::validators
