/*
 * Maps an alert word to its kind by trimming a copy, upper-casing it and comparing it whole, so
 * "notes" gives nullopt.
 */
#include "md/ast/tree.hpp"

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::md::ast {

std::optional<AlertKind> alert_kind_from_word(std::string_view word)
{
    std::string upper(unicode_trim(word));
    // Bytes of multi-byte UTF-8 characters lie outside a to z and stay unchanged.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (upper == "NOTE")
        return AlertKind::Note;
    if (upper == "TIP")
        return AlertKind::Tip;
    if (upper == "IMPORTANT")
        return AlertKind::Important;
    if (upper == "WARNING")
        return AlertKind::Warning;
    if (upper == "CAUTION")
        return AlertKind::Caution;
    return std::nullopt;
}

}  // namespace pelunox::md::ast
