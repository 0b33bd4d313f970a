/*
 * Turns a list of inline items into one Markdown string in two steps. The items are first reduced
 * to Norms, which merges neighbouring runs of the same style, and these are then written in order
 * by kind. Links render their children through the same entry point, so nesting is handled by
 * recursion. The context is only read; it resolves anchors and note numbers, and what it cannot
 * resolve is reduced to its label or left out. Norms hold views and pointers into the inlines,
 * which must outlive them.
 */
#include "dedevi/render/markdown/inline.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "dedevi/log.hpp"

namespace pelunox::dedevi::markdown::inlines {

namespace {

// Appends to `out` and looks back at its last one or two entries, so a recursive call for a link's
// children can merge them with the text before the link.
void normalize_into(const std::vector<Inline>& inlines, const Ctx& ctx, std::vector<Norm>& out)
{
    for (const auto& in : inlines) {
        if (auto* t = std::get_if<Inline::Text>(&in.v)) {
            if (t->text.empty())
                continue;
            Norm n;
            n.set_text(t->text);
            // Blank text keeps no style, since delimiters around spaces alone would not be read as
            // emphasis. It can then merge with plain text beside it.
            if (!unicode_blank(t->text)) {
                n.bold = t->bold;
                n.italic = t->italic;
                n.strike = t->strike;
                n.code = t->code;
            }
            if (!out.empty()) {
                Norm& prev = out.back();
                if (prev.kind == Norm::Kind::Text && prev.bold == n.bold && prev.italic == n.italic &&
                    prev.strike == n.strike && prev.code == n.code) {
                    prev.append(n.text());
                    continue;
                }
            }
            // Bridges a plain blank between two runs of equal style: bold "a", " ", bold "b"
            // become one bold "a b", written `**a b**` and not `**a** **b**`. Code runs are left
            // apart.
            if ((n.bold || n.italic || n.strike) && !n.code && out.size() >= 2) {
                Norm& ws = out[out.size() - 1];
                Norm& before = out[out.size() - 2];
                if (ws.kind == Norm::Kind::Text && !ws.styled() && unicode_blank(ws.text()) &&
                    before.kind == Norm::Kind::Text && !before.code && before.bold == n.bold &&
                    before.italic == n.italic && before.strike == n.strike) {
                    // The blank is copied before pop_back destroys it; `before` stays valid
                    // because only the last element goes.
                    before.append(ws.text());
                    before.append(n.text());
                    out.pop_back();
                    continue;
                }
            }
            out.push_back(std::move(n));
        } else if (auto* l = std::get_if<Inline::Link>(&in.v)) {
            if (!l->target.text.empty()) {
                Norm n;
                n.kind = Norm::Kind::Link;
                n.link = l;
                out.push_back(std::move(n));
            } else if (!inlines_are_empty(l->children)) {
                // A link without a target is dissolved into its children, which join the
                // surrounding runs.
                normalize_into(l->children, ctx, out);
            }
        } else if (auto* i = std::get_if<Inline::Image>(&in.v)) {
            Norm n;
            n.kind = Norm::Kind::Image;
            n.image = i;
            out.push_back(std::move(n));
        } else if (auto* a = std::get_if<Inline::Anchor>(&in.v)) {
            // An anchor without an HTML id is dropped here already, so it does not keep the runs
            // on either side from merging.
            if (ctx.anchors.html_id(a->name)) {
                Norm n;
                n.kind = Norm::Kind::Anchor;
                n.set_text(a->name);
                out.push_back(std::move(n));
            }
        } else if (auto* r = std::get_if<Inline::NoteRef>(&in.v)) {
            Norm n;
            n.kind = Norm::Kind::NoteRef;
            n.set_text(r->id);
            out.push_back(std::move(n));
        } else {
            Norm n;
            n.kind = Norm::Kind::LineBreak;
            out.push_back(std::move(n));
        }
    }
}

// True for items whose output begins with Markdown syntax. The text before them needs to know, as
// a final `!` in front of `[` would turn a link into an image.
bool starts_construct(const Norm& n)
{
    return n.kind == Norm::Kind::Link || n.kind == Norm::Kind::Image || n.kind == Norm::Kind::NoteRef ||
           (n.kind == Norm::Kind::Text && n.styled());
}

// Surrounding whitespace is written outside the delimiters, because `** hi **` is not emphasis in
// Markdown: a bold " hi " comes out as " **hi** ".
void render_styled(const Norm& n, Mode mode, bool in_brackets, std::string& out)
{
    std::string_view all = n.text();
    std::string_view core = unicode_trim(all);
    if (core.empty()) {
        out += all;
        return;
    }
    // Pointer subtraction works only because the trimmed core is a view into the same text.
    size_t lead = static_cast<size_t>(core.data() - all.data());
    out += all.substr(0, lead);
    if (n.code) {
        // Code takes precedence: bold, italic and strike are not written for a code run, and its
        // text is not passed through escape_text.
        push_code_span(core, out);
    } else {
        std::string open;
        if (n.strike)
            open += "~~";
        if (n.bold)
            open += "**";
        if (n.italic)
            open += "*";
        // The closing delimiters mirror the opening ones, so they nest: strike with bold opens
        // with `~~**` and closes with `**~~`.
        std::string close(open.rbegin(), open.rend());
        out += open;
        out += escape::escape_text(core, mode, {.in_emphasis = true, .in_brackets = in_brackets});
        out += close;
    }
    out += all.substr(lead + core.size());
}

// "[label](destination)", appended in place. The writer's output is built
// without fmt: its formatting code would be paged in for every document
// with a link, a list or a note.
void append_link(std::string_view label, std::string_view destination, std::string& out)
{
    out += '[';
    out += label;
    out += "](";
    out += destination;
    out += ')';
}

// Falls back to the bare label when an internal target has no fragment or an external one may not
// be written as a link, so the readable text is kept either way.
void render_link(const Inline::Link& link, Mode mode, bool in_brackets, const Ctx& ctx, std::string& out)
{
    std::string url;
    if (link.target.kind == LinkTarget::Kind::Internal) {
        auto fragment = ctx.anchors.fragment(link.target.text);
        if (!fragment) {
            // The message is formatted only when debug logging is on.
            if (logging::debug_enabled())
                logging::debug("dedevi::render::markdown::inline",
                               fmt::format("unresolved internal link target: {}", link.target.text));
            out += render_inlines_mode(link.children, mode, false, ctx);
            return;
        }
        url = "#" + std::string(*fragment);
    } else {
        url = link.target.text;
        if (!escape::is_safe_destination(url)) {
            out += render_inlines_mode(link.children, mode, in_brackets, ctx);
            return;
        }
    }
    // The label is rendered as bracketed text, since it will stand between `[` and `]`.
    std::string label = render_inlines_mode(link.children, mode, true, ctx);
    // With a blank label an external link shows its own URL as text, while an internal one writes
    // nothing.
    if (!unicode_blank(label))
        append_link(label, escape::format_url(url), out);
    else if (link.target.kind != LinkTarget::Kind::Internal)
        append_link(escape::escape_url_as_text(url), escape::format_url(url), out);
}

// Only an image with a URL source and an accepted destination is written as an image, even if its
// alt text is empty. Otherwise the alt text stands in its place, and without one nothing is
// written.
void render_image(const Inline::Image& image, Mode mode, bool in_brackets, std::string& out)
{
    std::string_view alt = unicode_trim(image.alt);
    if (image.source && image.source->kind == ImageSource::Kind::Url && escape::is_safe_destination(image.source->url)) {
        out += '!';
        append_link(escape::escape_text(alt, mode, {.in_brackets = true}), escape::format_url(image.source->url), out);
        return;
    }
    if (!alt.empty())
        out += escape::escape_text(alt, mode, {.in_brackets = in_brackets});
}

}  // namespace

std::vector<Norm> normalize(const std::vector<Inline>& inlines, const Ctx& ctx)
{
    std::vector<Norm> out;
    normalize_into(inlines, ctx, out);
    return out;
}

// The text is taken literally, as backslash escapes have no effect inside a code span. Callers
// pass it already trimmed.
void push_code_span(std::string_view text, std::string& out)
{
    std::string body(text);
    // Done before the fence is chosen, so that the span stays on one line, as a table row
    // requires.
    for (char& c : body)
        if (c == '\n')
            c = ' ';
    std::string fence = escape::backtick_fence(body, 1);
    // A backtick at either end would run into the fence. Markdown strips one space from both sides
    // of a span, so the spacer does not show.
    std::string_view spacer = !body.empty() && (body.front() == '`' || body.back() == '`') ? " " : "";
    out += fence;
    out += spacer;
    out += body;
    out += spacer;
    out += fence;
}

std::string render_inlines_mode(const std::vector<Inline>& inlines, Mode mode, bool in_brackets, const Ctx& ctx)
{
    std::vector<Norm> items = normalize(inlines, ctx);
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        const Norm& n = items[i];
        switch (n.kind) {
        case Norm::Kind::Text:
            if (n.styled()) {
                render_styled(n, mode, in_brackets, out);
            } else {
                EscapeContext ec;
                // Looks at the output, not at the item index: an earlier item may have written
                // nothing, and a hard break starts a new line.
                ec.line_start = out.empty() || out.back() == '\n';
                ec.before_construct = i + 1 < items.size() && starts_construct(items[i + 1]);
                ec.in_brackets = in_brackets;
                // The first text is moved into place, which saves a copy when it is the only item.
                if (out.empty())
                    out = escape::escape_text(n.text(), mode, ec);
                else
                    out += escape::escape_text(n.text(), mode, ec);
            }
            break;
        case Norm::Kind::Link:
            render_link(*n.link, mode, in_brackets, ctx, out);
            break;
        case Norm::Kind::Image:
            render_image(*n.image, mode, in_brackets, out);
            break;
        case Norm::Kind::Anchor:
            if (auto id = ctx.anchors.html_id(n.text())) {
                out += "<a id=\"";
                out += *id;
                out += "\"></a>";
            }
            break;
        case Norm::Kind::NoteRef:
            // A reference whose id has no number in the context is left out.
            if (auto it = ctx.notes.find(std::string(n.text())); it != ctx.notes.end()) {
                out += "[^";
                out += std::to_string(it->second);
                out += ']';
            }
            break;
        case Norm::Kind::LineBreak:
            // The line feed for a table cell is provisional: the table code splits at it and joins
            // the lines with `<br>`.
            out += mode == Mode::Block ? "\\\n" : mode == Mode::Heading ? " " : "\n";
            break;
        }
    }
    return out;
}

}  // namespace pelunox::dedevi::markdown::inlines
