/*
 * Turns a stream of test events into a short text report in two phases. The first reads each line
 * with read_event and files its content under a package, holding a test's output back until that
 * test passes, skips or fails. The second adds up the packages and writes either one success line
 * or a count line followed by package failures, build failures and failed tests, in that order.
 * Lines that are not events are collected separately and appended to both kinds of report.
 */
#include "condense/src/cmds/go/go_cmd.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "condense/src/cmds/go/go_event.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::go_cmd {

namespace {

constexpr size_t kMaxOtherLines = 30;

struct PackageResult {
    std::string name;
    std::vector<std::string> build_lines;
    // Test name and its output lines, in the order in which the fail events arrived.
    std::vector<std::pair<std::string, std::vector<std::string>>> failed_tests;
    std::vector<std::string> package_output;
    uint64_t passed = 0, failed = 0, skipped = 0;
    bool build_failed = false;
    // Set by a package's fail event that names no failed build. That event also follows ordinary
    // test failures, so the report checks failed == 0 as well before it treats the package itself
    // as the failure.
    bool package_failed = false;
};

// Expects trimmed text, as the prefixes are tested at the very start. The FAIL and PASS lines are
// dropped because the report prints its own [FAIL] line with the test's name.
bool is_noise(std::string_view t)
{
    return t.empty() || t.starts_with("=== RUN") || t.starts_with("--- FAIL") || t.starts_with("--- PASS");
}

// Looks for a Go source position: "store_test.go:42: boom" counts because a digit follows ".go:",
// while "main.go: not found" does not.
bool is_location(std::string_view t)
{
    size_t p = t.find(".go:");
    return p != std::string_view::npos && p + 4 < t.size() && t[p + 4] >= '0' && t[p + 4] <= '9';
}

// The words are matched anywhere in the lowered text, even inside longer words, so this leans
// towards keeping a line. Only "at " is tested against the original case.
bool is_key_line(std::string_view t)
{
    std::string lower = utils::ascii_lower(t);
    if (lower.starts_with("panic:") || lower.starts_with("error:") || t.starts_with("at "))
        return true;
    for (const char* k : {" error:", "expected", "got", "want", "actual", "assert", "mismatch", "unexpected", "fatal"})
        if (utils::contains(lower, k))
            return true;
    return false;
}

// Picks at most five lines that explain a failure. A source position also carries the line after
// it: from "store_test.go:42:", "values differ", "see log" the first two are taken and the third
// is not. The views point into `lines`, which must outlive the result.
std::vector<std::string_view> select_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string_view> taken;
    bool carry = false;
    for (const auto& raw : lines) {
        if (taken.size() >= 5)
            break;
        std::string_view t = utils::trim(raw);
        if (is_noise(t)) {
            // A noise line breaks the link to a position before it, so what follows must qualify
            // by itself.
            carry = false;
            continue;
        }
        bool location = is_location(t);
        if (is_key_line(t) || location || carry) {
            taken.push_back(t);
            carry = location;
        } else {
            carry = false;
        }
    }
    // Nothing looked important, so the first line that is not noise stands in; a test with no
    // other output yields an empty list.
    if (taken.empty()) {
        for (const auto& raw : lines) {
            std::string_view t = utils::trim(raw);
            if (!is_noise(t)) {
                taken.push_back(t);
                break;
            }
        }
    }
    return taken;
}

// Callers pass keep = max - 3 so that the three dots still fit: at 100 and 97, a text of 101
// characters becomes 97 plus the dots.
std::string cut(std::string_view t, size_t max, size_t keep)
{
    if (utils::char_count(t) <= max)
        return std::string(t);
    return std::string(utils::first_chars(t, keep)) + "...";
}

}  // namespace

std::string_view compact_package_name(std::string_view package)
{
    size_t slash = package.rfind('/');
    return slash == std::string_view::npos ? package : package.substr(slash + 1);
}

