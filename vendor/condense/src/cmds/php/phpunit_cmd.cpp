/*
 * Reduces PHPUnit console text to a short report. The filter first removes escape sequences and
 * control bytes, then walks the lines: an OK line fixes the answer, otherwise the numbered entries
 * after a "There was" or "There were" line are gathered into blocks. The numbers come from a
 * separate pass over the same cleaned text. The blocks hold views into that text, so it must
 * outlive them.
 */
#include "condense/src/cmds/php/phpunit_cmd.hpp"

#include <vector>

#include <fmt/format.h>

#include "condense/src/core/regex.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::phpunit_cmd {

namespace {

const Regex& heading_re()
{
    // Matches the title of a numbered entry such as "1) FooTest::testBar"; the anchor works
    // because callers pass a trimmed line.
    static const Regex re = Regex::must(R"re(^\d+\) \S)re");
    return re;
}

uint64_t read_value(std::string_view v)
{
    // The last number on the counts line ends the sentence, so "1." has to become "1" before
    // parsing. An empty or unreadable value counts as 0.
    while (v.ends_with('.'))
        v.remove_suffix(1);
    return utils::parse_u64(v).value_or(0);
}

std::string counts_line(const Counts& c)
{
    std::string out = fmt::format("PHPUnit: {} tests, {} assertions", c.tests, c.assertions);
    if (c.failures > 0)
        out += fmt::format(", {} failures", c.failures);
    if (c.errors > 0)
        out += fmt::format(", {} errors", c.errors);
    return out;
}

}  // namespace

std::string strip_ansi_and_controls(std::string_view text)
{
    std::string s = utils::strip_ansi(text);
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Tab, line feed and carriage return are kept. The test needs the unsigned value: where
        // char is signed, UTF-8 bytes would be negative, pass the first comparison and be dropped.
        bool control = c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
        if (!control)
            out += ch;
    }
    return out;
}

// Reads "Tests: 5, Assertions: 9, Failures: 1." as 5, 9 and 1. Text without such a line leaves the
// counts at zero and seen false, which is how the filter tells "no result" from "zero".
Counts parse_counts(std::string_view text)
{
    Counts c;
    utils::for_each_line(text, [&](std::string_view raw) {
        std::string_view line = utils::trim(raw);
        if (!line.starts_with("Tests:"))
            return;
        c.seen = true;
        size_t pos = 0;
        // Takes one comma-separated part per turn; the part after the last comma is handled before
        // the loop ends.
        while (true) {
            size_t comma = line.find(',', pos);
            std::string_view part =
                line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
            auto words = utils::split_whitespace(part);
            std::string_view key = words.size() > 0 ? words[0] : std::string_view{};
            std::string_view value = words.size() > 1 ? words[1] : std::string_view{};
            uint64_t v = read_value(value);
            if (key == "Tests:")
                c.tests = v;
            else if (key == "Assertions:")
                c.assertions = v;
            else if (key.starts_with("Failures"))
                c.failures += v;
            else if (key.starts_with("Errors"))
                c.errors += v;
            else if (key.starts_with("Skipped"))
                c.skipped = v;
            if (comma == std::string_view::npos)
                break;
            pos = comma + 1;
        }
    });
    return c;
}

std::string filter_phpunit_output(std::string_view output)
{
    std::string clean = strip_ansi_and_controls(output);
    bool in_failures = false;
    std::vector<std::string_view> block;
    std::vector<std::vector<std::string_view>> blocks;
    std::optional<std::string> early;
    utils::for_each_line(clean, [&](std::string_view raw) {
        // The callback cannot stop the line walk, so later lines are ignored once the answer is
        // fixed.
        if (early)
            return;
        std::string_view line = utils::trim(raw);
        if (line.starts_with("OK (")) {
            early = "PHPUnit: " + std::string(line);
            return;
        }
        // This line carries no numbers itself; they are read from the "Tests:" line elsewhere in
        // the text.
        if (line.starts_with("OK, but")) {
            Counts c = parse_counts(clean);
            early = c.skipped > 0
                        ? fmt::format("PHPUnit: {} tests, {} assertions, {} skipped", c.tests, c.assertions,
                                      c.skipped)
                        : fmt::format("PHPUnit: {} tests, {} assertions", c.tests, c.assertions);
            return;
        }
        if ((line.starts_with("There was") || line.starts_with("There were")) &&
            (utils::contains(line, "failure") || utils::contains(line, "error"))) {
            in_failures = true;
            return;
        }
        // The banner closes the last entry and stops collecting, which keeps the counts line below
        // it out of that entry.
        if (line == "FAILURES!" || line == "ERRORS!") {
            if (!block.empty())
                blocks.push_back(std::move(block));
            // The vector may have been moved from, so it is cleared to a known state before reuse.
            block.clear();
            in_failures = false;
            return;
        }
        if (!in_failures)
            return;
        if (heading_re().search(line)) {
            if (!block.empty())
                blocks.push_back(std::move(block));
            block = {line};
            return;
        }
        if (line.empty())
            return;
        block.push_back(line);
    });
    if (early)
        return *early;
    // Keeps the last entry when the output ends without a closing banner.
    if (!block.empty())
        blocks.push_back(std::move(block));

    Counts c = parse_counts(clean);
    if (!blocks.empty()) {
        std::string out = fmt::format("PHPUnit: {} tests, {} assertions, {} failures", c.tests, c.assertions,
                                      c.failures);
        if (c.errors > 0)
            out += fmt::format(", {} errors", c.errors);
        out += "\n";
        // A block is stored only when it has a line, so index 0 exists; the next two lines are
        // optional. With 12 blocks, ten are printed and the tail says "+2 more failures".
        for (size_t b = 0; b < blocks.size() && b < 10; ++b) {
            out += "\n" + std::string(blocks[b][0]) + "\n";
            if (blocks[b].size() > 1)
                out += "  " + std::string(blocks[b][1]) + "\n";
            if (blocks[b].size() > 2)
                out += "  " + std::string(blocks[b][2]) + "\n";
        }
        if (blocks.size() > 10)
            out += fmt::format("\n... +{} more failures\n", blocks.size() - 10);
        return std::string(utils::trim(out));
    }
    // Without an "OK" line, failure entries or a "Tests:" line the run did
    // not report a result (a fatal error, no tests executed): show it as is.
    if (!c.seen)
        return std::string(output);
    // Reached with a counts line but neither an OK line nor failure entries.
    if (c.tests > 0 || c.failures > 0 || c.errors > 0)
        return counts_line(c);
    return "PHPUnit: ok";
}

}  // namespace pelunox::condense::phpunit_cmd
