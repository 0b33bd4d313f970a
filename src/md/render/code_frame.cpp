#include <algorithm>
#include <array>
#include <optional>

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

constexpr size_t kTokenKinds = static_cast<size_t>(code::Kind::Removed) + 1;

bool printable_ascii(std::string_view text) { return printable_ascii_prefix(text) == text.size(); }

void append_dashes(std::string& out, size_t n) { append_repeated(out, "─", n); }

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

// The frame's and the token kinds' sequences of the last style used on
// this thread: a document's code blocks all share one.
struct CodeStyles {
    Style key;
    std::string frame;
    std::string line_open;   // the frame's left side and the space after it
    std::string line_close;  // the space before the right side, the side and the line feed
    std::array<std::string, kTokenKinds> tokens;
};

const CodeStyles& code_styles(const Style& style)
{
    thread_local std::optional<CodeStyles> last;
    if (!last || !(last->key == style)) {
        last.emplace();
        last->key = style;
        last->frame = style.sgr({}, style.muted);
        last->line_open = last->frame + "│" + std::string(style.reset()) + " ";
        last->line_close = " " + last->frame + "│" + std::string(style.reset()) + "\n";
        for (size_t k = 0; k < kTokenKinds; ++k)
            last->tokens[k] = token_style(static_cast<code::Kind>(k), style);
    }
    return *last;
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
    const CodeStyles& styles = code_styles(style);
    const std::string& frame = styles.frame;
    const std::string_view reset = style.reset();
    const size_t inner = std::max(sat_sub(width, 4), kMinInner);
    const std::string label = lang.empty() ? std::string() : " " + visible(lang, false) + " ";
    const size_t label_width = unicode::str_width(label);
    out += frame;
    out += "╭";
    out += label;
    append_dashes(out, sat_sub(inner + 2, label_width));
    out += "╮";
    out += reset;
    out += '\n';

    code::Highlighter highlighter(lang);
    const bool coloured = style.enabled && (highlighter.rules() || highlighter.diff());
    auto style_of = [&](code::Kind kind) -> const std::string& { return styles.tokens[static_cast<size_t>(kind)]; };
    std::vector<code::Token> tokens;
    if (coloured)
        tokens.reserve(32);  // most lines have fewer
    std::string shown_buffer;
    // The text as shown and the part of it that fits in `room`.
    auto fitted = [&](std::string_view text, size_t& room, std::string_view& shown) {
        if (printable_ascii(text)) {
            // One column a byte, and shown as it is.
            shown = text;
            const size_t kept = std::min(text.size(), room);
            room -= kept;
            return text.substr(0, kept);
        }
        shown_buffer = visible(text, false);
        shown = shown_buffer;
        return fit_prefix(shown, room);
    };
    size_t start = 0;
    while (true) {
        const size_t nl = code.find('\n', start);
        const std::string_view raw = code.substr(start, nl == std::string_view::npos ? code.npos : nl - start);
        size_t room = inner;
        out += styles.line_open;
        if (coloured) {
            // The whole line is tokenised (a comment closed past the cut is
            // still seen), then cut at the frame.
            highlighter.line(raw, tokens);
            for (const code::Token& token : tokens) {
                std::string_view shown;
                const std::string_view kept = fitted(token.text, room, shown);
                if (!kept.empty()) {
                    out += style_of(token.kind);
                    out += kept;
                    out += reset;
                }
                if (kept.size() < shown.size())
                    break;
            }
        } else {
            std::string_view shown;
            const std::string_view kept = fitted(raw, room, shown);
            out += style_of(code::Kind::Plain);
            out += kept;
            out += reset;
        }
        out.append(room, ' ');
        out += styles.line_close;
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    out += frame;
    out += "╰";
    append_dashes(out, inner + 2);
    out += "╯";
    out += reset;
    out += '\n';
}

}  // namespace pelunox::md::render
