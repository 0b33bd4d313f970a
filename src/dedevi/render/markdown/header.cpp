/*
 * Guesses whether the first row of a table acts as a header by comparing it with a sample of the
 * rows below it. Cells are flattened to plain text, and each body value is sorted into a kind by
 * its shape alone. Rows that cannot be headers are rejected first, then the columns vote, and
 * label length decides when no column has voted. Nothing is kept between calls and the table is
 * only read, so the functions can be called in any order.
 */
#include "dedevi/render/markdown/header.hpp"

#include <cstdlib>
#include <map>
#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::dedevi::header {

namespace {

bool is_time(std::string_view s)
{
    size_t g = digit_groups(s, ":");
    return g == 2 || g == 3;
}

std::string lower_trimmed(std::string_view s) { return ascii_lower(unicode_trim(s)); }

}  // namespace

// Splits at one separator only, the first in the given order that occurs in the text, and counts
// the groups of one to four ASCII digits. "2024-01-02" gives 3; "2024-01.02" is split at '-' and
// gives 0, because "01.02" is too long for a group. A text without a separator also gives 0.
size_t digit_groups(std::string_view text, std::string_view separators)
{
    char sep = 0;
    for (char c : separators)
        if (text.find(c) != std::string_view::npos) {
            sep = c;
            break;
        }
    if (!sep)
        return 0;
    size_t count = 0;
    size_t start = 0;
    // The `<=` visits the empty part after a trailing separator, so "10:" gives 0 and not 1. After
    // the last part start lies past the size, which ends the loop.
    while (start <= text.size()) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos)
            at = text.size();
        std::string_view part = text.substr(start, at - start);
        if (part.empty() || part.size() > 4)
            return 0;
        for (char c : part)
            if (c < '0' || c > '9')
                return 0;
        ++count;
        start = at + 1;
    }
    return count;
}

