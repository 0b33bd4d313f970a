#pragma once
// Inlines to styled spans (the runs that lines are wrapped from), and the
// plain and styled one-line forms of inlines.

#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/render/style.hpp"

namespace pelunox::md::render {

// The 17 characters digits, "+", "-", "=", "(", ")", "n", "i" in raised and
// lowered form.
inline constexpr std::string_view kSuperscript = "⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ⁿⁱ";
inline constexpr std::string_view kSubscript = "₀₁₂₃₄₅₆₇₈₉₊₋₌₍₎ₙᵢ";

// The text in raised or lowered characters when every character has one,
// else `marker` followed by the text unchanged.
std::string map_script(std::string_view text, std::string_view table, char marker);

// Spans and the text made for them (sequences, shown forms, suffixes); the
// rest of their text is viewed in the tree, which must outlive them. Moved,
// never copied, so that the views stay valid.
class SpanList {
public:
    SpanList() = default;
    SpanList(SpanList&&) = default;
    SpanList& operator=(SpanList&&) = default;
    SpanList(const SpanList&) = delete;
    SpanList& operator=(const SpanList&) = delete;

    // Keeps the text for as long as the list lives; a view of it.
    std::string_view keep(std::string text)
    {
        if (text.empty())
            return {};
        return owned_.emplace_front(std::move(text));
    }

    std::vector<Span> spans;

private:
    std::forward_list<std::string> owned_;
};

void emit_inline(const ast::Inline& node, std::string_view active, const Style& style, SpanList& out);
SpanList inline_spans(const ast::Inlines& inlines, std::string_view active, const Style& style);

// The text of inlines without styling (as written in the tree).
std::string inline_plain(const ast::Inlines& inlines);

// The spans of inlines written out on one line, each styled run reset.
std::string inline_styled(const ast::Inlines& inlines, const Style& style);

// Writes one run of characters with its style and hyperlink markers.
void write_run(std::string& out, std::string_view text, const Span& span);

}  // namespace pelunox::md::render
