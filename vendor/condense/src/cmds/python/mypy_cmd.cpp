/*
 * Parses mypy's lines into diagnostics, then prints them grouped by file. Notes are attached to
 * the diagnostic before them when the file is the same, and error lines without a readable
 * position are kept as plain text at the top. Grouping starts only after parsing is complete,
 * because the groups hold pointers and views into the diagnostics list.
 */
#include "condense/src/cmds/python/mypy_cmd.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "condense/src/core/regex.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::mypy_cmd {

namespace {

// Owns copies of its text, unlike the views that come out of the pattern match.
struct MypyError {
    std::string file;
    uint64_t line = 0;
    std::string code;
    std::string message;
    std::vector<std::string> notes;
};

const Regex& diag_re()
{
    static const Regex re =
        Regex::must(R"re(^(.+?):(\d+)(?::\d+)?: (error|warning|note): (.+?)(?:\s+\[(.+)\])?$)re");
    return re;
}

struct Diag {
    std::string_view file, line, severity, message, code;
};

// The returned views point into the given line, so they are valid only as long as its text. Only
// the code group can be absent after a match, and it then becomes empty.
std::optional<Diag> match(std::string_view line)
{
    auto m = diag_re().find(line);
    if (!m)
        return std::nullopt;
    return Diag{*m->group(1), *m->group(2), *m->group(3), *m->group(4), m->group(5).value_or("")};
}

// Indices of keys ordered by descending count; equal counts keep the order
// in which the keys first appeared.
std::vector<std::pair<std::string, size_t>> by_count(const std::vector<std::string>& keys)
{
    std::vector<std::pair<std::string, size_t>> out;
    // Maps a key to its position in the result. The map's views refer to the caller's strings, not
    // to those in the result, which may move as that vector grows.
    std::unordered_map<std::string_view, size_t> index;
    for (const auto& k : keys) {
        auto [it, fresh] = index.emplace(k, out.size());
        if (fresh)
            out.emplace_back(k, 1);
        else
            ++out[it->second].second;
    }
    // Stability is what keeps ties in first-seen order: a, b, b, c becomes b 2, a 1, c 1.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

}  // namespace

std::string filter_mypy_output(std::string_view output)
{
    auto lines = utils::lines(output);
    std::vector<MypyError> diags;
    std::vector<std::string_view> unmatched;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The closing line is dropped because the totals are counted afresh below.
        if ((line.starts_with("Found ") && utils::contains(line, " error")) || line.starts_with("Success:"))
            continue;
        auto d = match(line);
        if (!d) {
            // An error without a file position, such as "mypy: error: ...", is kept so that it
            // cannot end in "No issues found".
            if (utils::contains(line, "error:"))
                unmatched.push_back(line);
            continue;
        }
        // Only notes that did not directly follow their diagnostic get here, since the loop below
        // consumes the others.
        if (d->severity == "note") {
            if (!diags.empty() && diags.back().file == d->file)
                diags.back().notes.emplace_back(d->message);
            else
                unmatched.push_back(line);
            continue;
        }
        MypyError e;
        e.file = std::string(d->file);
        e.line = utils::parse_u64(d->line).value_or(0);
        e.code = std::string(d->code);
        e.message = std::string(d->message);
        // Looks ahead for notes on the same file and advances the outer index past each one taken.
        // The first other line ends the run and is left for the outer loop.
        while (i + 1 < lines.size()) {
            auto next = match(lines[i + 1]);
            if (!next || next->severity != "note" || next->file != e.file)
                break;
            e.notes.emplace_back(next->message);
            ++i;
        }
        diags.push_back(std::move(e));
    }
    if (diags.empty() && unmatched.empty())
        return "mypy: No issues found";

    std::string out;
    for (auto l : unmatched) {
        out += l;
        out += '\n';
    }
    if (!unmatched.empty() && !diags.empty())
        out += '\n';
    if (!diags.empty()) {
        std::vector<std::string> files, codes;
        for (const auto& d : diags) {
            files.push_back(d.file);
            if (!d.code.empty())
                codes.push_back(d.code);
        }
        auto file_counts = by_count(files);
        out += fmt::format("mypy: {} errors in {} files\n", diags.size(), file_counts.size());
        auto code_counts = by_count(codes);
        // Ranking needs at least two different codes; with a single one the detail lines already
        // show it.
        if (code_counts.size() >= 2) {
            out += "Top codes: ";
            for (size_t i = 0; i < code_counts.size() && i < 5; ++i) {
                if (i)
                    out += ", ";
                out += fmt::format("{} ({}x)", code_counts[i].first, code_counts[i].second);
            }
            out += "\n\n";
        }
        // Points into the diagnostics list, which must not change from here on.
        std::unordered_map<std::string_view, std::vector<const MypyError*>> groups;
        for (const auto& d : diags)
            groups[d.file].push_back(&d);
        // Files follow the count order, while diagnostics inside a file keep their input order.
        for (const auto& [file, count] : file_counts) {
            out += fmt::format("{} ({} errors)\n", file, count);
            for (const MypyError* dp : groups[file]) {
                const MypyError& d = *dp;
                out += fmt::format("  L{}: ", d.line);
                if (!d.code.empty())
                    out += fmt::format("[{}] ", d.code);
                out += utils::truncate(d.message, 120);
                out += '\n';
                for (const auto& n : d.notes) {
                    out += "    ";
                    out += utils::truncate(n, 120);
                    out += '\n';
                }
            }
            out += '\n';
        }
    }
    return std::string(utils::trim(out));
}

}  // namespace pelunox::condense::mypy_cmd
