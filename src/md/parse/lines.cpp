/*
 * Classifies single lines of Markdown and cuts text into lines and table cells, keeping no state
 * between calls. Most of the line tests first skip leading white space through one shared helper,
 * then look at the characters that follow; only what is not plain ASCII goes to the slower Unicode
 * routines. Results that are string views point into the caller's text, which must outlive them,
 * while table cells are copies because unescaping changes them. The tests are independent and can
 * overlap: "- - -" is both a rule and a list marker, so the order in which a caller asks decides
 * what the line becomes.
 */
#include "md/parse/lines.hpp"

#include <algorithm>
#include <cstring>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::md::parse {

std::string_view trimmed(std::string_view text)
{
    size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t'))
        --to;
    text = text.substr(from, to - from);
    // Visible ASCII only: space, control characters, DEL and every byte of a multi-byte character
    // fail, since those may belong to white space that needs decoding.
    const auto solid = [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    };
    // Both ends must be solid. With a no-break space in front, the first byte is 0xC2, so the text
    // goes on to unicode_trim even if its last character is a letter.
    if (text.empty() || (solid(text.front()) && solid(text.back())))
        return text;
    return unicode_trim(text);
}

bool blank(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size())
        return true;
    // What remains here is a visible character, a control character such as a carriage return, or
    // the start of a multi-byte one. Only the first settles the answer without decoding.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 0x20 && c < 0x7F)
        return false;
    return unicode_blank(text.substr(i));
}

size_t indent_width(std::string_view line)
{
    size_t cols = 0;
    for (char c : line) {
        if (c == ' ')
            cols += 1;
        else if (c == '\t')
            cols += 4;
        else
            break;
    }
    return cols;
}

// Counts a tab as 4 just as indent_width does, so removing indent_width(line) columns takes off
// exactly the leading spaces and tabs. The two must change together. A tab is never split or
// padded: asking for 2 columns of "\tx" gives "x", with 4 removed.
std::string_view remove_indent(std::string_view line, size_t columns)
{
    size_t removed = 0;
    size_t i = 0;
    while (removed < columns && i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        removed += line[i] == ' ' ? 1 : 4;
        ++i;
    }
    return line.substr(i);
}

namespace {

// The line without its leading white space; at once when it starts with
// a visible ASCII character, as most lines do.
std::string_view lead_trimmed(std::string_view line)
{
    // Indentation is mostly spaces and tabs, skipped here without decoding;
    // whatever follows them is looked at as Unicode only when it is not
    // visible ASCII.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    line.remove_prefix(i);
    if (!line.empty() && static_cast<unsigned char>(line[0]) > 0x20 && static_cast<unsigned char>(line[0]) < 0x7F)
        return line;
    return unicode_trim_start(line);
}

size_t run_of(std::string_view text, char c)
{
    size_t n = 0;
    while (n < text.size() && text[n] == c)
        ++n;
    return n;
}

}  // namespace

std::optional<Fence> fence_marker(std::string_view line)
{
    // Most lines start with a visible character other than a fence's.
    if (!line.empty() && line[0] != '`' && line[0] != '~' && static_cast<unsigned char>(line[0]) > 0x20 &&
        static_cast<unsigned char>(line[0]) < 0x7F)
        return std::nullopt;
    // Lines that begin with white space, a fence character or a non-ASCII byte get here. The depth
    // of indentation does not matter: four spaces and "```cpp" still give a fence of run 3.
    const std::string_view t = lead_trimmed(line);
    if (const size_t n = run_of(t, '`'); n >= 3)
        return Fence{'`', n};
    if (const size_t n = run_of(t, '~'); n >= 3)
        return Fence{'~', n};
    return std::nullopt;
}

// `open` should come from fence_marker, whose run is at least 3; with a run of 0 every line would
// close it. A fence opened by four backticks is not closed by three, so it can hold a shorter
// fence as text.
bool fence_closes(std::string_view line, Fence open) { return run_of(lead_trimmed(line), open.ch) >= open.run; }

std::optional<HeadingLine> heading(std::string_view line)
{
    const std::string_view t = lead_trimmed(line);
    const size_t hashes = run_of(t, '#');
    if (hashes < 1 || hashes > 6)
        return std::nullopt;
    // The hashes must end the line or be followed by a space: "##" is a level 2 heading with empty
    // text, while "#tag" is not a heading.
    if (hashes < t.size() && t[hashes] != ' ')
        return std::nullopt;
    std::string_view text = unicode_trim_start(t.substr(hashes));
    while (!text.empty() && (text.back() == '#' || text.back() == ' '))
        text.remove_suffix(1);
    return HeadingLine{static_cast<std::uint8_t>(hashes), text};
}

