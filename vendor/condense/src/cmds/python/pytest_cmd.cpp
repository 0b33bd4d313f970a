/*
 * Walks pytest's console output as a small state machine and builds a numbered report from what it
 * gathers. Lines starting with "===" switch the section or supply the final counts, and the
 * current section decides whether a line joins a failure block, becomes an entry of its own or is
 * dropped. After the walk the counts line is parsed, and counts and entries together choose
 * between "no tests", a one-line pass and the full report.
 */
#include "condense/src/cmds/python/pytest_cmd.hpp"

#include <vector>

#include <fmt/format.h>

#include "condense/src/core/tee.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::pytest_cmd {

namespace {

// The section that the line being read belongs to; it changes only on "===" lines.
enum class State { Preamble, Failures, Errors, Summary };

// Holds either a whole block joined by newlines or a single line of the short test summary. The
// flag matters only for blocks, where it selects the ERROR or FAIL label.
struct Entry {
    std::string text;
    bool from_errors_section = false;
};

struct Counts {
    uint64_t passed = 0, failed = 0, skipped = 0, xfailed = 0, xpassed = 0, errors = 0;
};

// Looks for a number followed by a known word, so the "=" bars and the trailing time do not
// matter: "== 2 failed, 3 passed in 0.12s ==" gives failed 2 and passed 3. An empty summary gives
// all zeros.
Counts parse_counts(std::string_view summary)
{
    Counts c;
    size_t pos = 0;
    // A trailing comma puts the position exactly at the end, where substr still yields an empty
    // part.
    while (pos <= summary.size()) {
        size_t comma = summary.find(',', pos);
        std::string_view part = summary.substr(pos, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - pos);
        auto words = utils::split_whitespace(part);
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            auto n = utils::parse_u64(words[i]);
            if (!n)
                continue;
            std::string_view w = words[i + 1];
            // The longer words must be tested first, because "xpassed" contains "passed" and
            // "xfailed" contains "failed". Testing for "error" also covers "errors".
            if (utils::contains(w, "xpassed"))
                c.xpassed = *n;
            else if (utils::contains(w, "xfailed"))
                c.xfailed = *n;
            else if (utils::contains(w, "passed"))
                c.passed = *n;
            else if (utils::contains(w, "failed"))
                c.failed = *n;
            else if (utils::contains(w, "skipped"))
                c.skipped = *n;
            else if (utils::contains(w, "error"))
                c.errors = *n;
        }
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return c;
}

// Turns "____ test_foo ____" into "test_foo". Only the outer runs go; underscores inside the name
// stay.
std::string strip_underscores(std::string_view s)
{
    while (s.starts_with('_'))
        s.remove_prefix(1);
    while (s.ends_with('_'))
        s.remove_suffix(1);
    return std::string(utils::trim(s));
}

// Chooses the layout from the first line: a "___" title means a block from a section, anything
// else is printed as a single entry. The number n starts at 1, and last suppresses the blank line
// after a block.
std::string render_entry(const Entry& e, size_t n, bool last)
{
    auto lines = utils::lines(e.text);
    std::string_view first = lines.empty() ? std::string_view{} : lines[0];
    std::string out;
    if (first.starts_with("___")) {
        out += fmt::format("{}. [{}] {}\n", n, e.from_errors_section ? "ERROR" : "FAIL", strip_underscores(first));
        size_t shown = 0;
        for (size_t i = 1; i < lines.size() && shown < 3; ++i) {
            std::string_view l = lines[i];
            std::string_view t = utils::trim(l);
            std::string lower = utils::ascii_lower(l);
            // A line is worth showing when it is the marked source line, an "E" line, mentions an
            // assertion or error, or names a position in a .py file. At most three are shown.
            if (t.starts_with('>') || t.starts_with('E') || utils::contains(lower, "assert") ||
                utils::contains(lower, "error") || utils::contains(l, ".py:")) {
                out += "     " + utils::truncate(l, 100) + "\n";
                ++shown;
            }
        }
        if (!last)
            out += "\n";
        return out;
    }
    // One line of the short test summary ("FAILED x - msg", "ERROR x - msg"),
    // or a loose line of a section.
    std::string_view word = first.starts_with("ERROR") ? "ERROR" : "FAILED";
    bool summary_line = first.starts_with("FAILED") || first.starts_with("ERROR");
    std::string_view rest = first;
    std::string_view message;
    bool has_message = false;
    if (summary_line) {
        // "FAILED t.py::test_a - assert 1 == 2" is split into the test id and the message. Without
        // a dash the whole line is the id, since substr accepts npos as its length.
        size_t dash = first.find(" - ");
        rest = first.substr(0, dash);
        if (dash != std::string_view::npos) {
            has_message = true;
            // The message stops at the next " - ", so "ERROR x - a - b" shows only "a".
            size_t next = first.find(" - ", dash + 3);
            message = first.substr(dash + 3, next == std::string_view::npos ? std::string_view::npos
                                                                              : next - dash - 3);
        }
        // The status word is removed, even when repeated, because the label printed below already
        // states it.
        std::string prefix = std::string(word) + " ";
        while (rest.starts_with(prefix))
            rest.remove_prefix(prefix.size());
    }
    out += fmt::format("{}. [{}] {}\n", n, word == "ERROR" ? "ERROR" : "FAIL", rest);
    if (has_message)
        out += "     " + utils::truncate(message, 100) + "\n";
    return out;
}

}  // namespace

