#pragma once
// Search over stored conversations: the user and assistant messages of the
// calling turn's company (and workspace, or session, where given) ranked
// against a free-text query with BM25, answered as a short plain-text report
// for the model. The report passes the turn's guard, so secrets it quotes
// reach the model only as placeholders.
//
// Reading the store is split from ranking: collect_hits needs the session
// store (its lock held), rank_report does not, so a caller may release the
// lock in between; search does both.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::search {

// Which conversations a search may read.
struct SearchScope {
    // The calling turn's company; only its sessions are searched.
    std::string company_id;
    // The company of a workspace id ("default" for none or an unknown one).
    std::function<std::string(std::string_view workspace_id)> company_of;
    std::optional<std::string> workspace_id;
    std::optional<std::string> session_id;
};

// company_of as "activity/workspaces.json" of the data directory says now
// (read once, when this is called).
std::function<std::string(std::string_view)> workspace_companies(const std::filesystem::path& data_dir);

// One searchable message.
struct Hit {
    std::string title;       // of its session
    std::string role;        // "user" or "assistant"
    std::string text;        // the first 2,000 characters of its content
    std::string created_at;  // as stored
};

inline constexpr size_t kHitChars = 2000;
inline constexpr size_t kMaxResults = 10;

// The messages in scope: sessions most recently updated first, messages in
// stored order; only "user" and "assistant" messages that are not blank.
std::vector<Hit> collect_hits(const stores::SessionStore& store, const SearchScope& scope);

// The report for a trimmed, non-empty query: the best `limit` hits (1 to
// 10), each "[role] title / created_at — score" and its text.
std::string rank_report(std::string_view query, const std::vector<Hit>& hits, size_t limit);

// The whole search, with the report passed through `guard.hide` for the
// model of `viewer_session`. Every outcome is a text.
std::string search(const stores::SessionStore& store, std::string_view query, size_t limit, const SearchScope& scope,
                   const guard::Guard& guard, std::string_view viewer_session);

}  // namespace pelunox::search
