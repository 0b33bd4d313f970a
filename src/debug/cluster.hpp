#pragma once
// Issue signatures and clustering: findings of one kind whose normalised
// message and title agree fall into one issue, which keeps the first
// finding's description, a member count and one exemplar.
//
// A signature is the first 24 hex digits of the SHA-256 of
// kind + "|" + normalised text + "|" + context, where normalising trims
// Unicode white space, lower-cases by the full Unicode mapping, turns every
// run of white space into one blank and every ASCII digit into "#".

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "debug/records.hpp"

namespace pelunox::debug {

// The normalised form of a message (steps before hashing), for tests and
// for the signature.
std::string normalize_text(std::string_view text);
std::string normalize_signature(std::string_view kind, std::string_view text, std::string_view context);
inline std::string issue_id(std::string_view signature) { return std::string(signature.substr(0, 12)); }

// What a finding contributes to its issue.
struct FindingDescription {
    std::string title;
    std::string message;
    std::optional<std::string> file;
    std::optional<uint64_t> line;
    Json exemplar;
};

// Clusters findings of one kind in one pass. Issues come larger count first;
// equal counts keep the order in which their first findings came.
template <class Finding>
IssueReport cluster(std::string_view kind, std::vector<Finding> findings,
                    const std::function<FindingDescription(const Finding&)>& describe)
{
    IssueReport report;
    report.version = 1;
    std::unordered_map<std::string, size_t> by_signature;
    for (const Finding& finding : findings) {
        FindingDescription d = describe(finding);
        std::string signature = normalize_signature(kind, d.message, d.title);
        auto [it, fresh] = by_signature.try_emplace(signature, report.clusters.size());
        if (!fresh) {
            Issue& issue = report.clusters[it->second];
            ++issue.count;
            if (issue.exemplar.is_null())
                issue.exemplar = std::move(d.exemplar);
            continue;
        }
        Issue issue;
        issue.id = issue_id(signature);
        issue.kind = std::string(kind);
        issue.title = std::move(d.title);
        issue.file = std::move(d.file);
        issue.line = d.line;
        issue.message = std::move(d.message);
        issue.signature = std::move(signature);
        issue.exemplar = std::move(d.exemplar);
        report.clusters.push_back(std::move(issue));
    }
    std::stable_sort(report.clusters.begin(), report.clusters.end(), [](const Issue& a, const Issue& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.kind < b.kind;
    });
    return report;
}

}  // namespace pelunox::debug
