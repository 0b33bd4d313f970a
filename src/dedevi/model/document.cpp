/*
 * Turns list numbers into marker text, flattens inline content to plain text, and decides when
 * inlines and cells count as empty. Markers go from marker_label through marker_ordinal to the
 * letter and roman converters, while cell emptiness rests on the recursive inline checks. These
 * are functions of their arguments with no shared state.
 */
#include "dedevi/model/document.hpp"

#include <array>
#include <utility>

#include "core/text/unicode.hpp"

namespace pelunox::dedevi {

namespace list {

// Letters have no zero digit, so each round subtracts one before taking the remainder. 28 becomes
// 27, which gives 'b' and leaves 1; that becomes 0 and gives 'a', so the result is "ab".
std::string alpha(uint64_t number)
{
    if (number == 0)
        return "0";
    std::string out;
    while (number > 0) {
        --number;
        out.insert(out.begin(), char('a' + number % 26));
        number /= 26;
    }
    return out;
}

// Takes the largest value that still fits, with subtractive pairs such as 900 listed among the
// rest, so the table must stay in descending order. 1994 yields m, cm, xc, iv. Zero and numbers
// from 4000 up come back as decimal digits.
std::string roman(uint64_t number)
{
    if (number == 0 || number >= 4000)
        return std::to_string(number);
    static constexpr std::array<std::pair<uint64_t, std::string_view>, 13> pairs{{
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
    }};
    std::string out;
    for (const auto& [value, text] : pairs)
        while (number >= value) {
            out += text;
            number -= value;
        }
    return out;
}

}  // namespace list

namespace {
std::string upper_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}
}  // namespace

std::string marker_ordinal(MarkerKind kind, uint64_t number)
{
    switch (kind) {
    case MarkerKind::Bullet: return "-";
    case MarkerKind::Decimal: return std::to_string(number);
    case MarkerKind::LowerAlpha: return list::alpha(number);
    case MarkerKind::UpperAlpha: return upper_ascii(list::alpha(number));
    case MarkerKind::LowerRoman: return list::roman(number);
    case MarkerKind::UpperRoman: return upper_ascii(list::roman(number));
    }
    return {};
}

std::string marker_label(MarkerKind kind, uint64_t number)
{
    if (kind == MarkerKind::Bullet)
        return "-";
    return marker_ordinal(kind, number) + ".";
}

// A link with a target counts as content even without visible text, while anchors and line breaks
// alone do not.
bool inline_is_empty(const Inline& in)
{
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Inline::Text>)
                return unicode_blank(v.text);
            else if constexpr (std::is_same_v<T, Inline::Link>)
                return v.target.text.empty() && inlines_are_empty(v.children);
            else if constexpr (std::is_same_v<T, Inline::Image> || std::is_same_v<T, Inline::NoteRef>)
                return false;
            else
                return true;
        },
        in.v);
}

bool inlines_are_empty(const std::vector<Inline>& inlines)
{
    for (const auto& in : inlines)
        if (!inline_is_empty(in))
            return false;
    return true;
}

// Appends to out without clearing it, so the recursion into links keeps reading order. Anchors and
// note references add nothing.
void collect_plain_text(const std::vector<Inline>& inlines, std::string& out)
{
    for (const auto& in : inlines) {
        if (auto* t = std::get_if<Inline::Text>(&in.v))
            out += t->text;
        else if (auto* l = std::get_if<Inline::Link>(&in.v))
            collect_plain_text(l->children, out);
        else if (auto* i = std::get_if<Inline::Image>(&in.v))
            out += i->alt;
        else if (std::holds_alternative<Inline::LineBreak>(in.v))
            out += '\n';
    }
}

std::string inlines_to_plain_text(const std::vector<Inline>& inlines)
{
    std::string out;
    collect_plain_text(inlines, out);
    return out;
}

Cell Cell::from_inlines(std::vector<Inline> inlines)
{
    Cell cell;
    cell.blocks.push_back(Block{Block::Paragraph{std::move(inlines)}});
    return cell;
}

// Zero spans are raised to 1 because 0 marks a placeholder.
Cell Cell::spanning(Cell cell, uint32_t colspan, uint32_t rowspan)
{
    cell.colspan = colspan == 0 ? 1 : colspan;
    cell.rowspan = rowspan == 0 ? 1 : rowspan;
    return cell;
}

Cell Cell::placeholder() { return Cell{{}, 0, 0}; }

// A block other than a paragraph makes the cell non-empty, whatever it holds; a cell without
// blocks is empty.
bool Cell::is_empty() const
{
    for (const auto& b : blocks) {
        auto* p = std::get_if<Block::Paragraph>(&b.v);
        if (!p || !inlines_are_empty(p->inlines))
            return false;
    }
    return true;
}

}  // namespace pelunox::dedevi
