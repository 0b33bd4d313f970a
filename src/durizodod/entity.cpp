#include "durizodod/entity.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/log.hpp"
#include "durizodod/validators.hpp"

namespace pelunox::durizodod::entity {

namespace v = validators;

namespace {

struct KindInfo {
    std::string_view label;
    std::string_view display;
    std::string_view expression;
    // An equivalent form for the backtracking engine where the expression
    // as written would take quadratic time on long runs (empty: none).
    // Each keeps the same leftmost-first matches: a run of class characters
    // is only tried from its first position (\G or a lookbehind), since a
    // later start in the same run reaches the same continuation, and
    // repetitions whose class cannot overlap what follows are possessive.
    std::string_view engine_form;
};

constexpr std::array<KindInfo, kKindCount> kKinds{{
    {"phone", "PhoneNumber", R"re((?:\+[9۹][8۸]|[0۰][0۰][9۹][8۸]|[0۰])[9۹]\d{9})re", ""},
    {"date_num", "JalaliDate", R"re(\d{4}[/\-]\d{1,2}[/\-]\d{1,2})re", ""},
    {"date_text", "JalaliDate",
     R"re(\d{1,2}\s*(?:فروردین|اردیبهشت|خرداد|تیر|مرداد|شهریور|مهر|آبان|آذر|دی|بهمن|اسفند)\s*\d{2,4})re",
     ""},
    {"money", "MoneyAmount",
     R"re(\d[\d,،.]*(?:\s*(?:هزار|میلیون|میلیارد))?\s*(?:تومان|تومن|ریال))re",
     R"re((?:\G|(?<![\d,،.]))[,،.]*+\K\d[\d,،.]*+(?:\s*+(?:هزار|میلیون|میلیارد))?\s*+(?:تومان|تومن|ریال))re"},
    {"national_id", "NationalId", R"re(\b\d{10}\b)re", ""},
    {"bank_card", "BankCard", R"re(\b\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)re", ""},
    {"iban", "IBAN",
     R"re(IR[\s\-]?\d{2}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{2})re",
     ""},
    {"postal_code", "PostalCode", R"re(\b\d{5}-\d{5}\b)re", ""},
    {"car_plate", "CarPlate",
     R"re(\d{2}\s*[ابپتثجچحدذرزژسشصضطظعغفقکگلمنوهی]\s*\d{3}\s*[-]?\s*\d{2})re",
     R"re(\d{2}\s*[ابپتثجچحدذرزژسشصضطظعغفقکگلمنوهی]\s*\d{3}\s*+[-]?\s*+\d{2})re"},
    {"time_expr", "TimeExpression",
     R"re((?:ساعت\s*)?\d{1,2}[:٫.]\d{2}(?:[:٫.]\d{2})?\s*(?:صبح|ظهر|بعد\s*از\s*ظهر|عصر|شب|بامداد)?|(?:ساعت\s*)?\d{1,2}\s*(?:صبح|ظهر|بعد\s*از\s*ظهر|عصر|شب|بامداد)|نیمه\s*شب|نیمروز|نصف\s*روز|ظهر|بامداد)re",
     ""},
    {"isbn", "ISBN",
     R"re(\b(?:97[89][\s\-]?\d{1,5}[\s\-]?\d{1,7}[\s\-]?\d{1,7}[\s\-]?\d|\d{1,5}[\s\-]?\d{1,7}[\s\-]?\d{1,7}[\s\-]?[\dXx])\b)re",
     ""},
    {"ipv4", "IPv4",
     R"re(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b)re", ""},
    {"mention", "Mention", R"re(@[\p{L}\p{N}_]{1,50})re", ""},
    {"hashtag", "Hashtag", R"re(#[\p{L}\p{N}_]{1,100})re", ""},
    {"url", "URL", R"re(https?://[^\s<>"]*[^\s<>".,;!?؟،])re", ""},
    {"email", "Email", R"re([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)+)re",
     R"re((?:\G|(?<![\w.+\-]))[\w.+\-]++@[\w\-]+(?:\.[\w\-]+)+)re"},
}};

constexpr std::array<EntityKind, kKindCount> kCollectOrder{
    EntityKind::Url,        EntityKind::Email,      EntityKind::Iban,     EntityKind::BankCard,
    EntityKind::Phone,      EntityKind::DateText,   EntityKind::DateNum,  EntityKind::Money,
    EntityKind::NationalId, EntityKind::PostalCode, EntityKind::CarPlate, EntityKind::TimeExpr,
    EntityKind::Ipv4,       EntityKind::Isbn,       EntityKind::Mention,  EntityKind::Hashtag,
};

const KindInfo& info(EntityKind kind) { return kKinds[static_cast<size_t>(kind)]; }

bool isbn_ok(std::string_view text)
{
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == 'X' || c == 'x')
            kept += c;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (kept.size() == 13) {
        uint32_t sum = 0;
        for (size_t i = 0; i < 13; ++i) {
            if (!is_digit(kept[i]))
                return false;
            sum += static_cast<uint32_t>(kept[i] - '0') * (i % 2 == 0 ? 1 : 3);
        }
        return sum % 10 == 0;
    }
    if (kept.size() == 10) {
        uint32_t sum = 0;
        for (size_t i = 0; i < 10; ++i) {
            uint32_t value = 0;
            if (is_digit(kept[i]))
                value = static_cast<uint32_t>(kept[i] - '0');
            else if (i == 9)
                value = 10;
            else
                return false;
            sum += value * static_cast<uint32_t>(10 - i);
        }
        return sum % 11 == 0;
    }
    return false;
}

std::optional<std::string> detail_of(EntityKind kind, std::string_view text)
{
    switch (kind) {
    case EntityKind::Phone: return v::phone::canonicalize(text);
    case EntityKind::BankCard:
        if (auto e = v::bank_card::bank_entry(text))
            return std::string(e->english_name);
        return std::nullopt;
    case EntityKind::Iban:
        if (auto e = v::sheba::bank_entry(text))
            return std::string(e->english_name);
        return std::nullopt;
    default: return std::nullopt;
    }
}

}  // namespace

