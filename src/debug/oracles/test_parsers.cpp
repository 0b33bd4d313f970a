/*
 * Turns the text of a test run into counts and a list of cases, with one line-by-line reader for
 * each runner, chosen in parse_for_runner. Most readers count the lines that name single tests and
 * let a summary line set the totals where the runner prints one. Readers that collect details
 * remember the failure they are in as an index, with -1 for none, because the vector of cases may
 * move its elements as it grows. The patterns are function-local statics, so each is compiled
 * once, on the first use of its reader.
 */
#include "debug/oracles/test_parsers.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "debug/oracles/lines.hpp"
#include "regex/regex.hpp"

namespace pelunox::debug::oracles {

namespace {

using regex::Regex;

TestCase new_case(std::string_view name, bool passed)
{
    TestCase c;
    c.name = std::string(name);
    c.passed = passed;
    return c;
}

std::string trimmed(std::string_view text) { return std::string(unicode_trim(text)); }

// The index of the first case named `name`, or -1.
long find_named(const std::vector<TestCase>& cases, std::string_view name)
{
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name == name)
            return static_cast<long>(i);
    return -1;
}

// Counts down with the test before the decrement, so an empty list ends at once and gives -1.
long find_last_named(const std::vector<TestCase>& cases, std::string_view name)
{
    for (size_t i = cases.size(); i-- > 0;)
        if (cases[i].name == name)
            return static_cast<long>(i);
    return -1;
}

// A case of this name is listed and counted once; a later report of it only
// fills a message the first one lacked.
void add_once(std::vector<TestCase>& cases, uint64_t& count, TestCase c)
{
    // The count moves only with a new entry, so a test reported both in the progress lines and in
    // the closing list is counted once.
    long at = find_named(cases, c.name);
    if (at < 0) {
        cases.push_back(std::move(c));
        ++count;
        return;
    }
    if (cases[at].message.empty())
        cases[at].message = std::move(c.message);
}

// pytest's closing line, with or without the "=" rules around it (quiet
// mode drops them): "1 failed, 3 passed, 1 skipped in 0.05s". Errors count
// as failures.
struct PytestSummary {
    uint64_t passed = 0, failed = 0, skipped = 0;
};
std::optional<PytestSummary> pytest_summary(std::string_view line)
{
    // Strips the rules first, so "=== 2 passed in 0.10s ===" and "2 passed in 0.10s" are read
    // alike.
    while (!line.empty() && (line.front() == '=' || line.front() == ' '))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '=' || line.back() == ' '))
        line.remove_suffix(1);
    // Searches for the last " in ", which parts the counts from the duration; the duration must
    // begin with a digit, so ordinary prose with the word "in" is mostly turned away here.
    size_t in = line.rfind(" in ");
    if (in == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(in + 4);
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front())))
        return std::nullopt;
    PytestSummary out;
    bool counted = false;
    std::string_view items = line.substr(0, in);
    while (!items.empty()) {
        size_t comma = items.find(", ");
        std::string_view item = items.substr(0, comma);
        size_t space = item.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        // Each item must be a number and a known word. "no tests ran in 0.01s" fails on "no" and
        // is not taken as a summary, which leaves the counts gathered so far untouched.
        auto n = parse_count(item.substr(0, space));
        std::string_view word = item.substr(space + 1);
        if (!n)
            return std::nullopt;
        // Failures are added up, as failed tests and errors are separate items: "1 failed, 2
        // errors in 0.30s" gives 3 failed. The words accepted further down without being counted
        // keep the line valid; an unknown word rejects the whole line, so "2 apples in 3 boxes"
        // changes nothing.
        if (word == "passed")
            out.passed = *n;
        else if (word == "failed" || word == "error" || word == "errors")
            out.failed += *n;
        else if (word == "skipped")
            out.skipped = *n;
        else if (word != "warning" && word != "warnings" && word != "deselected" && word != "xfailed" &&
                 word != "xpassed" && word != "rerun")
            return std::nullopt;
        counted = true;
        if (comma == std::string_view::npos)
            break;
        items.remove_prefix(comma + 2);
    }
    if (!counted)
        return std::nullopt;
    return out;
}

