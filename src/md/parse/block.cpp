/*
 * Reads Markdown text into a tree of blocks in two passes. The first drops front matter, evens out
 * line ends, splits the lines and lifts link and footnote definitions into the context; the second
 * walks the remaining lines, each block reader taking lines at a shared cursor and leaving it
 * behind the last one it took. Definitions have to be lifted first, because inline text is parsed
 * while the blocks are made and may refer to a definition further down. Quotes and list items
 * strip their markers and parse the inner lines as blocks one level deeper. Lines are views, so
 * the text behind them must stay alive during the walk.
 */
#include "md/parse/block.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "md/html/html_block.hpp"
#include "md/parse/inline.hpp"
#include "md/parse/lines.hpp"
#include "md/parse/scratch.hpp"

namespace pelunox::md::parse {

using ast::Block;
using ast::Blocks;
using Lines = std::span<const std::string_view>;

namespace {

// Bounds the recursion through quotes, lists and HTML. Beyond it parse_blocks stops looking for
// structure and reads the lines as one paragraph.
constexpr size_t kMaxBlockDepth = 32;

// The casts matter where char is signed: a byte from 0x80 up would be negative. Such bytes count
// as not visible here, since they may begin a Unicode space.
bool visible_ascii(char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F; }

bool blank_line(std::string_view line) { return blank(line); }

// A line starting with an ASCII letter opens no block of its own: every
// marker is punctuation, a digit or indentation.
bool starts_with_letter(std::string_view l)
{
    if (l.empty())
        return false;
    // Setting bit 0x20 folds upper case onto lower case without letting other characters in: "["
    // becomes "{", just above "z", and "@" becomes a backtick, just below "a".
    const char c = static_cast<char>(l.front() | 0x20);
    return c >= 'a' && c <= 'z';
}

// A visible first character leaves nothing to trim and decides at once. Only lines that start with
// a space, a control or a non-ASCII byte need the Unicode trim.
bool starts_quote(std::string_view line)
{
    if (!line.empty() && visible_ascii(line[0]))
        return line[0] == '>';
    const std::string_view t = unicode_trim_start(line);
    return !t.empty() && t.front() == '>';
}

// Joins lines, each followed by a line feed, and drops the trailing feeds.
std::string join_code_lines(const std::vector<std::string_view>& lines)
{
    size_t size = 0;
    for (std::string_view l : lines)
        size += l.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::string_view l : lines) {
        out += l;
        out += '\n';
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string join_lines(Lines lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// Walks one list of lines, with i_ as the next line not yet taken. Each reader called from
// next_block must move i_ forward, or run would not end. A nested level gets a walker of its own
// through parse_blocks.
class BlockWalker {
public:
    BlockWalker(Lines lines, size_t depth, const Ctx& ctx) : depth_(depth), ctx_(ctx)
    {
        // The lines are copied because next_block may overwrite one with the text left over after
        // an HTML block; the caller's list must not change.
        lines_.assign(lines.begin(), lines.end());
    }

    // The blocks, in a list with room for `spare` more.
    Blocks run(size_t spare = 0)
    {
        while (i_ < lines_.size()) {
            const std::string_view line = lines_[i_];
            if (blank_line(line)) {
                ++i_;
                continue;
            }
            next_block(line);
        }
        if (spare == 0)
            return moved_out(out_);
        Blocks done;
        done.reserve(out_.size() + spare);
        std::move(out_.begin(), out_.end(), std::back_inserter(done));
        return done;
    }

private:
    // The order of the tests settles lines that fit several kinds. A quote is tried before a
    // table, so "> a | b" stays a quote, and a rule before a list marker. A paragraph takes
    // whatever is left.
    void next_block(std::string_view line)
    {
        if (starts_with_letter(line)) {
            if (line.find('|') != std::string_view::npos && i_ + 1 < lines_.size() && table(line))
                return;
            return paragraph();
        }
        if (const auto fence = fence_marker(line))
            return fenced_code(line, *fence);
        if (trimmed(line) == "$$")
            return display_math();
        if (html::starts_block(line)) {
            auto taken = html::block(Lines(lines_).subspan(i_), depth_, ctx_, next_closing_line(i_) - i_);
            // With nothing consumed the line only looked like HTML, and the tests below get their
            // turn.
            if (taken.consumed > 0) {
                for (Block& b : taken.blocks)
                    out_.push_back(std::move(b));
                // With i_ at 4 and 3 lines consumed, i_ becomes 7. If a tail is left, i_ steps
                // back to 6 and that slot now holds the tail, so the text already taken is not
                // read twice.
                i_ += taken.consumed;
                // Text after the closing tag is read as a line of its own.
                if (!blank_line(taken.tail))
                    lines_[--i_] = taken.tail;
                return;
            }
        }
        if (is_rule(line)) {
            add(Block::Kind::Rule);
            ++i_;
            return;
        }
        if (const auto h = heading(line)) {
            ast::Inlines inlines = parse_inline_depth(h->text, 0, ctx_);
            Block& b = add(Block::Kind::Heading);
            b.level = h->level;
            b.inlines = std::move(inlines);
            ++i_;
            return;
        }
        if (starts_quote(line))
            return quote();
        if (line.find('|') != std::string_view::npos && i_ + 1 < lines_.size() && table(line))
            return;
        if (const auto m = list_marker(line))
            return list(*m);
        if (indent_width(line) >= 4)
            return indented_code();
        paragraph();
    }

    // A block of that kind at the end of the list, made in place.
    Block& add(Block::Kind kind)
    {
        // The reference holds until the list grows again, so a block has to be filled in before
        // the next one is added.
        Block& b = out_.emplace_back();
        b.kind = kind;
        return b;
    }

    // The first line at or after `from` holding "</" (the number of lines if
    // none). Lines only lose text when a tail replaces them, so an answer
    // stays a safe lower bound; each line is searched at most once.
    size_t next_closing_line(size_t from)
    {
        // A known answer at or after `from` still holds for it, as the lines before that answer
        // were already searched without a hit.
        if (closing_line_ >= from && closing_known_)
            return closing_line_;
        size_t k = std::max(from, closing_line_);
        while (k < lines_.size() && lines_[k].find("</") == std::string_view::npos)
            ++k;
        closing_line_ = k;
        closing_known_ = true;
        return k;
    }

    // Without a closing fence the code runs to the end of the lines given, not of the whole
    // document: inside a quote or list item it ends with that container.
    void fenced_code(std::string_view opener, Fence fence)
    {
        const size_t indent = indent_width(opener);
        const std::string_view t = unicode_trim_start(opener);
        std::string lang(trimmed(t.substr(fence.run)));
        Scratch<std::vector<std::string_view>> body_lines;
        std::vector<std::string_view>& body = *body_lines;
        ++i_;
        while (i_ < lines_.size()) {
            // The cursor moves before the test, so the closing fence is consumed too and is not
            // taken for a new opener.
            const std::string_view l = lines_[i_++];
            if (fence_closes(l, fence))
                break;
            // Code loses as much indentation as its opener had. Under an opener indented by 2, "
            // x" becomes "  x", while " x" has too little and is kept as it is.
            body.push_back(indent_width(l) >= indent ? remove_indent(l, indent) : l);
        }
        std::string code = join_code_lines(body);
        // A fence marked "math", in any letter case, gives the same kind of block as a "$$" pair.
        if (ascii_lower(lang) == "math") {
            add(Block::Kind::Math).code.make().text = std::move(code);
        } else {
            ast::CodeParts& parts = add(Block::Kind::CodeBlock).code.make();
            parts.lang = std::move(lang);
            parts.text = std::move(code);
        }
    }

    // Ends at the next line holding just "$$", which is consumed, or at the end of the lines.
    // Blank lines in between are kept.
    void display_math()
    {
        Scratch<std::vector<std::string_view>> body_lines;
        std::vector<std::string_view>& body = *body_lines;
        ++i_;
        while (i_ < lines_.size()) {
            const std::string_view l = lines_[i_++];
            if (trimmed(l) == "$$")
                break;
            body.push_back(l);
        }
        out_.push_back(Block::math(join_code_lines(body)));
    }

    // Runs up to the next blank line. Lines without a ">" are taken too, so a plain line right
    // below a quote belongs to it. The caller has seen the ">" on the first line, so `inner` is
    // never empty when its front is read.
    void quote()
    {
        Scratch<std::vector<std::string_view>> inner_lines;
        std::vector<std::string_view>& inner = *inner_lines;
        while (i_ < lines_.size()) {
            const std::string_view l = lines_[i_];
            if (blank_line(l))
                break;
            const std::string_view t = unicode_trim_start(l);
            if (!t.empty() && t.front() == '>') {
                std::string_view rest = t.substr(1);
                // Just one space goes with the marker, which keeps the indentation of code inside
                // the quote. For ">> a" the rest is "> a", which the nested parse reads as a quote
                // again.
                if (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                inner.push_back(rest);
            } else {
                inner.push_back(l);
            }
            ++i_;
        }
        const std::string_view first = trimmed(inner.front());
        if (first.size() >= 3 && first.substr(0, 2) == "[!" && first.back() == ']') {
            // For "[!note]", of length 7, the word is the 4 characters from offset 2. An unknown
            // word leaves an ordinary quote, with this line as part of its text.
            if (const auto kind = ast::alert_kind_from_word(first.substr(2, first.size() - 3))) {
                Block alert =
                    Block::container(Block::Kind::Alert, parse_blocks(Lines(inner).subspan(1), depth_ + 1, ctx_));
                alert.alert = *kind;
                out_.push_back(std::move(alert));
                return;
            }
        }
        out_.push_back(Block::container(Block::Kind::Quote, parse_blocks(inner, depth_ + 1, ctx_)));
    }

    ast::Inlines cell_inlines(std::string_view cell) { return parse_inline_depth(trimmed(cell), 0, ctx_); }

    // Returns false before touching i_ or the output, so the caller can go on trying other kinds.
    // The caller must have checked that a line follows the head.
    bool table(std::string_view head)
    {
        const std::string_view delim = lines_[i_ + 1];
        const std::string_view dt = trimmed(delim);
        // The second line needs a pipe as well as a dash. "a | b" over a plain "---" is therefore
        // no table but reaches the paragraph reader, which makes it a heading.
        if (dt.find('-') == std::string_view::npos || dt.find('|') == std::string_view::npos)
            return false;
        std::vector<ast::Align> aligns;
        for (const std::string& raw : split_row(delim)) {
            const std::string_view cell = trimmed(raw);
            // Colons at the ends only carry the alignment; what remains must be dashes. ":--:"
            // leaves "--" and is centred, "--:" is aligned right, and a lone ":" leaves nothing,
            // so the line is no delimiter.
            std::string_view stripped = cell;
            while (!stripped.empty() && stripped.front() == ':')
                stripped.remove_prefix(1);
            while (!stripped.empty() && stripped.back() == ':')
                stripped.remove_suffix(1);
            if (cell.empty() || stripped.empty() ||
                stripped.find_first_not_of('-') != std::string_view::npos)
                return false;
            const bool left = cell.front() == ':';
            const bool right = cell.back() == ':';
            aligns.push_back(left && right ? ast::Align::Center
                             : left        ? ast::Align::Left
                             : right       ? ast::Align::Right
                                           : ast::Align::None);
        }
        Block table = Block::of(Block::Kind::Table);
        table.table.make().aligns = std::move(aligns);
        for (const std::string& cell : split_row(head))
            table.table.make().header.push_back(cell_inlines(cell));
        // Steps over the head and the delimiter line. The rows then go on until a line is blank or
        // has no pipe.
        i_ += 2;
        while (i_ < lines_.size()) {
            const std::string_view l = lines_[i_];
            if (l.find('|') == std::string_view::npos || blank_line(l))
                break;
            ast::Cells row;
            for (const std::string& cell : split_row(l))
                row.push_back(cell_inlines(cell));
            table.table.make().rows.push_back(std::move(row));
            ++i_;
        }
        out_.push_back(std::move(table));
        return true;
    }

    // The text of an item's first line after its marker and one space.
    static std::string_view after_marker(std::string_view line, bool ordered)
    {
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (ordered) {
            while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                ++i;
        }
        // The 2 covers the marker's last character and the space. In " 12. x" the index stands at
        // 3 after the digits, so the text starts at 5. The minimum handles a bare "-", which gives
        // an empty text instead of a start beyond the line.
        return line.substr(std::min(line.size(), i + 2));
    }

    void list(ListMarker first)
    {
        Block list = Block::of(Block::Kind::List);
        list.ordered = first.ordered;
        ast::ListParts& parts = list.list.make();
        parts.start = first.ordered ? first.start : 0;
        while (i_ < lines_.size()) {
            const auto m = list_marker(lines_[i_]);
            // A change between numbered and bulleted markers ends this list; the walker then
            // starts a new one at that line.
            if (!m || m->ordered != list.ordered)
                break;
            const TaskText first_text = task_of(after_marker(lines_[i_], m->ordered));
            Scratch<std::vector<std::string_view>> item_scratch;
            std::vector<std::string_view>& item_lines = *item_scratch;
            item_lines.push_back(first_text.text);
            size_t j = i_ + 1;
            while (j < lines_.size()) {
                const std::string_view l = lines_[j];
                if (!blank_line(l)) {
                    // A line belongs to the item only if it reaches the column where the item's
                    // text starts. With column 2, "  - b" is stored as "- b", so the nested parse
                    // sees a list of its own; a line indented less ends the item.
                    if (indent_width(l) < m->content_column)
                        break;
                    item_lines.push_back(remove_indent(l, m->content_column));
                    ++j;
                    continue;
                }
                // A blank line is kept only if the next line with text still belongs to the item.
                // Otherwise the item stops before the blank, so no item ends in blank lines
                // gathered here.
                size_t k = j + 1;
                while (k < lines_.size() && blank_line(lines_[k]))
                    ++k;
                if (k >= lines_.size() || indent_width(lines_[k]) < m->content_column)
                    break;
                item_lines.emplace_back();
                ++j;
            }
            ast::Item item;
            item.task = first_text.task;
            item.blocks = parse_blocks(item_lines, depth_ + 1, ctx_);
            parts.items.push_back(std::move(item));
            i_ = j;
        }
        out_.push_back(std::move(list));
    }

    // Blank lines do not end the code, so pieces separated by them stay in one block. Those after
    // the last code line are gathered too, but joining drops them again.
    void indented_code()
    {
        Scratch<std::vector<std::string_view>> body_lines;
        std::vector<std::string_view>& body = *body_lines;
        while (i_ < lines_.size()) {
            const std::string_view l = lines_[i_];
            if (!blank_line(l) && indent_width(l) < 4)
                break;
            body.push_back(remove_indent(l, 4));
            ++i_;
        }
        add(Block::Kind::CodeBlock).code.make().text = join_code_lines(body);
    }

    // The heading level an underline gives to the text above it: 1 for "==", 2 for "--", 0 for no
    // underline. At least two marks are needed, so a single "-" is left to the other tests.
    static int setext_level(std::string_view line)
    {
        if (starts_with_letter(line))
            return 0;
        const std::string_view t = trimmed(line);
        if (t.size() < 2)
            return 0;
        if (t.find_first_not_of('=') == std::string_view::npos)
            return 1;
        if (t.find_first_not_of('-') == std::string_view::npos)
            return 2;
        return 0;
    }

    // Lists the starts that may break into running text without a blank line before them. Tables
    // and indented code are not among them, so such lines simply continue the paragraph.
    static bool ends_paragraph(std::string_view l)
    {
        if (starts_with_letter(l))
            return false;
        return fence_marker(l) || is_rule(l) || heading(l) || starts_quote(l) || list_marker(l) ||
               html::starts_block(l);
    }

    void paragraph()
    {
        // The first line is taken untested. It may look like another block that its reader turned
        // down, such as refused HTML, and testing it again here would leave the walker stuck.
        const size_t from = i_++;
        int level = 0;
        while (i_ < lines_.size()) {
            const std::string_view l = lines_[i_];
            if (blank_line(l))
                break;
            // Must come before the test for other blocks: "---" below text is an underline giving
            // a level 2 heading, not a rule.
            if ((level = setext_level(l)) != 0)
                break;
            if (ends_paragraph(l))
                break;
            ++i_;
        }
        // Lines cut from one text are read where they lie; others are joined.
        std::string joined;
        // Set once a line does not directly follow the previous one in memory, as happens when
        // quote markers or indentation were cut off. From then on all further lines are appended
        // to `joined`.
        bool copied = false;
        std::string_view text = lines_[from];
        for (size_t k = from + 1; k < i_; ++k) {
            const char* end = text.data() + text.size();
            // The addresses are compared first, so *end is read only if the next line begins one
            // byte behind it. The view then grows over the line feed: "ab" and "cd" from "ab\ncd"
            // become one view of 5 bytes.
            if (copied || end + 1 != lines_[k].data() || *end != '\n') {
                if (!copied)
                    joined = text;
                copied = true;
                joined += '\n';
                joined += lines_[k];
                continue;
            }
            text = std::string_view(text.data(), text.size() + 1 + lines_[k].size());
        }
        if (copied)
            text = joined;
        ast::Inlines inlines = parse_inline_depth(trimmed(text), 0, ctx_);
        if (level != 0) {
            // The loop stopped on the underline without taking it; it belongs to the heading and
            // is skipped here.
            ++i_;
            Block& b = add(Block::Kind::Heading);
            b.level = static_cast<std::uint8_t>(level);
            b.inlines = std::move(inlines);
        } else {
            add(Block::Kind::Paragraph).inlines = std::move(inlines);
        }
    }

    // Members are set up in the order declared, so each scratch buffer must stand before the
    // reference bound to it. The same goes for the pair out_scratch_ and out_.
    Scratch<std::vector<std::string_view>> lines_scratch_;
    std::vector<std::string_view>& lines_ = *lines_scratch_;
    size_t depth_;
    const Ctx& ctx_;
    size_t i_ = 0;
    Scratch<Blocks> out_scratch_;
    Blocks& out_ = *out_scratch_;
    size_t closing_line_ = 0;
    bool closing_known_ = false;
};

// Moves the definitions out of the lines into the context; returns the rest.
std::vector<std::string_view> lift_definitions(const std::vector<std::string_view>& lines, Ctx& ctx)
{
    std::vector<std::string_view> rest;
    rest.reserve(lines.size());
    // The fence that is open at this point, if there is one. Lines inside it are passed through
    // untouched, so code that looks like a definition stays code.
    std::optional<Fence> open;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (open) {
            rest.push_back(line);
            ++i;
            // Only a fence of the same character and at least the same length closes the open one,
            // so a shorter fence shown inside longer code does not end it early.
            if (const auto f = fence_marker(line); f && f->ch == open->ch && f->run >= open->run)
                open.reset();
            continue;
        }
        // Only a fence or a definition changes anything here, and neither
        // starts with a letter.
        if (starts_with_letter(line)) {
            rest.push_back(line);
            ++i;
            continue;
        }
        if (const auto f = fence_marker(line)) {
            open = f;
            rest.push_back(line);
            ++i;
            continue;
        }
        // Only space may precede the label. A definition behind a quote or list marker is
        // therefore not lifted and stays with its block.
        const std::string_view t = unicode_trim_start(line);
        // Every definition starts with its bracketed label.
        if (t.empty() || t.front() != '[') {
            rest.push_back(line);
            ++i;
            continue;
        }
        const size_t colon = t.find("]:");
        if (t.starts_with("[^") && colon != std::string_view::npos) {
            // For "[^a]: text" the "]:" is at 3, so the label is the one character from 2 and the
            // text follows from 5. A blank label falls through to the end of the loop, where the
            // line is kept as text.
            const std::string label = ascii_lower(trimmed(t.substr(2, colon - 2)));
            if (!label.empty()) {
                FootnoteDef def{label, {std::string(unicode_trim_start(t.substr(colon + 2)))}};
                ++i;
                while (i < lines.size()) {
                    const std::string_view l = lines[i];
                    if (!blank_line(l)) {
                        // Further lines belong to the note if indented by at least 2, and lose all
                        // their leading space. A blank line is kept only when the line directly
                        // after it is indented too, so two blank lines in a row end the note.
                        if (indent_width(l) < 2)
                            break;
                        def.lines.emplace_back(unicode_trim_start(l));
                        ++i;
                        continue;
                    }
                    if (i + 1 >= lines.size() || blank_line(lines[i + 1]) || indent_width(lines[i + 1]) < 2)
                        break;
                    def.lines.emplace_back();
                    ++i;
                }
                ctx.defs.footnote_labels.insert(label);
                ctx.footnotes.push_back(std::move(def));
                continue;
            }
        } else if (t.starts_with("[") && colon != std::string_view::npos) {
            const std::string_view label = trimmed(t.substr(1, colon - 1));
            const std::string_view target = trimmed(t.substr(colon + 2));
            if (!label.empty() && !target.empty()) {
                // The address ends at the first space and the rest is the title. From "url "T""
                // the split is at 3, and the title is T once its quotes are stripped. Without a
                // space the whole target is the address.
                const size_t sp = find_space(target);
                LinkDef def{std::string(target.substr(0, sp)), {}};
                if (sp != std::string_view::npos) {
                    std::string_view title = trimmed(target.substr(sp));
                    auto quoteish = [](char c) { return c == '"' || c == '\'' || c == '(' || c == ')'; };
                    while (!title.empty() && quoteish(title.front()))
                        title.remove_prefix(1);
                    while (!title.empty() && quoteish(title.back()))
                        title.remove_suffix(1);
                    def.title = std::string(title);
                }
                ctx.add_link(ascii_lower(label), std::move(def));
                ++i;
                continue;
            }
        }
        // Lines that began like a definition but lacked a label or a target end up here and are
        // kept as text, so nothing is lost.
        rest.push_back(line);
        ++i;
    }
    return rest;
}

std::string normalise_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Runs without a carriage return are copied whole.
    size_t i = 0;
    while (i < text.size()) {
        const size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, cr - i));
        out += '\n';
        // A return with its feed and a lone return both become one feed: "a\r\nb\rc" gives
        // "a\nb\nc".
        i = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    return out;
}

// Whether the text may hold a link or footnote definition: every one has
// "]:" after its label.
bool may_define(std::string_view text)
{
    for (size_t i = text.find(']'); i != std::string_view::npos; i = text.find(']', i + 1))
        if (i + 1 < text.size() && text[i + 1] == ':')
            return true;
    return false;
}

// Steps shared by parse_with and scan_defs: the prepared text (the input
// itself unless its line ends change) and the lines left after lifting the
// definitions into `ctx`.
struct Prepared {
    // The text and the lines may be views into this string, and `lines` refers to this object's
    // own buffer. So an object is made in place, filled by reference, and must outlive the parse.
    std::string storage;
    std::string_view text;
    Scratch<std::vector<std::string_view>> lines_buffer;
    std::vector<std::string_view>& lines = *lines_buffer;
};

void prepare(std::string_view input, Ctx& ctx, Prepared& p)
{
    p.text = strip_frontmatter(input);
    // One look at the bytes tells whether line ends change and whether a
    // definition may be there (each has a closing bracket).
    bool cr = false, bracket = false;
    for (const char c : p.text) {
        cr |= c == '\r';
        bracket |= c == ']';
    }
    if (cr) {
        p.storage = normalise_line_ends(p.text);
        p.text = p.storage;
    }
    // Splitting has to wait until the line ends are settled, because the lines are views into
    // whichever text p.text now names.
    split_lines_into(p.text, p.lines);
    if (bracket && may_define(p.text))
        p.lines = lift_definitions(p.lines, ctx);
}

bool is_dash_line(std::string_view line)
{
    // Front matter is looked for before line ends are evened out, so a line may still carry its
    // carriage return.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line == "---";
}

}  // namespace

// Both marker lines must be exactly "---". The result starts right behind the closing dashes, at
// their line end: "---\na: 1\n---\nx" gives "\nx". Without a closing line the text comes back
// unchanged.
std::string_view strip_frontmatter(std::string_view text)
{
    if (text.empty() || text[0] != '-' || !text.starts_with("---"))
        return text;
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos || !is_dash_line(text.substr(0, nl)))
        return text;
    while (nl != std::string_view::npos) {
        const size_t start = nl + 1;
        nl = text.find('\n', start);
        // The last line has no feed after it and is still checked, so a closing "---" at the very
        // end of the text counts.
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (is_dash_line(line))
            return text.substr(start + line.size());
    }
    return text;
}

