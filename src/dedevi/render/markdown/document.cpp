/*
 * Turns a Document into one Markdown string. render_document numbers the notes, resolves the
 * anchors, renders the top-level blocks in order and ends with the note definitions; the numbers
 * and anchors sit in a Ctx that must be complete before the first block is rendered. render_block
 * and render_blocks call each other for nested content, so a list item, quote or cell is rendered
 * to finished text first and then prefixed or indented line by line by its container. An empty
 * string from a renderer means "nothing visible", and callers then leave out the separator too.
 * The three public entry points differ in how output is charged and whether blocks are freed on
 * the way.
 */
#include "dedevi/render/markdown/document.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "dedevi/shared/saturating.hpp"

#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/log.hpp"
#include "dedevi/render/markdown/inline.hpp"
#include "dedevi/render/markdown/table.hpp"

namespace pelunox::dedevi::markdown {

namespace {

constexpr std::string_view kRenderTarget = "dedevi::render::markdown";

// Calls `fn` with each line of rendered text, without its line end ("\n" or
// "\r\n"); a text that ends with one has an empty last line.
template <typename F>
void for_each_rendered_line(std::string_view text, F&& fn)
{
    // The loop ends at the piece that has no line feed after it, so `fn` runs at least once:
    // "a\nb" gives "a" and "b", and an empty text gives one empty line. Callers that must write
    // nothing for an empty text test for that first.
    for (size_t start = 0;;) {
        const size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos)
            return;
        start = nl + 1;
    }
}

// Any block other than a paragraph makes the note count as filled, whatever it holds; a note
// without blocks is blank.
bool note_is_blank(const Note& note)
{
    for (const auto& b : note.blocks) {
        auto* p = std::get_if<Block::Paragraph>(&b.v);
        if (!p || !inlines_are_empty(p->inlines))
            return false;
    }
    return true;
}

// Works in turn with collect_note_refs: a reference leads into the note's own blocks before the
// walk goes on. If the body refers to a and then c, and a refers to b, the order is a, b, c.
void note_refs_in(const std::vector<Inline>& inlines, const std::unordered_map<std::string, const Note*>& notes,
                  std::vector<std::string>& order, std::unordered_set<std::string>& seen)
{
    for (const auto& in : inlines) {
        if (auto* l = std::get_if<Inline::Link>(&in.v)) {
            note_refs_in(l->children, notes, order, seen);
        } else if (auto* r = std::get_if<Inline::NoteRef>(&in.v)) {
            auto it = notes.find(r->id);
            // An id missing from `notes` gets no place in the order. The id enters `seen` before
            // the note's blocks are walked, which is what stops notes that refer to themselves or
            // to each other from recursing forever.
            if (it == notes.end() || !seen.insert(r->id).second)
                continue;
            order.push_back(r->id);
            collect_note_refs(it->second->blocks, notes, order, seen);
        }
    }
}

std::string render_list(const List& list, const Ctx& ctx)
{
    // The items' bodies first: a blank line in any of them, or an item of
    // two blocks, makes the whole list loose.
    std::vector<std::string> bodies;
    bodies.reserve(list.items.size());
    bool loose = false;
    for (const ListItem& item : list.items) {
        const std::string& body = bodies.emplace_back(render_blocks(item.blocks, ctx));
        // Counts the blocks of the model, so a second block that renders to nothing still makes
        // the list loose.
        if (item.blocks.size() >= 2)
            loose = true;
        bool first = true;
        if (!loose && !body.empty())
            for_each_rendered_line(body, [&](std::string_view line) {
                // The first line is exempt: it stands beside the marker, so an empty one there is
                // no gap between lines.
                if (!std::exchange(first, false) && line.empty())
                    loose = true;
            });
    }
    std::string out;
    for (size_t i = 0; i < list.items.size(); ++i) {
        const ListItem& item = list.items[i];
        if (i > 0)
            out += loose ? "\n\n" : "\n";
        const size_t marker_at = out.size();
        if (item.label) {
            out += escape_marker_label(*item.label, Mode::Block);
            out += ' ';
        } else if (list.kind == MarkerKind::Bullet) {
            out += "- ";
        } else if (list.kind == MarkerKind::Decimal) {
            // Numbers follow the position in the list: with a start of 3, the third item (i = 2)
            // is written "5. ". The addition saturates, so a huge start cannot wrap round to a
            // small number.
            out += std::to_string(sat::add(list.start, i));
            out += ". ";
        } else {
            out += marker_label(list.kind, sat::add(list.start, i));
            out += ' ';
        }
        // Measured in characters, not bytes, so that a label with non-ASCII letters indents by its
        // character count. It is taken before the task box is added: "10. " gives 4, and "- [x] "
        // still gives 2, because the box is part of the item's text and not of its marker.
        const size_t indent = utf8_char_count(std::string_view(out).substr(marker_at));
        if (item.task)
            out += *item.task ? "[x] " : "[ ] ";
        // The body's first line beside the marker, the others indented
        // under it.
        bool first = true;
        if (!bodies[i].empty())
            for_each_rendered_line(bodies[i], [&](std::string_view line) {
                if (!std::exchange(first, false)) {
                    out += '\n';
                    // Blank lines get no indent, which keeps trailing spaces out of the output.
                    if (line.empty())
                        return;
                    out.append(indent, ' ');
                }
                out += line;
            });
    }
    return out;
}

std::string render_code(const Block::Code& code)
{
    // The fence must be longer than any run of backticks inside, or the code would close it early:
    // a text with a run of three gets a fence of four.
    std::string fence = escape::backtick_fence(code.text, 3);
    std::string_view text = code.text;
    // Line feeds at the end are dropped because one is added before the closing fence; keeping
    // them would show as blank lines in the code.
    while (text.ends_with('\n'))
        text.remove_suffix(1);
    std::string out = fence;
    out += code.language.value_or("");
    out += '\n';
    out += text;
    out += '\n';
    out += fence;
    return out;
}

}  // namespace