bool is_rule(std::string_view line)
{
    // Every character other than white space is the mark.
    const std::string_view lead = lead_trimmed(line);
    // A cheap rejection before the line is trimmed at both ends and decoded character by
    // character.
    if (lead.empty() || (lead[0] != '*' && lead[0] != '-' && lead[0] != '_'))
        return false;
    const std::string_view t = trimmed(line);
    char mark = 0;
    size_t count = 0;
    size_t i = 0;
    while (i < t.size()) {
        const Utf8Char ch = utf8_decode(t, i);
        i += ch.size;
        if (ch.valid && is_unicode_space(ch.code))
            continue;
        if (ch.code != '*' && ch.code != '-' && ch.code != '_')
            return false;
        // The first mark found fixes the character and later ones must equal it: "* * *" counts
        // three and is a rule, "**-" fails at the dash.
        if (mark == 0)
            mark = static_cast<char>(ch.code);
        else if (mark != static_cast<char>(ch.code))
            return false;
        ++count;
    }
    return count >= 3;
}

TaskText task_of(std::string_view text)
{
    const std::string_view t = lead_trimmed(text);
    // The size is tested before t[3] is read, so a bare "[x]" counts as a box with empty text.
    // "[x]done" does not, as the box needs a space after it.
    if (t.size() >= 3 && t[0] == '[' && t[2] == ']' && (t.size() == 3 || t[3] == ' ')) {
        ast::Task task = ast::Task::None;
        if (t[1] == ' ')
            task = ast::Task::Unchecked;
        else if (t[1] == 'x' || t[1] == 'X')
            task = ast::Task::Checked;
        if (task != ast::Task::None)
            return {task, unicode_trim_start(t.substr(3))};
    }
    // Without a box the text is returned as it came, leading white space included, not the trimmed
    // `t`.
    return {ast::Task::None, text};
}

std::optional<ListMarker> list_marker(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const size_t indent = indent_width(line);
    const std::string_view rest = line.substr(i);
    ListMarker m;
    std::string_view after;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '*')) {
        // A bullet needs a space after it, so a lone "-" or "-text" is no marker.
        if (rest.size() < 2 || rest[1] != ' ')
            return std::nullopt;
        m.content_column = indent + 2;
        after = rest.substr(2);
    } else {
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        // Nine digits at most keep the number far below the limit of `start`. The last test makes
        // sure that both the delimiter and the space after it exist before they are read.
        if (digits < 1 || digits > 9 || digits + 1 >= rest.size())
            return std::nullopt;
        if ((rest[digits] != '.' && rest[digits] != ')') || rest[digits + 1] != ' ')
            return std::nullopt;
        for (size_t d = 0; d < digits; ++d)
            m.start = m.start * 10 + static_cast<std::uint64_t>(rest[d] - '0');
        m.ordered = true;
        // The digits, the delimiter and one space: "  12. x" has indent 2 and two digits, so its
        // content starts at column 6.
        m.content_column = indent + digits + 2;
        after = rest.substr(digits + 2);
    }
    // Only the state is kept. The content column does not count the box, so a caller that wants
    // the text after it has to call task_of on the content.
    m.task = task_of(after).task;
    return m;
}

std::vector<std::string> split_row(std::string_view line)
{
    std::string_view t = trimmed(line);
    if (!t.empty() && t.front() == '|')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '|')
        t.remove_suffix(1);
    std::vector<std::string> cells;
    // Escaped pipes are counted too, so this is an upper bound that spares the cells from being
    // moved as the list grows.
    cells.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '|')) + 1);
    cells.emplace_back();
    // The text between pipes is copied in runs.
    size_t run = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // The run before the backslash is copied, the pipe is added and both characters are
        // skipped, so " b\|c " becomes the one cell " b|c ". A backslash before anything else
        // stays in the cell.
        if (c == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
            cells.back().append(t.substr(run, i - run));
            cells.back() += '|';
            ++i;
            run = i + 1;
        } else if (c == '|') {
            cells.back().append(t.substr(run, i - run));
            cells.emplace_back();
            run = i + 1;
        }
    }
    // The last cell has no pipe after it to flush it. An empty line therefore gives one empty
    // cell, not none.
    cells.back().append(t.substr(run));
    return cells;
}

size_t find_space(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Space and the range from tab to carriage return are the white space below 0x80, so
            // only other bytes need decoding.
            if (b == ' ' || (b >= '\t' && b <= '\r'))
                return i;
            ++i;
            continue;
        }
        const Utf8Char ch = utf8_decode(text, i);
        if (ch.valid && is_unicode_space(ch.code))
            return i;
        i += ch.size;
    }
    return std::string_view::npos;
}

void split_lines_into(std::string_view text, std::vector<std::string_view>& lines)
{
    // Clearing keeps the capacity, so a reused buffer soon stops allocating.
    lines.clear();
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    while (true) {
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        if (!nl) {
            lines.emplace_back(start, static_cast<size_t>(end - start));
            return;
        }
        lines.emplace_back(start, static_cast<size_t>(nl - start));
        start = nl + 1;
    }
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // A first pass counts the line feeds so that the list is allocated once: "a\nb\n" counts 3,
    // for "a", "b" and the empty last line.
    size_t count = 1;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p < end; ++p) {
        // Leaves `p` on the line feed found; the loop's own increment then steps past it.
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!p)
            break;
        ++count;
    }
    lines.reserve(count);
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace pelunox::md::parse
