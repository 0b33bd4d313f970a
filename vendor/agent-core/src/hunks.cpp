/*
 * Builds the result in one pass over the headers, copying old lines up to each hunk and then the
 * hunk's new lines, while a cursor per side rejects headers out of order.
 */
#include "agent-core/src/hunks.hpp"

#include <algorithm>
#include <vector>

namespace pelunox::agent_core::hunks {

std::string header_text(const HunkHeader& h)
{
    return "HunkHeader(\"-" + std::to_string(h.old_start) + "," + std::to_string(h.old_lines) + "\", \"+" +
           std::to_string(h.new_start) + "," + std::to_string(h.new_lines) + "\")";
}

Result<std::string> apply_hunks(std::string_view old_bytes, std::string_view new_bytes,
                                std::span<const HunkHeader> headers)
{
    std::vector<std::string_view> old_lines = line_diff::split_lines(old_bytes);
    std::vector<std::string_view> new_lines = line_diff::split_lines(new_bytes);
    std::string out;
    out.reserve(std::max(old_bytes.size(), new_bytes.size()));
    // Cursors are 1-based line numbers; 64 bits so header sums cannot wrap.
    uint64_t old_cursor = 1, new_cursor = 1;
    auto copy = [&](const std::vector<std::string_view>& lines, uint64_t from, uint64_t to) {
        // `to` is exclusive, and a range reaching past the last line is cut short there without an
        // error.
        for (uint64_t l = from; l < to && l <= lines.size(); ++l)
            out.append(lines[l - 1]);
    };
    for (const HunkHeader& h : headers) {
        if (h.old_start < old_cursor)
            return fail("`old_skips = start(" + std::to_string(h.old_start) + ") - cursor(" +
                        std::to_string(old_cursor) + ")` must be >= 0, hunk = " + header_text(h));
        copy(old_lines, old_cursor, h.old_start);
        old_cursor = uint64_t{h.old_start} + h.old_lines;
        if (h.new_start < new_cursor)
            return fail("hunks for new lines must be in order");
        copy(new_lines, h.new_start, uint64_t{h.new_start} + h.new_lines);
        // Serves the order check alone; new lines between hunks are not copied.
        new_cursor = uint64_t{h.new_start} + h.new_lines;
    }
    // The + 1 keeps the last line, as the end is exclusive.
    copy(old_lines, old_cursor, old_lines.size() + 1);
    return out;
}

}  // namespace pelunox::agent_core::hunks