// Counts the backslashes at the end, since they pair up as escapes: one is a hard break, two are
// an escaped backslash, three are an escaped backslash and then a break.
bool ends_with_hard_break(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\\')
        ++n;
    return n % 2 == 1;
}

namespace {

// A line of a paragraph trimmed: spaces off both ends (not a hard break's),
// and empty when it is blank.
std::string_view trim_line(std::string_view line)
{
    line = unicode_trim_start(line);
    // A line ending in a hard break has its backslash last, so there is no space after it to trim;
    // spaces before the backslash stay.
    if (!ends_with_hard_break(line))
        line = unicode_trim_end(line);
    // A line that is only a hard break is empty; escaped backslashes (a
    // written "\\") are text and keep the line.
    std::string_view core = line;
    if (ends_with_hard_break(core))
        core.remove_suffix(1);
    // `core` serves the blank test alone; the line is returned with its hard break, which still
    // has to separate it from the next line.
    return unicode_blank(core) ? std::string_view() : line;
}

}  // namespace

// Blank lines are dropped at both ends, while those between kept lines stay as empty lines. The
// views point into `text`, so it must not be changed or moved from until the result is built.
std::string trim_paragraph(std::string text)
{
    // The lines as views into the text, each trimmed; a blank one is empty.
    // The usual paragraph is one line, which needs no list of them.
    std::vector<std::string_view> lines;
    std::string_view one_line;
    const bool single = text.find('\n') == std::string::npos;
    if (single)
        for_each_rendered_line(text, [&](std::string_view line) { one_line = trim_line(line); });
    else
        for_each_rendered_line(text, [&](std::string_view line) { lines.push_back(trim_line(line)); });
    std::span<const std::string_view> kept =
        single ? std::span<const std::string_view>(&one_line, 1) : std::span<const std::string_view>(lines);
    while (!kept.empty() && kept.front().empty())
        kept = kept.subspan(1);
    while (!kept.empty() && kept.back().empty())
        kept = kept.first(kept.size() - 1);
    // A paragraph of one line with nothing to trim is the text itself.
    if (kept.size() == 1 && kept[0].size() == text.size() && !ends_with_hard_break(text))
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += kept[i];
    }
    // A hard break needs a line after it; at the end of a paragraph Markdown shows the backslash
    // as text, so it goes, with the spaces before it.
    if (ends_with_hard_break(out)) {
        out.pop_back();
        out.resize(unicode_trim_end(out).size());
    }
    return out;
}

// Control characters become spaces first, so that a line feed in a label cannot split the marker's
// line: "a\nb" is written "a b". Ill-formed bytes pass through here and are replaced by
// escape_text.
std::string escape_marker_label(std::string_view label, Mode mode)
{
    std::string cleaned;
    for (size_t i = 0; i < label.size();) {
        Utf8Char c = utf8_decode(label, i);
        if (c.valid && (c.code < 32 || (c.code >= 127 && c.code <= 159)))
            cleaned += ' ';
        else
            cleaned.append(label.substr(i, c.size));
        i += c.size;
    }
    EscapeContext ec;
    // In block mode the label opens a line, so a label "1." comes out as "1\." and is not read as
    // a list marker.
    ec.line_start = mode == Mode::Block;
    // More text follows the label, so a delimiter that could pair with something later is escaped
    // even when it is alone: "a_" becomes "a\_".
    ec.before_construct = true;
    return escape::escape_text(cleaned, mode, ec);
}