std::string_view to_string(EntityKind kind) { return info(kind).display; }
std::string_view label(EntityKind kind) { return info(kind).label; }
std::string_view expression(EntityKind kind) { return info(kind).expression; }

std::string Span::to_string() const { return fmt::format("{}..{}", start, end); }

std::string Entity::to_string() const
{
    return fmt::format("[{}: \"{}\"]", entity::to_string(kind), text);
}

bool validate_entity(EntityKind kind, std::string_view text)
{
    switch (kind) {
    case EntityKind::NationalId: return v::national_id::validate(text);
    case EntityKind::BankCard: return v::bank_card::luhn_ok(v::extract_digits(text));
    case EntityKind::Iban: {
        const auto canonical = v::sheba::canonicalize(text);
        return canonical && v::sheba::iban_checksum_ok(*canonical);
    }
    case EntityKind::PostalCode: return v::postal_code::validate(text);
    case EntityKind::CarPlate: return v::car_plate::parse(text).has_value();
    case EntityKind::Isbn: return isbn_ok(text);
    default: return true;
    }
}

EntityRecognizer::EntityRecognizer()
{
    expressions_.reserve(kKindCount);
    for (const KindInfo& k : kKinds) {
        auto re = Regex::compile(k.engine_form.empty() ? k.expression : k.engine_form);
        if (!re) {
            log::linef("durizodod", "broken invariant: the {} expression does not compile: {}",
                       k.label, re.error().to_string());
            std::abort();
        }
        expressions_.push_back(std::move(*re));
    }
}

void EntityRecognizer::collect(std::string_view text, const Regex& expression, EntityKind kind,
                               std::vector<Entity>& out)
{
    expression.for_each_match(text, [&](size_t start, size_t end) {
        const std::string_view matched = text.substr(start, end - start);
        out.push_back(Entity{std::string(matched), detail_of(kind, matched), Span{start, end}, kind});
    });
}

std::vector<Entity> EntityRecognizer::detect(std::string_view text) const
{
    std::vector<Entity> found;
    for (EntityKind kind : kCollectOrder)
        collect(text, compiled(kind), kind, found);
    std::erase_if(found, [](const Entity& e) { return !validate_entity(e.kind, e.text); });
    std::stable_sort(found.begin(), found.end(), [](const Entity& a, const Entity& b) {
        if (a.span.start != b.span.start)
            return a.span.start < b.span.start;
        return a.span.end > b.span.end;
    });
    std::vector<Entity> kept;
    uint64_t last_end = 0;
    for (Entity& e : found) {
        if (e.span.start >= last_end) {
            last_end = e.span.end;
            kept.push_back(std::move(e));
        }
    }
    return kept;
}

}  // namespace pelunox::durizodod::entity
