/*
 * Flattens a tree of inlines into a list of spans, each with its text, the sequence that styles it
 * and possibly a link. emit_inline recurses with `active`, the look of the enclosing nodes, and
 * nested styles such as strong or a link are merged into it, so a span carries its full look and
 * needs none from its neighbours. Spans hold only views, so text made on the way goes through
 * SpanList::keep. inline_plain walks the same tree for bare text, and write_run turns a span into
 * output.
 */
#include "md/render/spans.hpp"

#include "core/text/utf8.hpp"
#include "md/render/visible.hpp"

namespace pelunox::md::render {

using ast::Inline;
using Kind = ast::Inline::Kind;

namespace {

// The order must match that of the script tables: '+' is at index 10 here and its raised form is
// the character at index 10 there.
constexpr std::string_view kScriptSource = "0123456789+-=()ni";
constexpr std::string_view kImageMark = "▣ ";

// The index'th character (of 17) of a script table.
std::string_view script_char(std::string_view table, size_t index)
{
    // The tables mix two-byte and three-byte characters, so the offset is found by walking: index
    // 2 of the raised table lies after "⁰" (3 bytes) and "¹" (2), at byte 5.
    size_t at = 0;
    for (size_t k = 0; k < index; ++k)
        at += utf8_decode(table, at).size;
    return table.substr(at, utf8_decode(table, at).size);
}

std::string image_label(const Inline& image)
{
    return std::string(kImageMark) + (image.text.empty() ? std::string("image") : visible(image.text));
}

void emit_children(const ast::Inlines& children, std::string_view active, const Style& style, SpanList& out)
{
    for (const Inline& child : children)
        emit_inline(child, active, style, out);
}

// At least the number of spans the inlines give (a link or image may add
// its address).
size_t span_estimate(const ast::Inlines& inlines)
{
    size_t n = 0;
    // An image may give a label and an address. The extra 1 for a parent leaves room for a link's
    // address: a link over one text counts 2.
    for (const Inline& node : inlines)
        n += node.kind == Kind::Image ? 2 : node.children.empty() ? 1 : 1 + span_estimate(node.children);
    return n;
}

// The text as shown: the tree's own when nothing changes.
std::string_view shown(std::string_view text, SpanList& out)
{
    // visible() makes a new string, which must be kept because the span outlives it.
    return shows_as_is(text) ? text : out.keep(visible(text));
}

}  // namespace

std::string map_script(std::string_view text, std::string_view table, char marker)
{
    if (text.empty())
        return {};
    std::string out;
    for (char c : text) {
        const size_t index = kScriptSource.find(c);
        // One character without a form sends the whole text down this path, so that it is never
        // half mapped: "2a" with '^' gives "^2a".
        if (index == std::string_view::npos)
            return std::string(1, marker) + std::string(text);
        out += script_char(table, index);
    }
    return out;
}

void emit_inline(const Inline& node, std::string_view active, const Style& style, SpanList& out)
{
    std::vector<Span>& spans = out.spans;
    switch (node.kind) {
    case Kind::Text: spans.push_back({shown(node.text, out), active, {}}); break;
    case Kind::Strong:
        // The merged sequence is a temporary, while the child spans go on viewing it as their
        // style, hence the copy in the list.
        emit_children(node.children, out.keep(combined(active, style.sgr_text({"1"}).text).text), style, out);
        break;
    case Kind::Emphasis:
        emit_children(node.children, out.keep(combined(active, style.sgr_text({"3"}).text).text), style, out);
        break;
    case Kind::Strike:
        emit_children(node.children, out.keep(combined(active, style.sgr_text({"9"}, style.muted).text).text), style,
                      out);
        break;
    case Kind::Underline:
        emit_children(node.children, out.keep(combined(active, style.sgr_text({"4"}).text).text), style, out);
        break;
    // Code takes its own colour in place of `active`, so code inside strong text is not bold;
    // inline math below does merge with `active`.
    case Kind::Code: spans.push_back({shown(node.text, out), out.keep(style.sgr_text({}, style.code).text), {}}); break;
    case Kind::Image:
        spans.push_back({out.keep(image_label(node)), out.keep(style.sgr_text({}, style.accent).text), {}});
        if (!node.url().empty())
            spans.push_back(
                {out.keep(" (" + visible(node.url()) + ")"), out.keep(style.sgr_text({"2"}, style.muted).text), {}});
        break;
    // A break is a span of exactly "\n" without style; the link case below recognises it by that
    // text.
    case Kind::LineBreak: spans.push_back({"\n", {}, {}}); break;
    case Kind::Kbd: {
        const std::string plain = visible(inline_plain(node.children));
        // Reverse video sets a key apart when styles are on; without them brackets do: " Tab " or
        // "[Tab]".
        if (style.enabled)
            spans.push_back({out.keep(" " + plain + " "), out.keep(style.sgr_text({"7"}).text), {}});
        else
            spans.push_back({out.keep("[" + plain + "]"), {}, {}});
        break;
    }
    case Kind::Sub:
        // The children are flattened to plain text before mapping, so styles nested inside are
        // dropped and only `active` remains.
        spans.push_back({out.keep(visible(map_script(inline_plain(node.children), kSubscript, '_'))), active, {}});
        break;
    case Kind::Sup:
        spans.push_back({out.keep(visible(map_script(inline_plain(node.children), kSuperscript, '^'))), active, {}});
        break;
    case Kind::FootnoteRef:
        spans.push_back({out.keep(visible(map_script(node.text, kSuperscript, '^'))),
                         out.keep(style.sgr_text({}, style.accent).text),
                         {}});
        break;
    case Kind::Math:
        spans.push_back(
            {shown(node.text, out), out.keep(combined(active, style.sgr_text({"3"}, style.code).text).text), {}});
        break;
    case Kind::Link: {
        const std::string_view look = out.keep(combined(active, style.sgr_text({"4"}, style.link).text).text);
        const size_t first = spans.size();
        // A link around a single image shows the image's label in the link's look and leaves out
        // the image's own address, so that just the link's address follows.
        const bool linked_image = node.children.size() == 1 && node.children[0].kind == Kind::Image;
        if (linked_image)
            spans.push_back({out.keep(image_label(node.children[0])), look, {}});
        else
            emit_children(node.children, look, style, out);
        if (style.enabled && hyperlink_allowed(node.url())) {
            // Spans from `first` on came from this link's children. One that already has a link,
            // from a link nested inside, keeps it. The address suffix is added after this loop and
            // so stays outside the hyperlink.
            for (size_t i = first; i < spans.size(); ++i)
                if (spans[i].link.empty() && spans[i].text != "\n")
                    spans[i].link = node.url();
        }
        // The address is left out when the link's text already is the address, as it would show
        // twice.
        if (!node.url().empty() && (linked_image || node.url() != inline_plain(node.children)))
            spans.push_back(
                {out.keep(" (" + visible(node.url()) + ")"), out.keep(style.sgr_text({"2"}, style.muted).text), {}});
        break;
    }
    }
}

SpanList inline_spans(const ast::Inlines& inlines, std::string_view active, const Style& style)
{
    SpanList out;
    out.reserve_spans(span_estimate(inlines));
    // `active` may be a caller's temporary string, as render_block passes for headings, so the
    // list keeps its own copy.
    emit_children(inlines, out.keep(active), style, out);
    return out;
}

std::string inline_plain(const ast::Inlines& inlines)
{
    std::string out;
    for (const Inline& n : inlines) {
        switch (n.kind) {
        case Kind::Text:
        case Kind::Code:
        case Kind::Math: out += n.text; break;
        case Kind::Strong:
        case Kind::Emphasis:
        case Kind::Strike:
        case Kind::Underline:
        case Kind::Link: out += inline_plain(n.children); break;
        case Kind::Image:
            // An image without text gives just the mark here, while image_label writes "image"
            // after it.
            out += kImageMark;
            out += n.text;
            break;
        // A space keeps the plain form on one line and the words on both sides apart.
        case Kind::LineBreak: out += ' '; break;
        case Kind::Kbd: out += "[" + inline_plain(n.children) + "]"; break;
        case Kind::Sub: out += map_script(inline_plain(n.children), kSubscript, '_'); break;
        case Kind::Sup: out += map_script(inline_plain(n.children), kSuperscript, '^'); break;
        case Kind::FootnoteRef: out += map_script(n.text, kSuperscript, '^'); break;
        }
    }
    return out;
}

void write_run(std::string& out, std::string_view text, const Span& span)
{
    if (!span.link.empty()) {
        // The marker hyperlink_open makes, written in place.
        out += "\x1b]8;;";
        // Written unescaped: emit_inline sets a link only after hyperlink_allowed accepted it, and
        // a control character here could end the sequence early.
        out += span.link;
        out += "\x1b\\";
    }
    // Each styled run ends in a reset, so nothing carries over to the next; an unstyled run gets
    // neither sequence.
    if (!span.style.empty()) {
        out += span.style;
        out += text;
        out += Style::kReset;
    } else {
        out += text;
    }
    if (!span.link.empty())
        out += kHyperlinkClose;
}

std::string inline_styled(const ast::Inlines& inlines, const Style& style)
{
    std::string out;
    const SpanList list = inline_spans(inlines, {}, style);
    for (const Span& span : list.spans)
        write_run(out, span.text, span);
    return out;
}

}  // namespace pelunox::md::render
