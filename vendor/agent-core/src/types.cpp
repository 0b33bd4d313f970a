/*
 * Inserts a Change-Id line into a commit message and joins the parts of a worktree branch's
 * reference name. The message is split into lines that keep their byte offsets, so paragraphs are
 * judged line by line while the text is cut at a position in the original bytes.
 */
#include "agent-core/src/types.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::agent_core::types {

namespace {

struct Line {
    std::string_view text;  // without its "\n"
    size_t offset = 0;      // where it starts in the message
};

// The result is never empty: "" gives one empty line, and "a\n" gives "a" at 0 and an empty line
// at 2.
std::vector<Line> split_lines(std::string_view message)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (true) {
        size_t nl = message.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back({message.substr(start), start});
            return lines;
        }
        lines.push_back({message.substr(start, nl - start), start});
        start = nl + 1;
    }
}

bool is_blank(std::string_view line) { return unicode_blank(line); }
bool is_continuation(std::string_view line) { return line.starts_with(' ') || line.starts_with('\t'); }
bool is_trailer_like(std::string_view line)
{
    return !is_continuation(line) && line.find(':') != std::string_view::npos;
}

// Where the new trailer goes: the start of a closing paragraph made of
// trailers, else the end of the message.
size_t trailer_offset(std::string_view message)
{
    std::vector<Line> lines = split_lines(message);
    size_t last = lines.size();
    while (last > 0 && is_blank(lines[last - 1].text))
        --last;
    if (last == 0)
        return message.size();
    size_t first = last - 1;
    while (first > 0 && !is_blank(lines[first - 1].text))
        --first;
    // A lone subject such as "fix: typo" looks like a trailer, so a closing paragraph counts only
    // when other text stands before it.
    bool earlier_paragraph = false;
    for (size_t i = 0; i < first; ++i)
        earlier_paragraph |= !is_blank(lines[i].text);
    if (!earlier_paragraph || !is_trailer_like(lines[first].text))
        return message.size();
    for (size_t i = first; i < last; ++i)
        if (!is_trailer_like(lines[i].text) && !is_continuation(lines[i].text))
            return message.size();
    return lines[first].offset;
}

}  // namespace

// For "Fix\n\nSigned-off-by: A\n" the offset is 5, so the new line lands between the blank line
// and the existing trailer.
std::string build_commit_message(std::string_view message, const ChangeId& change_id)
{
    size_t offset = trailer_offset(message);
    std::string out(message.substr(0, offset));
    // Tops up to one blank line: "msg" gets two line feeds, "msg\n" gets one, and an empty start
    // gets none.
    if (!out.empty() && !out.ends_with("\n\n"))
        out += out.ends_with('\n') ? "\n" : "\n\n";
    out += "Change-Id: ";
    out += change_id.value;
    out += '\n';
    out.append(message.substr(offset));
    while (out.ends_with("\n\n"))
        out.pop_back();
    return out;
}

std::string worktree_branch_ref(std::string_view id, std::string_view branch)
{
    std::string out = "refs/agent/worktrees/";
    out += id;
    out += "/branches/";
    out += branch;
    return out;
}

}  // namespace pelunox::agent_core::types