// The failure a section header names: its node id, or (pytest's headers
// name the test function, "Class.method" for methods) a node id that ends
// with it.
long find_section_case(const std::vector<TestCase>& cases, std::string_view header)
{
    long at = find_named(cases, header);
    if (at >= 0)
        return at;
    // Turns a header into the end of a node id: "TestA.test_b" becomes "::TestA::test_b", which
    // matches "tests/t.py::TestA::test_b". The leading "::" keeps "test_b" from matching a test
    // called "my_test_b". If several files hold the same test name, the first failure listed is
    // taken.
    std::string suffix = "::";
    for (char c : header)
        suffix += c == '.' ? std::string("::") : std::string(1, c);
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name.ends_with(suffix))
            return static_cast<long>(i);
    return -1;
}

// Reads the output twice: the first pass collects the cases and counts, the second adds details
// from the failure sections. Two passes are needed because pytest prints those sections before its
// short summary, so the failure a section belongs to may not be known yet when the section goes
// by.
TestRunResult parse_pytest(std::string_view output)
{
    // The short summary form, "FAILED tests/a.py::test_x - assert 1 == 2".
    static const Regex p1 = Regex::must(R"(^(PASSED|FAILED|ERROR|SKIPPED) ([^\s]+) - (.*)$)");
    // The verbose progress form, "tests/a.py::test_x FAILED". It is put together again as the same
    // node id that the short summary uses, which lets add_once see both as one test.
    static const Regex p2 = Regex::must(R"(^([^\s]+\.py)::([^\s]+) (PASSED|FAILED|ERROR|SKIPPED))");
    // A section header such as "_____ test_x _____"; the lazy group leaves the padding out of the
    // name.
    static const Regex p3 = Regex::must(R"(^_{3,}\s*(.+?)\s*_{3,}$)");
    static const Regex p4 = Regex::must(R"(^([\w./-]+\.py):(\d+): in (.+)$)");
    // The last line of a failure section: where it was raised, and what.
    static const Regex p5 = Regex::must(R"(^([\w./-]+\.py):(\d+):(?: ([A-Za-z_][\w.]*))?$)");

    TestRunResult r;
    std::vector<TestCase> passes, failures;
    const auto lines = split_lines(output);
    // Passes and failures go to separate lists, so a test that passes but errors in its teardown
    // can appear in both. Skipped tests are only counted.
    auto record = [&](std::string_view status, std::string name, std::string message) {
        if (status == "FAILED" || status == "ERROR") {
            TestCase c = new_case(name, false);
            c.message = std::move(message);
            add_once(failures, r.failed, std::move(c));
        } else if (status == "PASSED") {
            add_once(passes, r.passed, new_case(name, true));
        } else if (status == "SKIPPED") {
            ++r.skipped;
        }
    };
    for (std::string_view raw : lines) {
        std::string_view line = unicode_trim(raw);
        if (auto m = p1.find(line)) {
            record(*m->group(1), std::string(*m->group(2)), trimmed(*m->group(3)));
        } else if (auto v = p2.find(line)) {
            record(*v->group(3), std::string(*v->group(1)) + "::" + std::string(*v->group(2)), "");
        } else if (auto summary = pytest_summary(line)) {
            // The closing line replaces the counts made so far, because the lines naming tests may
            // cover only some of them: in quiet mode passing tests are shown as dots.
            r.passed = summary->passed;
            r.failed = summary->failed;
            r.skipped = summary->skipped;
        }
    }

    long current = -1;
    bool in_section = false;
    for (std::string_view raw : lines) {
        std::string_view line = unicode_trim_end(raw);
        if (auto m = p3.find(line)) {
            // A header that matches no known failure closes the section, so its lines are dropped
            // and not added to the failure before it.
            current = find_section_case(failures, unicode_trim(*m->group(1)));
            in_section = current >= 0;
            continue;
        }
        if (!in_section)
            continue;
        // A section runs to the next header or to the closing rules; blank
        // lines part the frames of one traceback.
        if (line.starts_with("===")) {
            in_section = false;
            continue;
        }
        TestCase& c = failures[current];
        if (auto m = p4.find(line)) {
            // The first frame gives the file and line; later frames only extend the stack, so the
            // location stays where the traceback enters.
            if (!c.file) {
                c.file = std::string(*m->group(1));
                c.line = parse_count(*m->group(2));
            }
            c.stack.push_back(fmt::format("{}:{} in {}", *m->group(1), *m->group(2), *m->group(3)));
        } else if (auto m5 = p5.find(line)) {
            // "file.py:5:" parts the frames of a traceback; the last one
            // names what was raised: "helpers.py:2: ValueError".
            std::string frame = fmt::format("{}:{}", *m5->group(1), *m5->group(2));
            if (auto raised = m5->group(3))
                frame += ": " + std::string(*raised);
            if (!c.file) {
                c.file = std::string(*m5->group(1));
                c.line = parse_count(*m5->group(2));
            }
            // The same location can be printed more than once in a traceback; it is listed once in
            // this form.
            if (std::find(c.stack.begin(), c.stack.end(), frame) == c.stack.end())
                c.stack.push_back(std::move(frame));
        } else if (line.size() >= 4 && line.substr(0, 4) == "E   ") {
            // An "E" line supplies the message only when neither the short summary nor an earlier
            // "E" line has given one.
            if (c.message.empty())
                c.message = trimmed(line.substr(4));
        }
    }
    // Passes come first and failures after them. The failures are moved out, so the indices used
    // above no longer apply from here on.
    r.tests = std::move(passes);
    for (auto& f : failures)
        r.tests.push_back(std::move(f));
    return r;
}

