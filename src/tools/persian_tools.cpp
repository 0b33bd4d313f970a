// The Persian text tools: entity recognition, Finglish conversion, Iranian
// identifier checks and Jalali/Gregorian date conversion.

#include <chrono>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "durizodod/entity.hpp"
#include "durizodod/finglish.hpp"
#include "durizodod/transliterate.hpp"
#include "durizodod/validators.hpp"
#include "jalali/algorithm.hpp"
#include "jalali/format.hpp"
#include "jalali/persian.hpp"
#include "tools/time.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace v = durizodod::validators;

namespace {

std::string_view operator_persian(v::Operator op)
{
    switch (op) {
    case v::Operator::MCI: return "همراه اول";
    case v::Operator::Irancell: return "ایرانسل";
    case v::Operator::RighTel: return "رایتل";
    case v::Operator::ShatelMobile: return "شاتل موبایل";
    case v::Operator::Aptel: return "آپتل";
    case v::Operator::Other: break;
    }
    return "نامشخص";
}

struct BillKind {
    std::string_view english;
    std::string_view persian;
};

BillKind bill_kind(char digit)
{
    switch (digit) {
    case '1': return {"Water", "آب"};
    case '2': return {"Electricity", "برق"};
    case '3': return {"Gas", "گاز"};
    case '4': return {"Phone", "تلفن ثابت"};
    case '5': return {"Mobile", "تلفن همراه"};
    case '6': return {"Municipality", "شهرداری"};
    case '7': return {"Tax", "مالیات"};
    case '8': return {"DrivingFine", "جریمه"};
    case '9': return {"Phone", "تلفن ثابت"};
    default: return {"Other", "سایر"};
    }
}

bool bill_id_ok(const std::string& d)
{
    if (d.size() < 6)
        return false;
    int check = d.back() - '0';
    int sum = 0;
    int weight = 2;
    for (size_t i = d.size() - 1; i-- > 0;) {
        sum += (d[i] - '0') * weight;
        weight = weight == 7 ? 2 : weight + 1;
    }
    int r = sum % 11;
    return check == (r < 2 ? r : 11 - r);
}

std::string verdict(bool ok) { return ok ? "valid" : "invalid"; }

constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string Tools::persian_entities(const std::string& text) const
{
    std::string_view t = ascii_trim(text);
    if (t.empty())
        return "persian_entities: provide non-empty `text`.";
    durizodod::entity::EntityRecognizer recognizer;
    auto found = recognizer.detect(t);
    if (found.empty())
        return "No entities recognized.";
    std::string out = fmt::format("Recognized {} entities:", found.size());
    for (const auto& e : found) {
        out += fmt::format("\n- {}: \"{}\"", durizodod::entity::to_string(e.kind), e.text);
        if (e.detail && !e.detail->empty())
            out += fmt::format(" ({})", *e.detail);
    }
    return out;
}

std::string Tools::persian_finglish(const std::string& text, const std::string& direction) const
{
    std::string_view t = ascii_trim(text);
    if (t.empty())
        return "persian_finglish: provide non-empty `text`.";
    std::string dir = ascii_lower(ascii_trim(direction));
    if (dir == "both")
        return fmt::format("Persian: {}\nLatin: {}", durizodod::finglish::to_persian(t),
                           durizodod::transliterate::to_latin(t));
    if (dir == "latin" || dir == "to_latin")
        return "Latin: " + durizodod::transliterate::to_latin(t);
    return "Persian: " + durizodod::finglish::to_persian(t);
}

std::string Tools::persian_validators(const std::string& value, const std::string& pay_id) const
{
    std::string_view val = ascii_trim(value);
    if (val.empty())
        return "persian_validators: provide a non-empty `value` to validate.";
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Input: \"{}\"", val));

    bool nid = v::national_id::validate(val);
    std::string line = "- national_id:  " + verdict(nid);
    if (nid)
        if (auto p = v::national_id::issuance_prefix(val))
            line += fmt::format(" (issuance prefix {})", *p);
    lines.push_back(line);

    lines.push_back("- legal_id:     " + verdict(v::legal_id::validate(val)));

    auto canon = v::sheba::canonicalize(val);
    bool sheba = canon && v::sheba::iban_checksum_ok(*canon);
    line = "- sheba:        " + verdict(sheba);
    if (sheba)
        if (auto bank = v::sheba::bank_entry(val))
            line += fmt::format(" \u2192 {}", bank->persian_name);
    lines.push_back(line);

    std::string digits = v::extract_digits(val);
    bool card = digits.size() == 16 && v::bank_card::luhn_ok(digits);
    line = "- bank_card:    " + verdict(card);
    if (card)
        if (auto bank = v::bank_card::bank_entry(val))
            line += fmt::format(" \u2192 {}", bank->persian_name);
    lines.push_back(line);

    auto phone = v::phone::canonicalize(val);
    line = "- phone:        " + verdict(phone.has_value());
    if (phone) {
        auto op = v::phone::operator_of(val).value_or(v::Operator::Other);
        line += fmt::format(" \u2192 {} ({} / {})", *phone, v::to_string(op), operator_persian(op));
    }
    lines.push_back(line);

    bool landline = digits.size() == 11 && digits[0] == '0' && !digits.starts_with("09");
    line = "- landline:     " + verdict(landline);
    if (landline)
        if (auto p = v::landline::province(val))
            line += fmt::format(" \u2192 {} ({})", v::english_name(*p), v::persian_name(*p));
    lines.push_back(line);

    lines.push_back("- postal_code:  " + verdict(v::postal_code::validate(val)));

    auto plate = v::car_plate::parse(val);
    line = "- car_plate:    " + verdict(plate.has_value());
    if (plate)
        line += " \u2192 " + plate->to_string();
    lines.push_back(line);

    bool bill = bill_id_ok(digits);
    line = std::string("- bill:         ") + (bill ? "valid bill_id" : "invalid");
    if (bill) {
        auto kind = bill_kind(digits[digits.size() - 2]);
        line += fmt::format(" (type: {} / {})", kind.english, kind.persian);
    }
    if (!ascii_trim(pay_id).empty())
        line += fmt::format(" [with pay_id: {}]", verdict(bill && v::bill::validate_pay_id(val, pay_id)));
    lines.push_back(line);

    std::vector<std::string> pieces;
    std::string cur;
    for (char c : val) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            if (!cur.empty())
                pieces.push_back(std::exchange(cur, {}));
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        pieces.push_back(cur);
    if (pieces.size() == 3)
        if (auto gen = v::sheba::generate(pieces[0], static_cast<char32_t>(static_cast<unsigned char>(pieces[1][0])),
                                          pieces[2]))
            lines.push_back("- sheba_generate: " + *gen);

    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string Tools::persian_date_convert(const std::string& date, const std::string& direction) const
{
    std::string_view t = ascii_trim(date);
    if (t.empty())
        return "persian_date_convert: provide a non-empty `date`.";
    std::string dir = ascii_lower(ascii_trim(direction));
    bool to_gregorian;
    if (dir == "g2j" || dir == "jalali" || dir == "to_jalali" || dir == "gregorian_to_jalali")
        to_gregorian = false;
    else if (dir == "j2g" || dir == "gregorian" || dir == "to_gregorian" || dir == "jalali_to_gregorian")
        to_gregorian = true;
    else
        to_gregorian = time::looks_jalali(t);

    if (to_gregorian) {
        auto j = time::parse_jalali(t);
        if (!j)
            return fmt::format("persian_date_convert: could not parse Jalali date {} (try YYYY/MM/DD, YYYY-MM-DD, or "
                               "'D MonthName YYYY').",
                               quoted_literal(t));
        auto g = jalali::algorithm::j2g(j->year(), j->month(), j->day());
        using namespace std::chrono;
        year_month_day ymd{year{g.year}, month{g.month}, day{g.day}};
        if (!ymd.ok() || g.year > 32767 || g.year < -32767)
            return fmt::format("persian_date_convert: Jalali date {} has no Gregorian date this calendar can show.",
                               quoted_literal(t));
        weekday wd{sys_days{ymd}};
        return fmt::format("Jalali {} \u2192 Gregorian {:04}-{:02}-{:02} ({}, {} {:02}, {})",
                           jalali::format::format_internal("%Y/%m/%d", *j, std::nullopt), g.year, g.month, g.day,
                           kWeekdays[wd.c_encoding()], kMonthNames[g.month - 1], g.day, g.year);
    }

    auto g = time::read_gregorian_fields(t);
    if (!g)
        return fmt::format("persian_date_convert: could not parse Gregorian date {} (try YYYY-MM-DD).", quoted_literal(t));
    auto j = jalali::JalaliDate::from_gregorian(g->year, g->month, g->day);
    if (!j)
        return fmt::format("Invalid Gregorian date {}: {}", quoted_literal(t), j.error().to_string());
    return fmt::format("Gregorian {:04}-{:02}-{:02} \u2192 Jalali {}", g->year, g->month, g->day,
                       jalali::jalali_date_string(*j));
}

}  // namespace pelunox::tools
