/*
 * Shortens git text and hands back new strings. compact_diff walks a diff once, line by line,
 * gathering output entries in a vector while counters for the current file and the current hunk
 * decide what is kept; the entries are joined at the end. filter_log_output steps through a log by
 * position and sends each kept line through truncate_line.
 */
#include "condense/src/cmds/git/git_cmd.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "condense/src/core/text.hpp"

namespace pelunox::condense::git_cmd {

std::string truncate_line(std::string_view line, size_t width)
{
    if (utils::char_count(line) <= width)
        return std::string(line);
    // The guard keeps width - 3 from wrapping round, as size_t is unsigned: width 10 keeps 7
    // characters before the dots, width 2 keeps none.
    std::string out(utils::first_chars(line, width >= 3 ? width - 3 : 0));
    out += "...";
    return out;
}

// max_lines limits entries in the result, not printed lines: a file entry carries its own leading
// newline, and the closing notice, counts and hint are added on top of the limit.
std::string compact_diff(std::string_view diff, size_t max_lines)
{
    constexpr size_t kHunkLines = 100;
    std::vector<std::string> result;
    std::string file;
    int added = 0, removed = 0;
    bool in_hunk = false;
    size_t hunk_lines = 0;
    uint64_t overflow = 0;
    bool truncated = false;

    auto flush_overflow = [&] {
        if (overflow != 0) {
            result.push_back(fmt::format("  ... ({} lines truncated)", overflow));
            overflow = 0;
            truncated = true;
        }
    };
    // Has to run before file, added and removed are reset, since it reports the file being left. A
    // file without counted changes, such as a pure rename, gets no count line.
    auto flush_stats = [&] {
        if (!file.empty() && (added > 0 || removed > 0))
            result.push_back(fmt::format("  +{} -{}", added, removed));
    };

    bool stop = false;
    utils::for_each_line(diff, [&](std::string_view line) {
        if (stop)
            return;
        if (line.starts_with("diff --git")) {
            flush_overflow();
            flush_stats();
            size_t b = line.find(" b/");
            if (b == std::string_view::npos) {
                file = "unknown";
            } else {
                std::string_view rest = line.substr(b + 3);
                size_t next = rest.find(" b/");
                file = std::string(next == std::string_view::npos ? rest : rest.substr(0, next));
            }
            result.push_back("\n" + file);
            added = removed = 0;
            hunk_lines = 0;
            // Until the next @@ line nothing more is kept, which drops the index, --- and +++
            // lines of the file header.
            in_hunk = false;
        } else if (line.starts_with("@@")) {
            flush_overflow();
            result.push_back("  " + std::string(line));
            hunk_lines = 0;
            in_hunk = true;
        } else if (in_hunk) {
            bool plus = line.starts_with('+') && !line.starts_with("+++");
            bool minus = line.starts_with('-') && !line.starts_with("---");
            if (plus || minus) {
                (plus ? added : removed) += 1;
                // Counting goes on past the cap: a hunk of 130 added lines shows 100, then a note
                // that 30 were truncated, and still adds 130 to the file's count.
                if (hunk_lines < kHunkLines) {
                    result.push_back("  " + std::string(line));
                    ++hunk_lines;
                } else {
                    ++overflow;
                }
            } else if (hunk_lines > 0 && hunk_lines < kHunkLines && !line.starts_with('\\')) {
                // Context is kept only after the hunk's first changed line and uses up the same
                // allowance; context beyond the cap is not added to overflow.
                result.push_back("  " + std::string(line));
                ++hunk_lines;
            }
        }
        if (result.size() >= max_lines) {
            result.push_back("\n... (more changes truncated)");
            truncated = true;
            // The callback returns at once for the remaining lines, so the last file's counts
            // cover only what was read up to here.
            stop = true;
        }
    });
    flush_overflow();
    flush_stats();
    if (truncated)
        result.emplace_back(kFullDiffHint);
    std::string out;
    for (size_t i = 0; i < result.size(); ++i) {
        if (i)
            out += '\n';
        out += result[i];
    }
    return out;
}

std::string filter_log_output(std::string_view log, size_t limit, size_t width)
{
    std::string out;
    size_t shown = 0;
    size_t pos = 0;
    while (pos < log.size() && shown < limit) {
        size_t nl = log.find('\n', pos);
        size_t end = nl == std::string_view::npos ? log.size() : nl;
        std::string_view line = log.substr(pos, end - pos);
        if (nl != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (shown)
            out += '\n';
        out += truncate_line(line, width);
        ++shown;
        pos = nl == std::string_view::npos ? log.size() : nl + 1;
    }
    // Count what was left out without splitting it into lines.
    if (pos < log.size()) {
        std::string_view rest = log.substr(pos);
        // With "b\nc\n" left there are two newlines and so two lines; with "b\nc" there is one
        // newline, and the unfinished last line adds the second.
        size_t more = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n'));
        if (!rest.ends_with('\n'))
            ++more;
        out += fmt::format("\n\u2026 +{} more commits", more);
    }
    return out;
}

}  // namespace pelunox::condense::git_cmd
