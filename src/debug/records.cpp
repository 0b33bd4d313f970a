/*
 * Turns issues, reports and episode records into their stored JSON, reads issues and reports back,
 * and renders the short texts shown for them. A report writes and reads its clusters through
 * Issue, so a new issue field has to go into both of its JSON methods. Text is cut by characters,
 * not bytes.
 */
#include "debug/records.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace pelunox::debug {

std::string Issue::short_text() const
{
    return "[" + kind + "] " + title + " (" + file.value_or("?") + ")";
}

Json Issue::to_json() const
{
    // An absent file or line leaves its key out instead of writing null; from_json takes both
    // forms.
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["title"] = title;
    if (file)
        j["file"] = *file;
    if (line)
        j["line"] = *line;
    j["message"] = message;
    j["signature"] = signature;
    j["count"] = count;
    j["exemplar"] = exemplar;
    return j;
}

Result<Issue> Issue::from_json(const Json& value)
{
    FieldReader r(value);
    Issue issue;
    issue.id = TRY(r.get<std::string>("id"));
    issue.kind = TRY(r.get<std::string>("kind"));
    issue.title = TRY(r.get<std::string>("title"));
    issue.file = TRY(r.get_opt<std::string>("file"));
    issue.line = TRY(r.get_opt<uint64_t>("line"));
    issue.message = TRY(r.get<std::string>("message"));
    issue.signature = TRY(r.get<std::string>("signature"));
    issue.count = TRY(r.get<uint32_t>("count"));
    // The exemplar is copied as it stands, whatever its JSON type, so this check makes sure the
    // key exists before value.at asks for it.
    if (!r.has("exemplar"))
        return fail("missing \"exemplar\"");
    issue.exemplar = value.at("exemplar");
    return issue;
}

std::string IssueReport::to_prompt(size_t limit) const
{
    if (clusters.empty())
        return "no issues found";
    std::string out;
    const size_t shown = std::min(limit, clusters.size());
    for (size_t i = 0; i < shown; ++i) {
        const Issue& issue = clusters[i];
        // File and line give "src/a.cpp:12", a file alone "src/a.cpp", and a line without a file
        // still "?".
        std::string location = "?";
        if (issue.file)
            location = issue.line ? fmt::format("{}:{}", *issue.file, *issue.line) : *issue.file;
        if (!out.empty())
            out += '\n';
        out += fmt::format("{} \u00b7 {} \u00b7 {} \u00b7 {} (\u00d7{})", issue.kind, issue.title, location,
                           utf8_first_chars(issue.message, 180), issue.count);
    }
    // With a limit of 2 and 5 clusters, two lines are followed by "… and 3 more". With a limit of
    // 0 that text stands alone, and the empty check keeps out a leading line feed.
    if (clusters.size() > limit) {
        if (!out.empty())
            out += '\n';
        out += fmt::format("\u2026 and {} more", clusters.size() - limit);
    }
    return out;
}

Json IssueReport::to_json() const
{
    Json j = Json::object();
    j["version"] = version;
    Json list = Json::array();
    for (const Issue& issue : clusters)
        list.push_back(issue.to_json());
    j["clusters"] = std::move(list);
    return j;
}

Result<IssueReport> IssueReport::from_json(const Json& value)
{
    FieldReader r(value);
    IssueReport report;
    report.version = TRY(r.get<uint32_t>("version"));
    Json list = TRY(r.get<Json>("clusters"));
    if (!list.is_array())
        return fail("\"clusters\" is not an array");
    for (const Json& item : list)
        report.clusters.push_back(TRY(Issue::from_json(item)));
    return report;
}

Json EpisodeRecord::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["started"] = started;
    j["goal"] = goal;
    j["attempts"] = attempts;
    j["verified"] = verified;
    j["issues_before"] = issues_before;
    j["issues_after"] = issues_after;
    j["regressions"] = regressions;
    j["verdict"] = verdict;
    return j;
}

std::string episode_goal(std::string_view goal)
{
    // A goal of exactly 200 characters stays whole; one of 201 becomes its first 200 plus the
    // ellipsis.
    if (utf8_char_count(goal) <= 200)
        return std::string(goal);
    return utf8_first_chars(goal, 200) + "\u2026";
}

}  // namespace pelunox::debug