// Test lines come first and name the failures; the "---- name stdout ----" sections that follow
// are matched back to them by name. Passing tests are counted but not listed.
TestRunResult parse_cargo(std::string_view output)
{
    static const Regex c1 = Regex::must(R"(^test result: (OK|FAILED)\. (\d+) passed; (\d+) failed)");
    static const Regex c2 = Regex::must(R"(^test ([^\s]+) \.\.\. (ok|FAILED|ignored)$)");
    static const Regex c3 = Regex::must(R"(^---- ([^\s]+) (stdout|stderr) ----)");
    static const Regex c4 = Regex::must(R"(panicked at ([^\s:]+):(\d+):(\d+):(.*)$)");

    TestRunResult r;
    std::vector<TestCase> failures;
    long current = -1;
    bool in_section = false;
    for (std::string_view line : split_lines(output)) {
        if (auto m = c1.find(line)) {
            r.passed = parse_count(*m->group(2)).value_or(0);
            r.failed = parse_count(*m->group(3)).value_or(0);
        } else if (auto t = c2.find(line)) {
            std::string_view status = *t->group(2);
            if (status == "FAILED") {
                ++r.failed;
                failures.push_back(new_case(*t->group(1), false));
            } else if (status == "ok") {
                ++r.passed;
            }
        } else if (auto h = c3.find(line)) {
            // The latest failure of that name: a second test binary's section
            // belongs to its own failure, whose details the result keeps.
            current = find_last_named(failures, *h->group(1));
            // A section for a test that is not among the failures is ignored, such as captured
            // output shown for a passing test.
            in_section = current >= 0;
        } else if (in_section) {
            if (line.empty()) {
                in_section = false;
                continue;
            }
            TestCase& c = failures[current];
            std::string t = trimmed(line);
            if (c.message.empty()) {
                // The panic line gives the file and line. With "panicked at src/lib.rs:10:5:"
                // nothing follows the last colon, so the message stays empty and the next line of
                // the section becomes the message.
                if (auto p = c4.find(line)) {
                    c.file = std::string(*p->group(1));
                    c.line = parse_count(*p->group(2));
                    c.message = trimmed(*p->group(4));
                } else if (!t.empty()) {
                    c.message = t;
                }
            }
            // Section lines go to the stack as they are, the one used as the message included.
            c.stack.push_back(std::move(t));
        }
    }
    // Two test binaries may report one name: the later details take the
    // earlier place.
    for (auto& f : failures) {
        long at = find_named(r.tests, f.name);
        if (at >= 0)
            r.tests[at] = std::move(f);
        else
            r.tests.push_back(std::move(f));
    }
    return r;
}