Blocks parse_blocks(Lines lines, size_t depth, const Ctx& ctx)
{
    if (depth > kMaxBlockDepth) {
        // Past the limit the lines are joined and parsed as inline text only, so the words survive
        // while their block markers are read as plain text. Lines that are all blank give no
        // block.
        const std::string joined = join_lines(lines);
        const std::string_view t = trimmed(joined);
        if (t.empty())
            return {};
        Blocks out;
        out.push_back(Block::paragraph(parse_inline_depth(t, 0, ctx)));
        return out;
    }
    return BlockWalker(lines, depth, ctx).run();
}

Blocks parse(std::string_view text) { return parse_with(text, Defs{}); }

Blocks parse_with(std::string_view text, const Defs& defs)
{
    Defs found;
    return parse_with(text, defs, found);
}

Blocks parse_with(std::string_view text, const Defs& defs, Defs& found)
{
    Ctx ctx(defs);
    Prepared p;
    prepare(text, ctx, p);
    // The footnotes section is known to come from the definitions lifted,
    // so the document's list is made with room for it.
    Blocks blocks = BlockWalker(p.lines, 0, ctx).run(ctx.footnotes.empty() ? 0 : 1);
    // The section holds the lifted notes in the order they were defined, whether or not the text
    // refers to them.
    if (!ctx.footnotes.empty()) {
        Block section = Block::of(Block::Kind::Footnotes);
        for (const FootnoteDef& def : ctx.footnotes) {
            // The views point into strings the context owns, which stay in place during the loop.
            // The notes are parsed at depth 1, as they lie inside the section block.
            const std::vector<std::string_view> body(def.lines.begin(), def.lines.end());
            section.footnotes.make().push_back(ast::Footnote{def.label, parse_blocks(body, 1, ctx)});
        }
        blocks.push_back(std::move(section));
    }
    // Moved out only now, as the parsing above still uses the context. If there are no
    // definitions, `found` is cleared, so a caller reusing the object does not keep those of an
    // earlier text.
    if (!ctx.defs.empty())
        found = std::move(ctx.defs);
    else if (!found.empty())
        found = {};
    return blocks;
}

Defs scan_defs(std::string_view text)
{
    // A quick test on the raw text spares the whole preparation when no "]:" occurs. The blocks
    // themselves are not parsed here, only the lines prepared.
    if (!may_define(text))
        return {};
    Ctx ctx;
    Prepared p;
    prepare(text, ctx, p);
    return std::move(ctx.defs);
}

Blocks blocks_from(std::string_view text, size_t depth, const Ctx& ctx)
{
    // The list of lines is a local that lasts through the call; the lines in it are views into
    // `text`.
    const std::vector<std::string_view> lines = split_lines(text);
    return parse_blocks(lines, depth, ctx);
}

ast::Inlines inline_from(std::string_view text, const Ctx& ctx) { return parse_inline_depth(trimmed(text), 0, ctx); }

// Unlike inline_from, leaves space at both ends of the text to the inline parser.
ast::Inlines parse_inline_ctx(std::string_view text, const Ctx& ctx) { return parse_inline_depth(text, 0, ctx); }

}  // namespace pelunox::md::parse