// Must visit blocks in the order in which they are rendered, because the position in `order`
// becomes the note's number. `order` and `seen` are added to and never cleared, so one pair serves
// the whole recursion.
void collect_note_refs(const std::vector<Block>& blocks, const std::unordered_map<std::string, const Note*>& notes,
                       std::vector<std::string>& order, std::unordered_set<std::string>& seen)
{
    for (const auto& block : blocks) {
        if (auto* h = std::get_if<Block::Heading>(&block.v)) {
            note_refs_in(h->inlines, notes, order, seen);
        } else if (auto* p = std::get_if<Block::Paragraph>(&block.v)) {
            note_refs_in(p->inlines, notes, order, seen);
        } else if (auto* list = std::get_if<List>(&block.v)) {
            for (const auto& item : list->items)
                collect_note_refs(item.blocks, notes, order, seen);
        } else if (auto* t = std::get_if<Table>(&block.v)) {
            for (const auto& row : t->rows)
                for (const auto& slot : row)
                    if (auto* cell = std::get_if<Cell>(&slot))
                        collect_note_refs(cell->blocks, notes, order, seen);
        } else if (auto* q = std::get_if<Block::Quote>(&block.v)) {
            collect_note_refs(q->blocks, notes, order, seen);
        }
    }
}

// Tests the block's kinds in turn, and whatever matches none of them is written as a rule. Results
// carry no line feed added for separation; that is left to the caller.
std::string render_block(const Block& block, const Ctx& ctx)
{
    if (auto* h = std::get_if<Block::Heading>(&block.v)) {
        std::string text(unicode_trim(inlines::render_inlines(h->inlines, Mode::Heading, ctx)));
        if (text.empty())
            return {};
        // Markdown has heading levels 1 to 6, so a level of 0 is written as 1 and a level of 9 as
        // 6.
        const size_t level = std::clamp<size_t>(h->level, 1, 6);
        std::string out;
        out.reserve(level + 1 + text.size());
        out.append(level, '#');
        out += ' ';
        out += text;
        return out;
    }
    if (auto* p = std::get_if<Block::Paragraph>(&block.v))
        return trim_paragraph(inlines::render_inlines(p->inlines, Mode::Block, ctx));
    if (auto* list = std::get_if<List>(&block.v))
        return list->items.empty() ? std::string() : render_list(*list, ctx);
    if (auto* t = std::get_if<Table>(&block.v)) {
        // A layout table of a single cell is written as the cell's content, without any table
        // around it.
        if (t->layout && t->rows.size() == 1 && t->rows[0].size() == 1)
            if (auto* cell = std::get_if<Cell>(&t->rows[0][0]))
                return render_blocks(cell->blocks, ctx);
        return table::render_table(*t, ctx);
    }
    if (auto* q = std::get_if<Block::Quote>(&block.v)) {
        std::string inner = render_blocks(q->blocks, ctx);
        if (inner.empty())
            return {};
        std::string out;
        for_each_rendered_line(inner, [&](std::string_view line) {
            if (!out.empty())
                out += '\n';
            // Every line writes at least ">", so an empty `out` marks the first line, and a blank
            // line inside does not end the quote.
            out += line.empty() ? std::string(">") : "> " + std::string(line);
        });
        return out;
    }
    if (auto* code = std::get_if<Block::Code>(&block.v))
        return render_code(*code);
    if (auto* markdown = std::get_if<Block::Markdown>(&block.v))
        return markdown->text;
    return "---";
}

std::string render_blocks(const std::vector<Block>& blocks, const Ctx& ctx)
{
    std::string out;
    for (const auto& block : blocks) {
        std::string text = render_block(block, ctx);
        // Skipped before the separator is added, so invisible blocks leave no extra blank lines.
        if (text.empty())
            continue;
        if (out.empty()) {
            out = std::move(text);
            continue;
        }
        out += "\n\n";
        out += text;
    }
    return out;
}