// The order of the tests matters: a text that parse_decimal accepts is a Number and never reaches
// the date tests.
ValueKind classify(std::string_view raw)
{
    std::string_view text = unicode_trim(raw);
    if (text.empty())
        return ValueKind::Empty;
    std::string_view num = text;
    if (num.ends_with('%'))
        num.remove_suffix(1);
    std::string cleaned;
    for (size_t i = 0; i < num.size(); ++i) {
        char c = num[i];
        if (c == ' ' || c == ',' || c == '_')
            continue;
        // A no-break space is two bytes in UTF-8, so both are skipped together, like the plain
        // space above.
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < num.size() && static_cast<unsigned char>(num[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        cleaned += c;
    }
    // Asking for a digit keeps words such as "nan" or "inf" from being numbers, whatever
    // parse_decimal makes of them.
    bool has_digit = cleaned.find_first_of("0123456789") != std::string::npos;
    if (has_digit && parse_decimal(cleaned))
        return ValueKind::Number;
    std::string lower = ascii_lower(text);
    if (lower == "no" || lower == "yes" || lower == "true" || lower == "false")
        return ValueKind::Boolean;
    // "2024-01-02T10:30:00.5Z" becomes the date "2024-01-02" and, with the Z and then the fraction
    // cut off, the time "10:30:00".
    size_t split = text.find_first_of("T ");
    std::string_view date = split == std::string_view::npos ? text : text.substr(0, split);
    std::string_view time = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
    while (time.ends_with('Z'))
        time.remove_suffix(1);
    if (size_t dot = time.find('.'); dot != std::string_view::npos)
        time = time.substr(0, dot);
    // Without a three-part date only a lone time still counts. "10:30" has no split point, so it
    // sits whole in `date`.
    if (digit_groups(date, "-/.") != 3) {
        if (!time.empty())
            return ValueKind::Text;
        return is_time(date) ? ValueKind::DateTime : ValueKind::Text;
    }
    if (time.empty())
        return ValueKind::DateTime;
    return is_time(time) ? ValueKind::DateTime : ValueKind::Text;
}

// A single block that is not a paragraph empties the whole result. Paragraphs are joined by a line
// feed, which later rules the cell out as a header label.
std::string slot_text(const CellSlot& slot)
{
    auto* cell = std::get_if<Cell>(&slot);
    if (!cell)
        return {};
    std::string out;
    for (const auto& block : cell->blocks) {
        auto* p = std::get_if<Block::Paragraph>(&block.v);
        if (!p)
            return {};
        if (!out.empty())
            out += '\n';
        collect_plain_text(p->inlines, out);
    }
    return out;
}

size_t resolve_header_rows(const Table& table, size_t explicit_count)
{
    if (explicit_count != 0)
        return std::min(explicit_count, table.rows.size());
    if (table.rows.size() < 2)
        return 0;
    const auto& first = table.rows[0];
    for (const auto& slot : first) {
        auto* cell = std::get_if<Cell>(&slot);
        if (!cell || cell->colspan != 1 || cell->rowspan != 1)
            return 0;
    }
    // At most the 50 rows after the first are looked at, which bounds the texts copied for a long
    // table.
    const size_t sample_end = std::min<size_t>(table.rows.size(), 51);
    std::map<size_t, size_t> shapes;
    for (size_t r = 1; r < sample_end; ++r)
        ++shapes[table.rows[r].size()];
    // The map runs from narrow to wide and `>=` lets the later shape win a tie: five rows of 3
    // slots and five of 4 give 4.
    size_t best_shape = 0, best_count = 0;
    for (const auto& [shape, count] : shapes)
        if (count >= best_count) {
            best_shape = shape;
            best_count = count;
        }
    if (best_shape != first.size())
        return 0;

    std::vector<std::string> head;
    for (const auto& slot : first)
        head.push_back(slot_text(slot));
    std::vector<std::vector<std::string>> body;
    for (size_t r = 1; r < sample_end; ++r) {
        std::vector<std::string> row;
        for (const auto& slot : table.rows[r])
            row.push_back(slot_text(slot));
        body.push_back(std::move(row));
    }
    auto used_of = [](const std::vector<std::string>& row) {
        for (size_t j = row.size(); j > 0; --j)
            if (!unicode_blank(row[j - 1]))
                return j;
        return size_t(0);
    };
    // Trailing columns that are blank in every sampled row take no part. If `used` exceeds the
    // head, some body row has text beyond the end of the first row.
    size_t used = used_of(head);
    for (const auto& row : body)
        used = std::max(used, used_of(row));
    if (used == 0 || used > head.size())
        return 0;

    std::vector<std::string> seen;
    for (size_t j = 0; j < used; ++j) {
        const std::string& t = head[j];
        // Only the corner cell may be blank, as it is above a column of row labels.
        if (unicode_blank(t)) {
            if (j != 0)
                return 0;
            continue;
        }
        if (t.find('\n') != std::string::npos)
            return 0;
        std::string key = lower_trimmed(t);
        for (const auto& s : seen)
            if (s == key)
                return 0;
        seen.push_back(std::move(key));
    }

    size_t votes_for = 0, votes_against = 0;
    for (size_t j = 0; j < used; ++j) {
        std::vector<std::string_view> values;
        for (const auto& row : body)
            if (j < row.size() && !unicode_blank(row[j]))
                values.push_back(unicode_trim(row[j]));
        if (values.empty())
            continue;
        size_t numbers = 0, booleans = 0, dates = 0;
        for (auto v : values) {
            switch (classify(v)) {
            case ValueKind::Number: ++numbers; break;
            case ValueKind::Boolean: ++booleans; break;
            case ValueKind::DateTime: ++dates; break;
            default: break;
            }
        }
        const size_t n = values.size();
        // Nine in ten values must share a kind: 9 of 10 pass (90 >= 90), 4 of 5 do not (40 < 45).
        const bool typed = numbers * 10 >= n * 9 || booleans * 10 >= n * 9 || dates * 10 >= n * 9;
        if (typed) {
            if (!unicode_blank(head[j]) && classify(head[j]) == ValueKind::Text)
                ++votes_for;
            else
                ++votes_against;
        } else {
            // An untyped column votes only if one of its values repeats the label, and then just
            // once.
            std::string key = lower_trimmed(head[j]);
            for (auto v : values)
                if (ascii_lower(v) == key) {
                    ++votes_against;
                    break;
                }
        }
    }
    // A tie means no header.
    if (votes_for + votes_against > 0)
        return votes_for > votes_against ? 1 : 0;
    for (size_t j = 0; j < used; ++j)
        if (utf8_char_count(head[j]) > 64)
            return 0;
    return 1;
}

}  // namespace pelunox::dedevi::header