// A "--- FAIL" line opens a case, and the indented "file.go:line: text" lines after it fill in its
// details. Passes and skips are only counted.
TestRunResult parse_go(std::string_view output)
{
    // Anchored at the line start, so the indented result lines of subtests are not counted beside
    // their parent. The name ends at a space or bracket: "--- FAIL: TestAdd (0.00s)" gives
    // TestAdd.
    static const Regex g1 = Regex::must(R"(^--- (PASS|FAIL|SKIP): ([^\s(]+))");
    static const Regex g2 = Regex::must(R"(^\s+([\w./-]+\.go):(\d+):\s*(.*)$)");

    TestRunResult r;
    long current = -1;
    for (std::string_view line : split_lines(output)) {
        if (auto m = g1.find(line)) {
            std::string_view status = *m->group(1);
            if (status == "PASS") {
                ++r.passed;
            } else if (status == "SKIP") {
                ++r.skipped;
            } else {
                ++r.failed;
                r.tests.push_back(new_case(*m->group(2), false));
                current = static_cast<long>(r.tests.size()) - 1;
            }
        } else if (current >= 0) {
            auto m2 = g2.find(line);
            // Other lines, such as what the test itself printed, are skipped without closing the
            // case.
            if (!m2)
                continue;
            TestCase& c = r.tests[current];
            std::string note = trimmed(*m2->group(3));
            // The message is the first note that has any text: "calc_test.go:12: got 3, want 4"
            // gives "got 3, want 4". Later notes still go to the stack.
            if (!note.empty() && c.message.empty())
                c.message = note;
            c.file = std::string(*m2->group(1));
            c.line = parse_count(*m2->group(2));
            c.stack.push_back(fmt::format("{}:{}: {}", *m2->group(1), *m2->group(2), note));
        }
    }
    return r;
}

TestRunResult parse_jest(std::string_view output)
{
    static const Regex j1 = Regex::must(R"(Tests:\s+(\d+) failed, (\d+) passed, (\d+) total)");
    static const Regex j2 = Regex::must("\u25cf\\s*(.+)$");

    TestRunResult r;
    long current = -1;
    for (std::string_view line : split_lines(output)) {
        if (auto m = j1.find(line)) {
            r.failed = parse_count(*m->group(1)).value_or(0);
            r.passed = parse_count(*m->group(2)).value_or(0);
        }
        if (auto m = j2.find(line)) {
            std::string_view title = unicode_trim(*m->group(1));
            // Keeps only the innermost title: "math › adds" becomes "adds". The separator's length
            // is taken in bytes, as rfind counts them; it is 5, not 3, because the middle
            // character takes three bytes in UTF-8.
            if (size_t at = title.rfind(" \u203a "); at != std::string_view::npos)
                title = title.substr(at + std::string_view(" \u203a ").size());
            title = unicode_trim(title);
            if (!title.empty()) {
                ++r.failed;
                r.tests.push_back(new_case(title, false));
                current = static_cast<long>(r.tests.size()) - 1;
            }
        } else if (current >= 0) {
            std::string t = trimmed(line);
            TestCase& c = r.tests[current];
            if (t.empty())
                current = -1;
            else if (t.starts_with("at "))
                c.stack.push_back(std::move(t));
            else if (c.message.empty())
                c.message = std::move(t);
            else
                c.stack.push_back(std::move(t));
        }
    }
    return r;
}

TestRunResult parse_vitest(std::string_view output)
{
    static const Regex v1 = Regex::must(R"(Tests\s+(\d+) passed \| (\d+) failed)");
    static const Regex v2 = Regex::must(R"(FAIL\s+(\S+))");

    TestRunResult r;
    for (std::string_view line : split_lines(output)) {
        if (auto m = v1.find(line)) {
            r.passed = parse_count(*m->group(1)).value_or(0);
            r.failed = parse_count(*m->group(2)).value_or(0);
        }
        // The name is the first word after FAIL, so "FAIL src/a.test.ts > adds" is listed as
        // src/a.test.ts; the whole line is kept as the message, which preserves the rest of the
        // title.
        if (auto m = v2.find(line)) {
            ++r.failed;
            TestCase c = new_case(*m->group(1), false);
            c.message = trimmed(line);
            r.tests.push_back(std::move(c));
        }
    }
    return r;
}

