/*
 * Turns the result of a test run into a list of issues, and turns that list into prompt text or
 * JSON and back. cluster_test_run builds the report from the run's cases, adding an issue for the
 * run itself when it went wrong as a whole. Reading JSON is lenient: what is not an array gives an
 * empty report, and entries that are not objects are dropped.
 */
#include "debug/report.hpp"

#include <map>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace pelunox::debug {

namespace {

std::string last_line(const std::string& text)
{
    // Trailing blank lines are passed over first: "a\nboom\n\n" gives "boom". Text of nothing but
    // white space gives the empty string.
    size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return {};
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

std::string IssueReport::to_prompt(size_t max_shown) const
{
    std::string out;
    size_t shown = 0;
    for (const auto& i : issues) {
        if (shown == max_shown)
            break;
        std::string location = i.file.empty() ? "?" : i.file;
        // A line number means nothing without its file, so it is left out when the file is
        // unknown.
        if (!i.file.empty() && i.line)
            location += fmt::format(":{}", *i.line);
        if (!out.empty())
            out += '\n';
        out += fmt::format("{} \u00b7 {} \u00b7 {} \u00b7 {} (\u00d7{})", i.kind, i.title, location,
                           utf8_first_chars(i.message, 180), i.count);
        ++shown;
    }
    // Ten issues with a limit of eight end in "2 more".
    if (issues.size() > shown)
        out += fmt::format("\n\u2026 and {} more", issues.size() - shown);
    return out;
}

Json to_json_value(const IssueReport& report)
{
    Json arr = Json::array();
    for (const auto& i : report.issues) {
        Json j = Json::object();
        j["kind"] = i.kind;
        j["title"] = i.title;
        j["file"] = i.file;
        j["line"] = i.line ? Json(*i.line) : Json(nullptr);
        j["message"] = i.message;
        j["count"] = i.count;
        arr.push_back(std::move(j));
    }
    return arr;
}

IssueReport report_from_json(const Json& j)
{
    IssueReport r;
    if (!j.is_array())
        return r;
    for (const auto& e : j) {
        if (!e.is_object())
            continue;
        Issue i;
        i.kind = e.value("kind", "");
        i.title = e.value("title", "");
        i.file = e.value("file", "");
        // A null line, as to_json_value writes for an unknown one, leaves the field unset. A count
        // that is missing or negative likewise keeps its default of 1.
        if (auto it = e.find("line"); it != e.end() && it->is_number_unsigned())
            i.line = it->get<uint64_t>();
        i.message = e.value("message", "");
        if (auto it = e.find("count"); it != e.end() && it->is_number_unsigned())
            i.count = it->get<uint64_t>();
        r.issues.push_back(std::move(i));
    }
    return r;
}

IssueReport cluster_test_run(const TestRunResult& run)
{
    IssueReport report;
    // Maps a test id to its index in the report; an index stays good while the vector grows, where
    // a pointer might not.
    std::map<std::string, size_t> seen;
    for (const auto& c : run.cases) {
        if (c.outcome != "failed" && c.outcome != "error")
            continue;
        // A repeated id raises the count and keeps the message of its first failure.
        if (auto it = seen.find(c.id); it != seen.end()) {
            report.issues[it->second].count += 1;
            continue;
        }
        Issue i;
        i.kind = "test-failure";
        // Splits at the first "::", so "tests/a.py::Box::test_x" gives the file "tests/a.py" and
        // the title "Box::test_x".
        size_t sep = c.id.find("::");
        i.file = sep == std::string::npos ? std::string() : c.id.substr(0, sep);
        i.title = sep == std::string::npos ? c.id : c.id.substr(sep + 2);
        i.message = c.message.empty() ? c.outcome : c.message;
        seen[c.id] = report.issues.size();
        report.issues.push_back(std::move(i));
    }
    // A timeout or a missing exit code adds a run issue even beside failed tests. A bad exit code
    // does so only when no test explains it: code 1 with one failed case adds nothing, code 2 with
    // none does.
    const bool runner_failed = run.timed_out || !run.exit_code ||
                               (*run.exit_code != 0 && *run.exit_code != 5 && report.issues.empty());
    if (runner_failed) {
        Issue i;
        i.kind = "test-run";
        i.title = run.timed_out ? "test run timed out" : "test run failed";
        std::string reason = last_line(run.output_tail);
        if (reason.empty())
            reason = run.exit_code ? fmt::format("exit code {}", *run.exit_code) : "the test runner did not start";
        i.message = reason;
        report.issues.push_back(std::move(i));
    }
    return report;
}

}  // namespace pelunox::debug
