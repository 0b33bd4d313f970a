/*
 * Turns the output of a cargo test run into a short text of one of three kinds: numbered failure
 * texts, the result of a run without failure texts, or a report on output that holds no test
 * summary. filter_cargo_test walks the lines once, sorting them into failure blocks, summary lines
 * and run-failure lines, and chooses the kind afterwards, failures first. For a passing run,
 * AggregatedTestResult::parse_line reads the summary lines, the counts are added up and
 * format_compact prints the total. Apart from the regex, which is built on first use, no state
 * outlives a call.
 */
#include "condense/src/cmds/rust/cargo_cmd.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "condense/src/cmds/rust/cargo_build.hpp"
#include "condense/src/core/regex.hpp"
#include "condense/src/core/tee.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::cargo_cmd {

namespace {

const Regex& summary_re()
{
    // Group 1 is the verdict, groups 2 to 6 are the counts and group 7 is the time, which may be
    // absent. parse_line addresses them by these positions, so a new group shifts its indexes.
    static const Regex re = Regex::must(
        R"re(test result: (\w+)\.\s+(\d+) passed;\s+(\d+) failed;\s+(\d+) ignored;\s+(\d+) measured;\s+(\d+) filtered out(?:;\s+finished in ([\d.]+)s)?)re");
    return re;
}

std::optional<double> read_float(std::string_view s)
{
    // The text of [\d.]+: a valid number has at most one point and a digit.
    int points = 0, digits = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return std::nullopt;
    }
    if (points > 1 || digits == 0)
        return std::nullopt;
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    return std::strtod(std::string(s).c_str(), nullptr);
}

// Lines in which cargo itself reports that the run failed outside any test:
// a test binary that crashed or could not run, or targets that failed.
bool is_run_failure_line(std::string_view line)
{
    std::string_view t = utils::trim_start(line);
    return t.starts_with("error:") || t.starts_with("error[") ||
           utils::contains(line, "process didn't exit successfully");
}

}  // namespace

std::optional<AggregatedTestResult> AggregatedTestResult::parse_line(std::string_view line)
{
    auto m = summary_re().find(line);
    // A verdict such as FAILED gives nothing, just like a line of another shape; filter_cargo_test
    // then prints the summary lines as they are instead of a total.
    if (!m || *m->group(1) != "ok")
        return std::nullopt;
    AggregatedTestResult r;
    // The order here has to follow groups 2 to 6 of the regex, since the loop pairs them by index.
    uint64_t* fields[] = {&r.passed, &r.failed, &r.ignored, &r.measured, &r.filtered_out};
    for (size_t i = 0; i < 5; ++i) {
        // A count too large for 64 bits rejects the whole line rather than adding a wrong number
        // to the total.
        auto v = utils::parse_u64(*m->group(i + 2));
        if (!v || m->group(i + 2)->starts_with('+'))
            return std::nullopt;
        *fields[i] = *v;
    }
    r.suites = 1;
    if (auto d = m->group(7)) {
        r.has_duration = true;
        // Text that passes the regex but is no number, such as 1.2.3, counts as 0 seconds.
        r.duration = read_float(*d).value_or(0.0);
    }
    return r;
}

// Leaves out the failed and measured counts. With 12 passed, 1 ignored, 2 suites and 0.5 seconds
// it gives "cargo test: 12 passed, 1 ignored (2 suites, 0.50s)".
std::string AggregatedTestResult::format_compact() const
{
    std::string counts = fmt::format("{} passed", passed);
    if (ignored > 0)
        counts += fmt::format(", {} ignored", ignored);
    if (filtered_out > 0)
        counts += fmt::format(", {} filtered out", filtered_out);
    std::string suites_text = suites == 1 ? "1 suite" : fmt::format("{} suites", suites);
    if (has_duration)
        return fmt::format("cargo test: {} ({}, {:.2f}s)", counts, suites_text, duration);
    return fmt::format("cargo test: {} ({})", counts, suites_text);
}