TestRunResult parse_maven(std::string_view output)
{
    static const Regex m1 = Regex::must(R"(Tests run: (\d+), Failures: (\d+), Errors: (\d+), Skipped: (\d+))");
    static const Regex m2 = Regex::must(R"(\[ERROR\]\s+(\w+)\(([\w.]+)\)\s+Time elapsed)");

    TestRunResult r;
    // The largest summary figure: a class summary and the run's totals both
    // count the failures that [ERROR] lines name one by one.
    uint64_t summary_failed = 0;
    for (std::string_view line : split_lines(output)) {
        if (auto m = m1.find(line)) {
            uint64_t failures = parse_count(*m->group(2)).value_or(0);
            uint64_t errors = parse_count(*m->group(3)).value_or(0);
            // Takes the larger figure and does not add: a class line with 1 failure and 1 error,
            // followed by totals saying the same, gives 2 and not 4.
            summary_failed = std::max(summary_failed, failures + errors);
            r.skipped = parse_count(*m->group(4)).value_or(0);
        }
        if (auto m = m2.find(line)) {
            // Turns "adds(org.demo.CalcTest)" into "org.demo.CalcTest::adds", class first.
            TestCase c = new_case(std::string(*m->group(2)) + "::" + std::string(*m->group(1)), false);
            c.message = trimmed(line);
            // The count add_once keeps is thrown away, as the failures are worked out after the
            // loop.
            uint64_t listed = 0;
            add_once(r.tests, listed, std::move(c));
        }
    }
    // The named cases set a lower bound, so failures are still reported when the output was cut
    // off before any summary line.
    r.failed = std::max<uint64_t>(summary_failed, r.tests.size());
    return r;
}

TestRunResult parse_gradle(std::string_view output)
{
    static const Regex r1 = Regex::must(R"((\d+) tests completed, (\d+) failed)");
    static const Regex r2 = Regex::must(R"(^(\S+) > (\S+) (FAILED|PASSED))");

    TestRunResult r;
    for (std::string_view line : split_lines(output)) {
        // The summary replaces the failures counted from the single lines above it, so that they
        // are not counted twice.
        if (auto m = r1.find(line))
            r.failed = parse_count(*m->group(2)).value_or(0);
        if (auto m = r2.find(line)) {
            // "CalcTest > adds() FAILED" is named "CalcTest::adds()". Only failures become cases;
            // a pass just raises its count.
            std::string name = std::string(*m->group(1)) + "::" + std::string(*m->group(2));
            if (*m->group(3) == "FAILED") {
                ++r.failed;
                TestCase c = new_case(name, false);
                c.message = trimmed(line);
                r.tests.push_back(std::move(c));
            } else {
                ++r.passed;
            }
        }
    }
    return r;
}

// For a command whose output has no known form, the exit code alone decides: zero is one pass
// without a case, anything else is one failing case named "suite".
TestRunResult parse_generic(std::string_view output, std::optional<int32_t> exit_code)
{
    TestRunResult r;
    if (exit_code && *exit_code == 0) {
        r.passed = 1;
        return r;
    }
    auto lines = split_lines(output);
    // Only the last 40 lines go into the message: of 100 lines, those from index 60 on. With 40 or
    // fewer the whole output is kept, and the subtraction is avoided because the size is unsigned.
    size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    std::string tail;
    for (size_t i = from; i < lines.size(); ++i) {
        if (i > from)
            tail += '\n';
        tail += lines[i];
    }
    TestCase c = new_case("suite", false);
    // A command that never finished has no exit code and is shown as exit -1.
    c.message = fmt::format("test command failed (exit {}):\n{}", exit_code.value_or(-1), tail);
    r.tests.push_back(std::move(c));
    r.failed = 1;
    return r;
}

}  // namespace

// The exit code matters to the generic reader alone; the others judge by the text, so a run that
// printed nothing they recognise gives zero counts and no cases.
TestRunResult parse_for_runner(RunnerKind runner, std::string_view output, std::optional<int32_t> exit_code)
{
    switch (runner) {
    case RunnerKind::pytest: return parse_pytest(output);
    case RunnerKind::cargo: return parse_cargo(output);
    case RunnerKind::go: return parse_go(output);
    case RunnerKind::jest: return parse_jest(output);
    case RunnerKind::vitest: return parse_vitest(output);
    case RunnerKind::maven: return parse_maven(output);
    case RunnerKind::gradle: return parse_gradle(output);
    // Leaves the switch without a default label, so a value outside the listed kinds also ends in
    // the generic reader.
    case RunnerKind::generic: break;
    }
    return parse_generic(output, exit_code);
}

}  // namespace pelunox::debug::oracles
