/*
 * Turns the oracles' raw results into issue reports by handing cluster() a kind, the findings to
 * report and a function that describes one finding. The title and message chosen there also feed
 * the signature, the title as it is and the message normalised, so their wording decides which
 * findings merge.
 */
#include "debug/oracles/clusters.hpp"

#include <fmt/format.h>

#include "debug/cluster.hpp"

namespace pelunox::debug::oracles {

namespace {

std::vector<TestCase> failing_cases(const std::vector<TestCase>& tests)
{
    std::vector<TestCase> out;
    for (const auto& t : tests)
        if (!t.passed)
            out.push_back(t);
    return out;
}

std::string joined_stack(const std::vector<std::string>& stack)
{
    std::string out;
    for (const auto& frame : stack) {
        if (!out.empty())
            out += " | ";
        out += frame;
    }
    return out;
}

}  // namespace

IssueReport cluster_test_run(const std::vector<TestCase>& tests)
{
    // The test name is the title, so two tests with the same message stay apart. Without a message
    // the whole stack stands in, frames "a" and "b" as "a | b", so that different failures of one
    // test do not merge. The exemplar keeps at most 12 frames.
    return cluster<TestCase>("test-failure", failing_cases(tests), [](const TestCase& t) {
        Json stack = Json::array();
        for (size_t i = 0; i < t.stack.size() && i < 12; ++i)
            stack.push_back(t.stack[i]);
        Json exemplar = Json::object();
        exemplar["test"] = t.name;
        exemplar["message"] = t.message;
        exemplar["stack"] = std::move(stack);
        return FindingDescription{t.name, t.message.empty() ? joined_stack(t.stack) : t.message, t.file, t.line,
                                  std::move(exemplar)};
    });
}

// Passing cases are dropped here too, so a full run can be handed in. Variable and value are part
// of the title, so another value makes another issue.
IssueReport cluster_fault_env(const std::vector<TestCase>& failing, std::string_view variable, std::string_view value)
{
    return cluster<TestCase>("fault-robustness", failing_cases(failing), [&](const TestCase& t) {
        Json env = Json::object();
        env[std::string(variable)] = std::string(value);
        Json exemplar = Json::object();
        exemplar["env"] = std::move(env);
        exemplar["test"] = t.name;
        return FindingDescription{fmt::format("{} under {}={}", t.name, variable, value),
                                  fmt::format("{} fails when {}={}: {}", t.name, variable, value, t.message), t.file,
                                  t.line, std::move(exemplar)};
    });
}

IssueReport cluster_diagnostics(const std::vector<Diagnostic>& diagnostics)
{
    return cluster<Diagnostic>("diagnostic", diagnostics, [](const Diagnostic& d) {
        Json exemplar = Json::object();
        exemplar["severity"] = d.severity;
        exemplar["col"] = d.col;
        // The line number sits in the message, where digits are masked: the same text at a.cpp:12
        // and a.cpp:57 merges, at a.cpp:7 it does not.
        return FindingDescription{d.severity + " " + d.message, fmt::format("{} at {}:{}", d.message, d.file, d.line),
                                  d.file, d.line, std::move(exemplar)};
    });
}

IssueReport cluster_coverage(const std::vector<CoverageEntry>& entries)
{
    // A gap is exactly 0; a file at 0.5 percent is left out.
    std::vector<CoverageEntry> gaps;
    for (const auto& e : entries)
        if (e.percent == 0.0)
            gaps.push_back(e);
    return cluster<CoverageEntry>("coverage-gap", std::move(gaps), [](const CoverageEntry& e) {
        Json exemplar = Json::object();
        exemplar["pct"] = 0.0;
        // The path in the title keeps a1.cpp and a2.cpp apart, although their messages normalise
        // alike.
        return FindingDescription{"never executed: " + e.file, e.file + " has 0% coverage", e.file, std::nullopt,
                                  std::move(exemplar)};
    });
}

}  // namespace pelunox::debug::oracles