namespace {

// Renders the document, calling `charge` with the size of every piece and
// whether to look at the clock too; with `release` (the document's own
// blocks), each block is let go once written.
template <typename Charge>
Expected<std::string> render_document(const Document& document, Charge&& charge,
                                      std::vector<Block>* release = nullptr)
{
    // Holds pointers into document.notes, which must stay in place while the map is used. Blank
    // notes are left out and so get no number; of several filled notes with one id, the first is
    // kept.
    std::unordered_map<std::string, const Note*> by_id;
    for (const auto& note : document.notes)
        if (!note.blocks.empty() && !note_is_blank(note))
            by_id.emplace(note.id, &note);
    std::vector<std::string> order;
    std::unordered_set<std::string> seen;
    // A document without notes (most) finds no reference to any: its runs
    // are not walked for them.
    if (!by_id.empty())
        collect_note_refs(document.blocks, by_id, order, seen);
    // Notes that nothing refers to are numbered after the others, in document order: with notes a,
    // b and c and a body that refers to c alone, c is 1, a is 2 and b is 3.
    for (const auto& note : document.notes)
        if (by_id.count(note.id) && seen.insert(note.id).second)
            order.push_back(note.id);
    Ctx ctx;
    for (size_t k = 0; k < order.size(); ++k)
        ctx.notes.emplace(order[k], k + 1);
    // Reads the whole document, so it has to run before the loop below begins to release blocks.
    ctx.anchors = anchors::resolve_anchors(document);

    std::string out;
    // Every piece is charged; the clock and the cancel flag are looked at
    // every 16th, the first included: a manual's 15,000 paragraphs read the
    // clock as often otherwise, 2% of its conversion.
    size_t appended = 0;
    auto append = [&](const std::string& text) -> Expected<void> {
        if (!out.empty())
            out += "\n\n";
        out += text;
        // The 2 covers the blank line between pieces. The first piece has none, which leaves room
        // for the final line feed, so the sum charged is never below the size of the output.
        return charge(text.size() + 2, appended++ % 16 == 0);
    };
    // Grown by doubling, the Markdown of a long document takes a fresh block
    // at each step, its pages together twice the text's: once a sixteenth of
    // the blocks is written, room for all of them at that rate is taken.
    const size_t sample = std::max<size_t>(document.blocks.size() / 16, 64);
    for (size_t k = 0; k < document.blocks.size(); ++k) {
        if (k == sample) {
            // The average size so far, rounded up, times the block count plus a quarter: 50,000
            // bytes after 100 of 1,600 blocks give 501 * 2,000 = 1,002,000 bytes. With 64 blocks
            // or fewer, `k` never reaches `sample` and nothing is reserved.
            const uint64_t expected = sat::mul(out.size() / k + 1, document.blocks.size() + document.blocks.size() / 4);
            out.reserve(static_cast<size_t>(std::min<uint64_t>(expected, limits::max_document_bytes)));
        }
        std::string text = render_block(document.blocks[k], ctx);
        // `release` is the same vector as document.blocks, so the block may be emptied only after
        // it is rendered. Putting a Rule in its place frees the content and keeps the vector's
        // size, on which the loop relies.
        if (release)
            (*release)[k].v.emplace<Block::Rule>();
        if (!text.empty())
            TRY(append(text));
    }
    std::vector<std::pair<size_t, const Note*>> numbered;
    for (const auto& note : document.notes)
        if (auto it = ctx.notes.find(note.id); it != ctx.notes.end())
            numbered.emplace_back(it->second, &note);
    // Notes with the same id share a number; the stable sort keeps them in document order, so the
    // loop below meets the earliest first and drops the rest.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<size_t> used;
    for (const auto& [number, note] : numbered) {
        if (!used.insert(number).second) {
            if (logging::debug_enabled())
                logging::debug(kRenderTarget, fmt::format("duplicate note id {} dropped from output", quoted_literal(note->id)));
            continue;
        }
        std::string body = render_blocks(note->blocks, ctx);
        if (body.empty())
            continue;
        std::string def = "[^" + std::to_string(number) + "]: ";
        bool first = true;
        for_each_rendered_line(body, [&](std::string_view line) {
            if (!std::exchange(first, false)) {
                def += '\n';
                if (line.empty())
                    return;
                // Four spaces keep a further line inside the definition; without them a paragraph
                // after a blank line would fall out of the note.
                def += "    ";
            }
            def += line;
        });
        TRY(append(def));
    }
    if (!out.empty())
        out += '\n';
    return out;
}

}  // namespace

std::string document_to_markdown(const Document& document)
{
    // This charge never fails, and a failed charge is the one way render_document returns an
    // error, so the empty string is just a formal fallback.
    auto result = render_document(document, [](size_t, bool) -> Expected<void> { return {}; });
    return result ? std::move(*result) : std::string();
}

Expected<std::string> document_to_markdown_checked(const Document& document)
{
    return render_document(document, [](size_t n, bool look) -> Expected<void> {
        TRY(conversion::charge_bytes(n));
        return look ? conversion::check_time() : Expected<void>{};
    });
}

Expected<std::string> document_to_markdown_checked(Document&& document)
{
    // The parameter has a name and so binds as an ordinary reference, while its blocks are passed
    // again as `release`. Afterwards the caller's document holds Rules where its blocks were;
    // after an error, that is true of those reached so far. Its notes are left as they were.
    return render_document(
        document,
        [](size_t n, bool look) -> Expected<void> {
            TRY(conversion::charge_bytes(n));
            return look ? conversion::check_time() : Expected<void>{};
        },
        &document.blocks);
}

}  // namespace pelunox::dedevi::markdown
