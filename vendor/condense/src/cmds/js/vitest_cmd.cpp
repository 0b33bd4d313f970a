/*
 * Reads a test run's output by three methods, each less exact than the one before. parse first
 * tries the text as a JSON report, then the JSON object found inside it, and returns Full if
 * either works. Otherwise it searches the text without colour codes for the summary lines and
 * returns Degraded, with failures gathered from marked lines. When the summary gives no tests, the
 * output is passed through, shortened to the configured limit.
 */
#include "condense/src/cmds/js/vitest_cmd.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "condense/src/core/config.hpp"
#include "condense/src/core/regex.hpp"
#include "condense/src/core/text.hpp"
#include "core/json/json.hpp"

namespace pelunox::condense::vitest_cmd {

using parser::ParseResult;
using parser::TestFailure;
using parser::TestResult;

namespace {

// Group 1 is missing when the summary names no failures, and the failed count then stays 0.
const Regex& tests_re()
{
    static const Regex re = Regex::must(R"re(Tests\s+(?:(\d+)\s+failed\s+\|\s+)?(\d+)\s+passed)re");
    return re;
}

const Regex& duration_re()
{
    static const Regex re = Regex::must(R"re(Duration\s+([\d.]+)(ms|s))re");
    return re;
}

// A negative number, a fraction or null is an error even for an optional field; only a field that
// is absent altogether counts as 0.
Result<uint64_t> read_count(const Json& obj, const char* key, bool required)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required)
            return fail(std::string("missing field `") + key + "`");
        return uint64_t{0};
    }
    if (!it->is_number_unsigned())
        return fail(std::string("invalid type for `") + key + "`, expected u64");
    return it->get<uint64_t>();
}

// The pointer leads into obj, so the document must stay alive while it is used.
Result<const Json*> member(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return fail(std::string("missing field `") + key + "`");
    return &*it;
}

// Each TRY returns the first error at once, so a report is taken whole or not at all. The counts
// come from the report's own totals and are not compared with the tests listed. No duration is set
// on this path.
Result<TestResult> read_report(std::string_view text)
{
    auto doc = TRY(parse_json(text));
    if (!doc.is_object())
        return fail("invalid type: expected struct VitestJsonOutput");
    TestResult r;
    const Json* files = TRY(member(doc, "testResults"));
    if (!files->is_array())
        return fail("invalid type for `testResults`, expected a sequence");
    r.total = TRY(read_count(doc, "numTotalTests", true));
    r.passed = TRY(read_count(doc, "numPassedTests", true));
    r.failed = TRY(read_count(doc, "numFailedTests", true));
    r.skipped = TRY(read_count(doc, "numPendingTests", false));
    for (const auto& file : *files) {
        if (!file.is_object())
            return fail("invalid type: expected struct VitestTestFile");
        const Json* name = TRY(member(file, "name"));
        const Json* tests = TRY(member(file, "assertionResults"));
        if (!name->is_string() || !tests->is_array())
            return fail("invalid type in struct VitestTestFile");
        for (const auto& test : *tests) {
            if (!test.is_object())
                return fail("invalid type: expected struct VitestTest");
            const Json* full = TRY(member(test, "fullName"));
            const Json* status = TRY(member(test, "status"));
            const Json* messages = TRY(member(test, "failureMessages"));
            if (!full->is_string() || !status->is_string() || !messages->is_array())
                return fail("invalid type in struct VitestTest");
            std::string joined;
            for (size_t i = 0; i < messages->size(); ++i) {
                if (!(*messages)[i].is_string())
                    return fail("invalid type in `failureMessages`, expected a string");
                if (i)
                    joined += '\n';
                joined += (*messages)[i].get_ref<const std::string&>();
            }
            // Messages are checked for every test, but only failed ones are kept; passed and
            // skipped tests show up in the counts alone.
            if (status->get_ref<const std::string&>() == "failed")
                r.failures.push_back(TestFailure{full->get<std::string>(), name->get<std::string>(),
                                                 std::move(joined), std::nullopt});
        }
    }
    return r;
}

// A decimal number of ASCII digits with at most one point.
std::optional<double> read_decimal(std::string_view s)
{
    int points = 0, digits = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return std::nullopt;
    }
    // The duration pattern also matches "." or "1.2.3", which are refused here instead of being
    // read in part.
    if (points > 1 || digits == 0)
        return std::nullopt;
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    return std::strtod(std::string(s).c_str(), nullptr);
}

// Drops the fraction and stays within range: NaN, zero and negatives give 0, and values too large
// give the maximum, because converting a double outside the range of uint64_t is undefined.
uint64_t to_millis(double v)
{
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

uint64_t passthrough_limit()
{
    auto cfg = Config::load();
    // 2000 applies when the configuration does not load.
    return cfg ? cfg->limits.passthrough_max_chars : 2000;
}

}  // namespace

ParseResult<TestResult> VitestParser::parse(std::string_view output)
{
    using PR = ParseResult<TestResult>;
    // If this and the second attempt both fail, the error of the later one is the one reported
    // with the Degraded result.
    auto report = read_report(output);
    if (!report) {
        if (auto obj = parser::extract_json_object(output))
            report = read_report(*obj);
    }
    if (report)
        return PR{PR::Full{std::move(*report)}};

    std::string clean = utils::strip_ansi(output);
    TestResult r;
    // "Tests  2 failed | 11 passed" gives failed 2, passed 11 and total 13. Without a match all
    // three keep their initial values.
    if (auto m = tests_re().find(clean)) {
        uint64_t failed = 0, passed = 0;
        if (auto g = m->group(1))
            failed = utils::parse_u64(*g).value_or(0);
        if (auto g = m->group(2))
            passed = utils::parse_u64(*g).value_or(0);
        r.failed = failed;
        r.passed = passed;
        r.total = passed + failed;
    }
    if (auto m = duration_re().find(clean)) {
        if (auto amount = read_decimal(*m->group(1))) {
            // "1.5" with unit s becomes 1500; with unit ms the amount is used as it is.
            double ms = *m->group(2) == "ms" ? *amount : *amount * 1000.0;
            r.duration_ms = to_millis(ms);
        }
    }
    if (r.total == 0)
        return PR{PR::Passthrough{parser::truncate_output(output, passthrough_limit())}};

    auto lines = utils::lines(clean);
    for (size_t i = 0; i < lines.size();) {
        std::string_view line = lines[i];
        if (utils::contains(line, "[x]") || utils::contains(line, "FAIL")) {
            TestFailure f;
            f.test_name = std::string(line);
            size_t j = i + 1;
            std::string msg;
            // Lines indented by two or more spaces belong to the failure above them; the first
            // other line, an empty one included, ends the message.
            while (j < lines.size() && lines[j].starts_with("  ")) {
                if (j > i + 1)
                    msg += '\n';
                msg += utils::trim(lines[j]);
                ++j;
            }
            f.error_message = std::move(msg);
            r.failures.push_back(std::move(f));
            // Goes on at the line that ended the block, which may itself start the next failure. j
            // is at least i + 1, so the loop always advances.
            i = j;
        } else {
            ++i;
        }
    }
    return PR{PR::Degraded{std::move(r), {"JSON parse failed: " + report.error().to_string()}}};
}

}  // namespace pelunox::condense::vitest_cmd
