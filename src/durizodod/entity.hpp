#pragma once
// Typed entities in Persian (or mixed Persian and Latin) text: phone
// numbers, Jalali dates, money amounts, national ids, bank cards, Sheba
// numbers, postal codes, car plates, times of day, ISBNs, IPv4 addresses,
// mentions, hashtags, URLs and e-mail addresses. One expression per kind
// finds candidates, the identifier checks confirm the kinds that carry a
// checksum or structure, and an overlap pass keeps one entity per stretch of
// text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "durizodod/regex.hpp"

namespace pelunox::durizodod::entity {

enum class EntityKind : uint8_t {
    Phone,
    DateNum,
    DateText,
    Money,
    NationalId,
    BankCard,
    Iban,
    PostalCode,
    CarPlate,
    TimeExpr,
    Isbn,
    Ipv4,
    Mention,
    Hashtag,
    Url,
    Email,
};
inline constexpr size_t kKindCount = 16;

// "PhoneNumber", "JalaliDate", ... (both date kinds show as "JalaliDate").
std::string_view to_string(EntityKind kind);
// The label of the kind's expression: "phone", "date_num", ...
std::string_view label(EntityKind kind);
// The kind's expression.
std::string_view expression(EntityKind kind);

// Byte offsets into the UTF-8 text, end exclusive.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string to_string() const;  // "4..15"
    friend bool operator==(const Span&, const Span&) = default;
};

struct Entity {
    std::string text;
    // The canonical phone number, or the issuing bank's English name.
    std::optional<std::string> detail;
    Span span;
    EntityKind kind = EntityKind::Phone;
    std::string to_string() const;  // [PhoneNumber: "09121234567"]
    friend bool operator==(const Entity&, const Entity&) = default;
};

// True when the matched text passes the check its kind calls for (kinds
// without a check are always valid).
bool validate_entity(EntityKind kind, std::string_view text);

class EntityRecognizer {
public:
    // Compiles the sixteen expressions.
    EntityRecognizer();

    // The entities of a text, ordered by position, none overlapping.
    std::vector<Entity> detect(std::string_view text) const;

    // Appends the candidates of one expression, with their details.
    static void collect(std::string_view text, const Regex& expression, EntityKind kind,
                        std::vector<Entity>& out);

    const Regex& compiled(EntityKind kind) const { return expressions_[static_cast<size_t>(kind)]; }

private:
    std::vector<Regex> expressions_;  // by kind
};

}  // namespace pelunox::durizodod::entity