std::string filter_go_test_json(std::string_view output)
{
    std::vector<PackageResult> packages;
    // Holds positions rather than pointers, because packages may move its elements when it grows.
    // The vector itself keeps the order of first appearance, which the report follows.
    std::unordered_map<std::string, size_t> index;
    // Output of tests that have not finished, by package and test name.
    std::unordered_map<std::string, std::vector<std::string>> test_output;
    auto test_key = [](const std::string& package, const std::string& test) {
        std::string k;
        k.reserve(package.size() + test.size() + 1);
        k += package;
        // The separator keeps pairs apart that would otherwise join to the same key, such as "ab"
        // with "c" and "a" with "bc".
        k += '\x1f';
        k += test;
        return k;
    };
    std::unordered_map<std::string, std::vector<std::string>> build_output;
    std::vector<std::string_view> other;
    size_t other_total = 0;

    // Finds or creates the record for a package. The reference holds only until a later call adds
    // another package, so each event fetches it anew.
    auto entry = [&](const std::string& name) -> PackageResult& {
        auto [it, fresh] = index.emplace(name, packages.size());
        if (fresh) {
            packages.emplace_back();
            packages.back().name = name;
        }
        return packages[it->second];
    };

    utils::for_each_line(output, [&](std::string_view raw) {
        std::string_view line = utils::trim(raw);
        if (line.empty())
            return;
        auto ev = line.starts_with('{') || line.starts_with('[') ? read_event(line) : std::nullopt;
        if (!ev) {
            // The total goes on rising after the list is full, which gives the "more lines" figure
            // at the end: 45 such lines show 30 and report 15.
            ++other_total;
            if (other.size() < kMaxOtherLines)
                other.push_back(line);
            return;
        }
        // A lasting string, so that `package` can be a reference in both cases without a copy.
        static const std::string unknown = "unknown";
        const std::string& package = ev->package ? *ev->package : unknown;
        // Build events are dealt with before entry() is called, so they do not create a package
        // record. Their text waits under the import path until a package's fail event names that
        // path in failed_build.
        if (ev->action == "build-output") {
            if (ev->import_path && ev->output) {
                std::string_view t = utils::trim_end(*ev->output);
                if (!t.empty())
                    build_output[*ev->import_path].emplace_back(t);
            }
            return;
        }
        if (ev->action == "build-fail")
            return;
        // Events that match no branch below, such as the start of a package, still register it
        // here and so count towards "in N packages".
        PackageResult& p = entry(package);
        if (ev->action == "output" && ev->output) {
            if (ev->test) {
                test_output[test_key(package, *ev->test)].emplace_back(utils::trim_end(*ev->output));
            } else {
                std::string_view t = utils::trim(*ev->output);
                if (!t.empty())
                    p.package_output.emplace_back(t);
            }
        } else if (ev->action == "pass" && ev->test) {
            ++p.passed;
            test_output.erase(test_key(package, *ev->test));  // a passed test's output is not shown
        } else if (ev->action == "skip" && ev->test) {
            ++p.skipped;
            test_output.erase(test_key(package, *ev->test));
        } else if (ev->action == "fail" && ev->test) {
            ++p.failed;
            std::vector<std::string> lines;
            // The lines move into the failure record and the emptied entry is erased, so a later
            // run of the same test name starts afresh.
            if (auto it = test_output.find(test_key(package, *ev->test)); it != test_output.end()) {
                lines = std::move(it->second);
                test_output.erase(it);
            }
            p.failed_tests.emplace_back(*ev->test, std::move(lines));
        } else if (ev->action == "fail") {
            if (!ev->failed_build) {
                p.package_failed = true;
            } else {
                p.build_failed = true;
                if (auto it = build_output.find(*ev->failed_build); it != build_output.end()) {
                    p.build_lines = std::move(it->second);
                    build_output.erase(it);
                }
            }
        }
    });

    uint64_t passed = 0, failed = 0, skipped = 0, build_failures = 0, package_failures = 0;
    for (const auto& p : packages) {
        passed += p.passed;
        failed += p.failed;
        skipped += p.skipped;
        if (p.build_failed)
            ++build_failures;
        // Counts a package only when nothing else explains its failure: two failed tests and the
        // package's own fail event give 2 failures, not 3.
        if (p.package_failed && p.failed == 0 && !p.build_failed)
            ++package_failures;
    }

    std::string out;
    if (failed == 0 && build_failures == 0 && package_failures == 0) {
        out = passed == 0 ? "Go test: No tests found"
                          : fmt::format("Go test: {} passed in {} packages", passed, packages.size());
    } else {
        out = fmt::format("Go test: {} passed, {} failed", passed, failed + build_failures + package_failures);
        if (skipped > 0)
            out += fmt::format(", {} skipped", skipped);
        out += fmt::format(" in {} packages\n", packages.size());
        for (const auto& p : packages) {
            if (!(p.package_failed && p.failed == 0 && !p.build_failed))
                continue;
            out += fmt::format("\n{} [FAIL]\n", compact_package_name(p.name));
            for (const auto& l : p.package_output) {
                std::string_view t = utils::trim(l);
                if (!t.empty())
                    out += "  " + utils::truncate(t, 120) + "\n";
            }
        }
        for (const auto& p : packages) {
            if (!p.build_failed)
                continue;
            out += fmt::format("\n{} [build failed]\n", compact_package_name(p.name));
            for (const auto& l : p.build_lines) {
                std::string_view t = utils::trim(l);
                // Lines starting with # are the package headings of the Go build output; the
                // heading written above already names the package.
                if (!t.empty() && !t.starts_with('#'))
                    out += "  " + cut(t, 120, 117) + "\n";
            }
        }
        for (const auto& p : packages) {
            if (p.failed_tests.empty())
                continue;
            out += fmt::format("\n{} ({} passed, {} failed)\n", compact_package_name(p.name), p.passed, p.failed);
            for (const auto& [name, lines] : p.failed_tests) {
                out += "  [FAIL] " + name + "\n";
                for (auto l : select_lines(lines))
                    out += "     " + cut(l, 100, 97) + "\n";
            }
        }
        // The trimmed view points into out, so a separate string is built from it before out is
        // replaced.
        out = std::string(utils::trim(out));
    }
    if (!other.empty()) {
        out += "\n\nOutput outside the JSON events:\n";
        for (auto l : other)
            out += "  " + utils::truncate(l, 120) + "\n";
        if (other_total > other.size())
            out += fmt::format("  \u2026 +{} more lines\n", other_total - other.size());
        out = std::string(utils::trim_end(out));
    }
    return out;
}

}  // namespace pelunox::condense::go_cmd
