#pragma once
// Inline content to Markdown: runs are merged into a normal form first,
// then written with emphasis delimiters, links, images, anchors, note
// references and line breaks, escaping text where Markdown would read it.

#include <string>
#include <string_view>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/render/markdown/context.hpp"
#include "dedevi/render/markdown/escape.hpp"

namespace pelunox::dedevi::markdown::inlines {

struct Norm {
    enum class Kind { Text, Link, Image, Anchor, NoteRef, LineBreak };
    Kind kind = Kind::Text;
    bool bold = false, italic = false, strike = false, code = false;
    const Inline::Link* link = nullptr;
    const Inline::Image* image = nullptr;

    bool styled() const { return bold || italic || strike || code; }
    // Text: the text; Anchor: the name; NoteRef: the id.
    std::string_view text() const { return joined_ ? std::string_view(own_) : view_; }
    // A text of the model, which outlives the Norm.
    void set_text(std::string_view text) { view_ = text; }
    // Runs merged into one are copied once.
    void append(std::string_view more)
    {
        if (!joined_) {
            own_.assign(view_);
            joined_ = true;
        }
        own_ += more;
    }

private:
    std::string_view view_;
    std::string own_;
    bool joined_ = false;
};

std::vector<Norm> normalize(const std::vector<Inline>& inlines, const Ctx& ctx);
std::string render_inlines_mode(const std::vector<Inline>& inlines, Mode mode, bool in_brackets, const Ctx& ctx);
inline std::string render_inlines(const std::vector<Inline>& inlines, Mode mode, const Ctx& ctx)
{
    return render_inlines_mode(inlines, mode, false, ctx);
}
void push_code_span(std::string_view text, std::string& out);

}  // namespace pelunox::dedevi::markdown::inlines