std::string filter_cargo_test(std::string_view output)
{
    bool in_failures = false;
    // The views in these lists are kept past the callback, so they count on for_each_line handing
    // out slices of output itself.
    std::vector<std::string_view> block;
    std::vector<std::string> failures;
    std::vector<std::string_view> summaries;
    std::vector<std::string_view> run_failures;

    // Does nothing on an empty block, so several blank lines in a row add no empty entries.
    auto close_block = [&] {
        if (block.empty())
            return;
        std::string text;
        for (size_t i = 0; i < block.size(); ++i) {
            if (i)
                text += '\n';
            text += block[i];
        }
        failures.push_back(std::move(text));
        block.clear();
    };

    utils::for_each_line(output, [&](std::string_view line) {
        std::string_view t = utils::trim_start(line);
        // Tested on the trimmed text because cargo indents its progress lines.
        if (t.starts_with("Compiling") || t.starts_with("Downloading") || t.starts_with("Downloaded") ||
            t.starts_with("Finished"))
            return;
        if (line.starts_with("running ") || (line.starts_with("test ") && line.ends_with("... ok")))
            return;
        if (line == "failures:") {
            in_failures = true;
            return;
        }
        if (in_failures) {
            if (line.starts_with("test result:")) {
                in_failures = false;
                summaries.push_back(line);
            } else if (line.starts_with("    ") || line.starts_with("---- ")) {
                block.push_back(line);
            } else if (utils::trim(line).empty()) {
                close_block();
            } else {
                block.push_back(line);
            }
            return;
        }
        if (line.starts_with("test result:")) {
            summaries.push_back(line);
            return;
        }
        if (is_run_failure_line(line))
            run_failures.push_back(line);
    });
    // The last block has no blank line after it when the output ends there, and would be lost
    // without this call.
    close_block();

    if (!failures.empty()) {
        std::string out = fmt::format("FAILURES ({}):\n", failures.size());
        for (size_t i = 0; i < failures.size() && i < 10; ++i)
            out += fmt::format("{}. {}\n", i + 1, utils::truncate(failures[i], 200));
        if (failures.size() > 10) {
            out += fmt::format("\n\u2026 +{} more failures\n", failures.size() - 10);
            // The tee file gets the blocks uncut, also the ten that are shortened above. With 13
            // blocks the report lists 10, then "+3 more failures", then the hint if there is one.
            std::string all;
            for (size_t i = 0; i < failures.size(); ++i) {
                if (i)
                    all += "\n\n";
                all += failures[i];
            }
            if (auto hint = tee::force_tee_hint(all, "cargo-test-failures"))
                out += "  " + *hint + "\n";
        }
        out += "\n";
        for (auto s : summaries) {
            out += s;
            out += '\n';
        }
        return std::string(utils::trim(out));
    }

    if (!summaries.empty()) {
        std::vector<AggregatedTestResult> parsed;
        bool all_parse = true;
        for (auto s : summaries) {
            // A single line that does not parse is enough to give up on the total, as a sum
            // without it would be too low.
            auto r = AggregatedTestResult::parse_line(s);
            if (!r) {
                all_parse = false;
                break;
            }
            parsed.push_back(*r);
        }
        // A run in which cargo reports its own failure (a crashed test
        // binary, failed targets) is never summed up as a pass.
        if (!all_parse || !run_failures.empty()) {
            std::string out;
            for (auto s : summaries) {
                out += s;
                out += '\n';
            }
            for (auto l : run_failures) {
                out += l;
                out += '\n';
            }
            return std::string(utils::trim(out));
        }
        // There is a first element here: summaries is not empty and each of its lines was parsed.
        AggregatedTestResult total = parsed[0];
        for (size_t i = 1; i < parsed.size(); ++i) {
            const auto& r = parsed[i];
            total.passed += r.passed;
            total.failed += r.failed;
            total.ignored += r.ignored;
            total.measured += r.measured;
            total.filtered_out += r.filtered_out;
            total.suites += r.suites;
            total.duration += r.duration;
            // The time is shown only if all suites gave one; with 0.10s, 0.20s and a suite without
            // a time, 0.30s would pass for the whole run.
            total.has_duration = total.has_duration && r.has_duration;
        }
        return total.format_compact();
    }

    auto json = extract_json_diagnostics(output);
    bool error_signs = !json.errors.empty();
    // The text is searched for errors only when the JSON messages gave none.
    if (!error_signs) {
        utils::for_each_line(output, [&](std::string_view line) {
            std::string_view t = utils::trim_start(line);
            if (t.starts_with("error[") || t.starts_with("error:"))
                error_signs = true;
        });
    }
    if (error_signs) {
        std::string report = filter_cargo_build_labeled(output, "test", 0);
        // A report without this label is dropped, and the tail of the output is used instead.
        if (utils::contains(report, "cargo test:"))
            return report;
    }
    auto lines = utils::lines(output);
    // The test keeps the unsigned subtraction from wrapping on short output. With 8 lines it
    // starts at index 3 and prints the last 5.
    size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return std::string(utils::trim(out));
}

}  // namespace pelunox::condense::cargo_cmd