std::string filter_pytest_output(std::string_view output)
{
    State state = State::Preamble;
    std::string summary;
    bool have_summary = false;
    std::vector<std::string_view> block;
    bool block_from_errors = false;
    std::vector<Entry> entries;
    std::vector<std::string> xfails;

    // Turns the open block into an entry and empties it; with no open block it does nothing. It
    // has to run before the flag for the next block is set, since the entry takes the flag's
    // current value.
    auto close_block = [&] {
        if (block.empty())
            return;
        std::string text;
        for (size_t i = 0; i < block.size(); ++i) {
            if (i)
                text += '\n';
            text += block[i];
        }
        entries.push_back({std::move(text), block_from_errors});
        block.clear();
    };

    utils::for_each_line(output, [&](std::string_view raw) {
        std::string_view line = utils::trim(raw);
        if (line.empty())
            return;
        if (line.starts_with("===")) {
            if (utils::contains(line, "test session starts")) {
                state = State::Preamble;
                return;
            }
            if (utils::contains(line, "FAILURES")) {
                close_block();
                state = State::Failures;
                return;
            }
            if (utils::contains(line, "= ERRORS =") || line.find(" ERRORS ") != std::string_view::npos) {
                close_block();
                state = State::Errors;
                return;
            }
            if (utils::contains(line, "short test summary")) {
                close_block();
                state = State::Summary;
                return;
            }
            if (utils::contains(line, "passed") || utils::contains(line, "failed") ||
                utils::contains(line, "skipped") || utils::contains(line, " error")) {
                // A later result bar replaces an earlier one, including a bare summary taken
                // before it.
                summary = std::string(line);
                have_summary = true;
                return;
            }
        }
        // The bare summary of quiet output ("3 passed in 0.12s"); an error
        // count alone counts only on a line that starts with a number, so
        // that traceback lines mentioning an error are not taken for it.
        bool counts_words = utils::contains(line, " passed") || utils::contains(line, " failed") ||
                            utils::contains(line, " skipped") ||
                            (utils::contains(line, " error") && line[0] >= '0' && line[0] <= '9');
        // Only the first bare summary is taken, and none once a result bar was seen. FAILED and
        // ERROR lines are excluded because their messages can contain the same words.
        if (!have_summary && !line.starts_with("FAILED") && !line.starts_with("ERROR") && counts_words &&
            utils::contains(line, " in ")) {
            summary = std::string(line);
            have_summary = true;
            return;
        }
        switch (state) {
        case State::Preamble:
            return;
        case State::Failures:
        case State::Errors:
            // Other "===" bars inside a section are separators and must not end up in an entry.
            if (line.starts_with("==="))
                return;
            // A "___" title starts the next test, so the previous block is closed first.
            if (line.starts_with("___")) {
                close_block();
                block_from_errors = state == State::Errors;
            }
            // Covers loose lines that come before a title: the block they open still needs the
            // flag of its section.
            if (block.empty())
                block_from_errors = state == State::Errors;
            block.push_back(line);
            return;
        case State::Summary:
            // The flag can stay false here, as these lines are labelled from their own first word.
            if (line.starts_with("FAILED") || line.starts_with("ERROR"))
                entries.push_back({std::string(line), false});
            else if (line.starts_with("XFAIL") || line.starts_with("XPASS"))
                xfails.emplace_back(line);
            return;
        }
    });
    // The last block has no following header when the output ends inside a section.
    close_block();

    Counts c = parse_counts(summary);
    bool all_zero = c.passed == 0 && c.failed == 0 && c.skipped == 0 && c.xfailed == 0 && c.xpassed == 0 &&
                    c.errors == 0;
    // Entries without counts still go on to the report, so failures are not lost when the counts
    // line is absent.
    if (all_zero && entries.empty())
        return "Pytest: No tests collected";
    // The one-line form requires that passed is the only count above zero and that nothing was
    // collected for listing.
    if (c.passed > 0 && c.failed == 0 && c.skipped == 0 && c.xfailed == 0 && c.xpassed == 0 && c.errors == 0 &&
        xfails.empty() && entries.empty())
        return fmt::format("Pytest: {} passed", c.passed);

    std::string out = fmt::format("Pytest: {} passed, {} failed", c.passed, c.failed);
    if (c.errors > 0)
        out += fmt::format(", {} errors", c.errors);
    if (c.skipped > 0)
        out += fmt::format(", {} skipped", c.skipped);
    if (c.xfailed > 0)
        out += fmt::format(", {} xfailed", c.xfailed);
    if (c.xpassed > 0)
        out += fmt::format(", {} xpassed", c.xpassed);
    out += "\n";
    if (!xfails.empty()) {
        out += "\nExpected-failure outcomes:\n";
        for (size_t i = 0; i < xfails.size() && i < 10; ++i)
            out += "  " + utils::truncate(xfails[i], 120) + "\n";
        if (xfails.size() > 10) {
            out += fmt::format("  \u2026 +{} more\n", xfails.size() - 10);
            std::string all;
            for (size_t i = 0; i < xfails.size(); ++i) {
                if (i)
                    all += '\n';
                all += xfails[i];
            }
            // The text handed over holds the complete list, not just the part cut off here. When
            // no hint comes back, the report simply goes without it.
            if (auto hint = tee::force_tee_tail_hint(all, "pytest-xfail", 11))
                out += "  " + *hint + "\n";
        }
    }
    if (!entries.empty()) {
        out += "\nFailures:\n";
        // With more than ten entries none of those shown is the last one, so each block among them
        // keeps its blank line.
        for (size_t i = 0; i < entries.size() && i < 10; ++i)
            out += render_entry(entries[i], i + 1, i + 1 == entries.size());
        if (entries.size() > 10) {
            out += fmt::format("\n\u2026 +{} more failures\n", entries.size() - 10);
            std::string all;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i)
                    all += "\n\n";
                all += entries[i].text;
            }
            // The saved text has the entries in full, with the lines that render_entry leaves out.
            if (auto hint = tee::force_tee_hint(all, "pytest-failures"))
                out += "  " + *hint + "\n";
        }
    }
    return std::string(utils::trim(out));
}

}  // namespace pelunox::condense::pytest_cmd
