/*
 * Marks a commit message as conflicted and takes the marks off again, working on text alone.
 * Adding puts a prefix before the subject and a fixed block at the end; since the block's first
 * line reads as a trailer, detection goes by the trailer parser and not by the prefix. Stripping
 * rebuilds the same block and cuts it out, falling back to the position of the trailer line when
 * the text no longer matches exactly. Both directions take the line ending from the message, so
 * the rebuilt block can match byte for byte.
 */
#include "agent-core/src/conflict.hpp"

#include <array>
#include <optional>
#include <vector>

#include "agent-core/src/message.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::agent_core::conflict {

namespace {

constexpr std::string_view prefix = "[conflict] ";
// Must stay in lower case, since tokens are lowered before they are compared with it, and must
// spell the token that opens `block_lines`.
constexpr std::string_view trailer_token = "pelunox-conflict";

// The lines after the first start with blanks, so they read as a continuation of that one
// trailer's value. Changing any text here stops exact matching of blocks already written to
// commits.
constexpr std::array<std::string_view, 9> block_lines = {
    "PeluNox-Conflict: This is an agent-managed conflicted commit. Files are auto-resolved",
    "   using the \"ours\" side. The commit tree contains additional directories:",
    "     .conflict-side-0  \u2014 our tree",
    "     .conflict-side-1  \u2014 their tree",
    "     .conflict-base-0  \u2014 the merge base tree",
    "     .auto-resolution  \u2014 the auto-resolved tree",
    "     .conflict-files   \u2014 metadata about conflicted files",
    "   To manually resolve, check out this commit, remove the directories",
    "   listed above, resolve the conflicts, and amend the commit.",
};

bool is_conflict_token(std::string_view token) { return ascii_lower(token) == trailer_token; }

bool has_conflict_trailer(std::string_view message)
{
    for (const Trailer& t : message_trailers(message))
        if (is_conflict_token(t.token))
            return true;
    return false;
}

std::string_view without_prefix(std::string_view message)
{
    if (message.size() >= prefix.size() && message.starts_with(prefix))
        message.remove_prefix(prefix.size());
    return message;
}

std::string_view trim_line_ends(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Whether the line starting at `at` opens a "PeluNox-Conflict" trailer: the
// token in any letter case, optional blanks, then a colon.
bool opens_conflict_trailer(std::string_view text, size_t at)
{
    // The subtraction cannot wrap: `at` is 0 or the start of a line inside the text.
    if (text.size() - at < trailer_token.size() || !is_conflict_token(text.substr(at, trailer_token.size())))
        return false;
    size_t i = at + trailer_token.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i < text.size() && text[i] == ':';
}

// Where the first conflict trailer of the message's closing paragraph begins.
std::optional<size_t> conflict_trailer_offset(std::string_view message)
{
    std::vector<size_t> starts{0};
    // A newline that ends the message starts no further line: "a\nb\n" gives the starts 0 and 2.
    for (size_t i = 0; i < message.size(); ++i)
        if (message[i] == '\n' && i + 1 < message.size())
            starts.push_back(i + 1);
    auto blank = [&](size_t k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : message.size();
        return ascii_blank(message.substr(starts[k], end - starts[k]));
    };
    // `last` is one past the last line with text and `first` walks back to the blank line above
    // it. For "Fix\n\nbody\n\nKey: x\n" the starts are 0, 5, 6, 11 and 12, so `last` is 5 and
    // `first` is 4.
    size_t last = starts.size();
    while (last > 0 && blank(last - 1))
        --last;
    size_t first = last > 0 ? last - 1 : 0;
    while (first > 0 && !blank(first - 1))
        --first;
    for (size_t k = first; k < last; ++k)
        if (opens_conflict_trailer(message, starts[k]))
            return starts[k];
    // The parser found the trailer elsewhere (after a cut line, say): take the
    // last line that opens one.
    for (size_t k = starts.size(); k-- > 0;)
        if (opens_conflict_trailer(message, starts[k]))
            return starts[k];
    return std::nullopt;
}

}  // namespace

bool message_is_conflicted(std::string_view message) { return has_conflict_trailer(message); }

std::string_view line_ending_for(std::string_view message)
{
    return message.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

void push_with_line_endings(std::string& buffer, std::string_view line_ending)
{
    for (size_t i = 0; i < block_lines.size(); ++i) {
        if (i > 0)
            buffer += line_ending;
        buffer += block_lines[i];
    }
}

std::string add_conflict_markers(std::string_view message)
{
    if (message_is_conflicted(message))
        return std::string(message);
    // One line ending comes off here and is put back below, so the block follows at a known
    // distance. "Fix\n" becomes "[conflict] Fix\n\n", the block and "\n"; with trailers present no
    // blank line is added, which keeps the block in their paragraph.
    std::string_view le = line_ending_for(message);
    std::string_view s = message;
    if (s.ends_with("\r\n"))
        s.remove_suffix(2);
    else if (s.ends_with('\n'))
        s.remove_suffix(1);
    s = without_prefix(s);
    bool has_trailers = !message_trailers(s).empty();
    std::string out(prefix);
    out += s;
    out += le;
    if (!has_trailers)
        out += le;
    push_with_line_endings(out, le);
    out += le;
    return out;
}

std::string strip_conflict_markers(std::string_view message)
{
    std::string_view le = line_ending_for(message);
    std::string block;
    push_with_line_endings(block, le);
    block += le;
    std::string_view b = without_prefix(message);
    if (has_conflict_trailer(b)) {
        if (auto at = conflict_trailer_offset(b)) {
            // Trailers that follow an intact block are kept. An altered block has no known end, so
            // everything from its first line on is dropped.
            if (b.substr(*at).starts_with(block)) {
                std::string out(b.substr(0, *at));
                out += b.substr(*at + block.size());
                return std::string(trim_line_ends(out));
            }
            return std::string(trim_line_ends(b.substr(0, *at)));
        }
    }
    // Catches a block that is there word for word but not parsed as a trailer; the text behind it
    // is joined on as it stands.
    if (size_t at = b.find(block); at != std::string_view::npos) {
        std::string out(trim_line_ends(b.substr(0, at)));
        out += b.substr(at + block.size());
        return out;
    }
    // Returns `message` and not `b`, so a subject that merely begins with the prefix keeps it.
    return std::string(message);
}

}  // namespace pelunox::agent_core::conflict
