#include <algorithm>

#include "core/text/utf8.hpp"
#include "md/code/highlighter.hpp"
#include "md/parse/lines.hpp"
#include "md/render/render.hpp"
#include "md/render/visible.hpp"
#include "md/render/wrap.hpp"
#include "unicode/width.hpp"

namespace pelunox::md::render {

namespace {

constexpr size_t kMinInner = 8;

std::string repeat_dash(size_t n)
{
    std::string out;
    out.reserve(3 * n);
    for (size_t i = 0; i < n; ++i)
        out += "─";
    return out;
}

std::string token_style(code::Kind kind, const Style& style)
{
    switch (kind) {
    case code::Kind::Plain: return style.sgr({}, style.code);
    case code::Kind::Comment: return style.sgr({"2"}, style.muted);
    case code::Kind::Str: return style.sgr({}, style.success);
    case code::Kind::Number: return style.sgr({}, style.warn);
    case code::Kind::Keyword: return style.sgr({"1"}, style.accent);
    case code::Kind::Type: return style.sgr({}, style.link);
    case code::Kind::Added: return style.sgr({}, style.success);
    case code::Kind::Removed: return style.sgr({}, style.danger);
    }
    return {};
}

// The longest prefix of `text` at most `room` columns wide; `room` is
// lowered by its width.
std::string_view fit_prefix(std::string_view text, size_t& room)
{
    size_t i = 0;
    while (i < text.size()) {
        const Utf8Char ch = utf8_decode(text, i);
        const unsigned w = unicode::char_width(ch.code);
        if (w > room)
            break;
        room -= w;
        i += ch.size;
    }
    return text.substr(0, i);
}

}  // namespace

void render_code(std::string_view lang, std::string_view code, const Style& style, size_t width, std::string& out)
{
    const std::string frame = style.sgr({}, style.muted);
    const std::string_view reset = style.reset();
    const size_t inner = std::max(sat_sub(width, 4), kMinInner);
    const std::string label = lang.empty() ? std::string() : " " + visible(lang, false) + " ";
    const size_t label_width = unicode::str_width(label);
    out += frame + "╭" + label + repeat_dash(sat_sub(inner + 2, label_width)) + "╮" + std::string(reset) + "\n";

    code::Highlighter highlighter(lang);
    const bool coloured = style.enabled && (highlighter.rules() || highlighter.diff());
    for (std::string_view raw : parse::split_lines(code)) {
        size_t room = inner;
        std::string content;
        if (coloured) {
            // The whole line is tokenised (a comment closed past the cut is
            // still seen), then cut at the frame.
            for (const code::Token& token : highlighter.line(raw)) {
                const std::string shown = visible(token.text, false);
                const std::string_view kept = fit_prefix(shown, room);
                if (!kept.empty())
                    content += token_style(token.kind, style) + std::string(kept) + std::string(reset);
                if (kept.size() < shown.size())
                    break;
            }
        } else {
            const std::string shown = visible(raw, false);
            content = style.sgr({}, style.code) + std::string(fit_prefix(shown, room)) + std::string(reset);
        }
        out += frame + "│" + std::string(reset) + " " + content + std::string(room, ' ') + " " + frame + "│" +
               std::string(reset) + "\n";
    }
    out += frame + "╰" + repeat_dash(inner + 2) + "╯" + std::string(reset) + "\n";
}

}  // namespace pelunox::md::render
