#pragma once
// Search over stored conversations: the user and assistant messages of the
// calling turn's company (and workspace, or session, where given) ranked
// against a free-text query with BM25, answered as a short plain-text report
// for the model. The report passes the turn's guard, so secrets it quotes
// reach the model only as placeholders.
//
// search runs through the word index of conversation_index.hpp, which keeps
// every session's token counts between searches. collect_hits and
// rank_report are the same search without the index: everything read under
// the store's lock and tokenized afresh.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guard/forward.hpp"
#include "models/message.hpp"
#include "models/session.hpp"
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

// The sessions in scope, most recently updated first.
std::vector<models::Session> sessions_in_scope(const stores::SessionStore& store, const SearchScope& scope);

// Whether a message is searched: "user" and "assistant" messages that are
// not blank.
bool is_searchable(const models::Message& message);

// The messages in scope: sessions as sessions_in_scope orders them, messages
// in stored order, those is_searchable takes.
std::vector<Hit> collect_hits(const stores::SessionStore& store, const SearchScope& scope);

// The report for a trimmed, non-empty query: the best `limit` hits (1 to
// 10), each "[role] title / created_at — score" and its text.
std::string rank_report(std::string_view query, const std::vector<Hit>& hits, size_t limit);

// The report of hits already ranked, best first, with their scores.
std::string format_report(const std::vector<std::pair<Hit, float>>& ranked);

// The whole search, with the report passed through `guard.hide` for the
// model of `viewer_session`. Every outcome is a text.
std::string search(const stores::SessionStore& store, std::string_view query, size_t limit, const SearchScope& scope,
                   const guard::Guard& guard, std::string_view viewer_session);

}  // namespace pelunox::search
