/*
 * Recognises landline numbers and maps their area code to a province. Canonicalisation comes
 * first, and the lookup works only on its result. Validation stops at the form of the number, so
 * one with an unlisted area code is valid but has no province. A second table turns provinces into
 * English and Persian names.
 */
#include <array>

#include "durizodod/validators.hpp"

namespace pelunox::durizodod::validators {

namespace {
// Codes are stored without the leading 0 of the dialled number, matching the two digits that the
// lookup cuts out.
struct AreaCode {
    std::string_view code;
    Province province;
};
// Searched in order; North Khorasan has two codes.
constexpr std::array<AreaCode, 32> kAreaCodes{{
    {"21", Province::Tehran},
    {"26", Province::Alborz},
    {"11", Province::Mazandaran},
    {"13", Province::Gilan},
    {"17", Province::Golestan},
    {"23", Province::Semnan},
    {"24", Province::Zanjan},
    {"25", Province::Qom},
    {"28", Province::Qazvin},
    {"31", Province::Isfahan},
    {"34", Province::Kerman},
    {"35", Province::Yazd},
    {"38", Province::ChaharmahalBakhtiari},
    {"41", Province::EastAzerbaijan},
    {"44", Province::WestAzerbaijan},
    {"45", Province::Ardabil},
    {"51", Province::RazaviKhorasan},
    {"54", Province::SistanBaluchestan},
    {"56", Province::SouthKhorasan},
    {"57", Province::NorthKhorasan},
    {"58", Province::NorthKhorasan},
    {"61", Province::Khuzestan},
    {"66", Province::Lorestan},
    {"71", Province::Fars},
    {"74", Province::KohgiluyehBoyerAhmad},
    {"76", Province::Hormozgan},
    {"77", Province::Bushehr},
    {"81", Province::Hamadan},
    {"83", Province::Kermanshah},
    {"84", Province::Ilam},
    {"86", Province::Markazi},
    {"87", Province::Kurdistan},
}};

// The name table has no key: an entry's position is the numeric value of its enumerator. Adding,
// removing or moving a Province means making the same change in the table, or the names after that
// point shift.
struct ProvinceNames {
    std::string_view english;
    std::string_view persian;
};
// Index Province.
constexpr std::array<ProvinceNames, 31> kProvinceNames{{
    {"Tehran", "تهران"},
    {"Alborz", "البرز"},
    {"Mazandaran", "مازندران"},
    {"Gilan", "گیلان"},
    {"Golestan", "گلستان"},
    {"Semnan", "سمنان"},
    {"Zanjan", "زنجان"},
    {"Qom", "قم"},
    {"Qazvin", "قزوین"},
    {"Isfahan", "اصفهان"},
    {"Kerman", "کرمان"},
    {"Yazd", "یزد"},
    {"Chaharmahal & Bakhtiari", "چهارمحال و بختیاری"},
    {"East Azerbaijan", "آذربایجان شرقی"},
    {"West Azerbaijan", "آذربایجان غربی"},
    {"Ardabil", "اردبیل"},
    {"Razavi Khorasan", "خراسان رضوی"},
    {"Sistan & Baluchestan", "سیستان و بلوچستان"},
    {"South Khorasan", "خراسان جنوبی"},
    {"North Khorasan", "خراسان شمالی"},
    {"Khuzestan", "خوزستان"},
    {"Lorestan", "لرستان"},
    {"Fars", "فارس"},
    {"Kohgiluyeh & Boyer-Ahmad", "کهگیلویه و بویراحمد"},
    {"Hormozgan", "هرمزگان"},
    {"Bushehr", "بوشهر"},
    {"Hamadan", "همدان"},
    {"Kermanshah", "کرمانشاه"},
    {"Ilam", "ایلام"},
    {"Markazi", "مرکزی"},
    {"Kurdistan", "کردستان"},
}};
}  // namespace

// The index is not checked, so p must be one of the declared enumerators.
std::string_view english_name(Province p) { return kProvinceNames[static_cast<size_t>(p)].english; }
std::string_view persian_name(Province p) { return kProvinceNames[static_cast<size_t>(p)].persian; }

namespace landline {

std::optional<std::string> canonicalize(std::string_view text)
{
    std::string d = extract_digits(text);
    // The length is tested first, so both indexed digits exist. Only the domestic form passes: a
    // number written with 98 in place of the 0 has twelve digits and gives nothing.
    if (d.size() != 11 || d[0] != '0' || d[1] == '9')
        return std::nullopt;
    return d;
}

std::optional<Province> province(std::string_view text)
{
    const auto number = canonicalize(text);
    if (!number)
        return std::nullopt;
    // For 02112345678 this is 21, which is Tehran. The view points into number, which must outlive
    // the loop.
    const std::string_view code = std::string_view(*number).substr(1, 2);
    for (const AreaCode& a : kAreaCodes)
        if (a.code == code)
            return a.province;
    return std::nullopt;
}

bool validate(std::string_view text) { return canonicalize(text).has_value(); }

}  // namespace landline

}  // namespace pelunox::durizodod::validators
