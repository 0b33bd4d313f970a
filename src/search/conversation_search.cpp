#include "search/conversation_search.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "companies/company_lookup.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "guard/guard.hpp"
#include "memory/bm25.hpp"
#include "search/conversation_index.hpp"
#include "models/company_ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::search {

namespace {

constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

}  // namespace

std::function<std::string(std::string_view)> workspace_companies(const std::filesystem::path& data_dir)
{
    std::map<std::string, std::string, std::less<>> map;
    if (auto doc = companies::read_json_file(data_dir / "activity" / "workspaces.json"); doc && doc->is_object()) {
        for (auto it = doc->begin(); it != doc->end(); ++it) {
            std::string company;
            if (it->is_object())
                if (auto c = it->find("company_id"); c != it->end() && c->is_string())
                    company = c->get<std::string>();
            map[it.key()] = models::workspace_company(company);
        }
    }
    return [map = std::move(map)](std::string_view workspace_id) {
        auto it = map.find(workspace_id);
        return it == map.end() ? std::string(models::default_company_id) : it->second;
    };
}

std::vector<models::Session> sessions_in_scope(const stores::SessionStore& store, const SearchScope& scope)
{
    std::vector<models::Session> out;
    std::string company = models::normalize_company_id(scope.company_id);
    for (auto& session : store.list_sessions(scope.workspace_id.value_or(""))) {
        if (scope.session_id && *scope.session_id != session.id)
            continue;
        std::string owner = scope.company_of ? scope.company_of(session.workspace_id)
                                             : std::string(models::default_company_id);
        if (models::normalize_company_id(owner) != company)
            continue;
        out.push_back(std::move(session));
    }
    return out;
}

bool is_searchable(const models::Message& m)
{
    return (m.role == "user" || m.role == "assistant") && !unicode_trim(m.content).empty();
}

std::vector<Hit> collect_hits(const stores::SessionStore& store, const SearchScope& scope)
{
    std::vector<Hit> hits;
    for (const auto& session : sessions_in_scope(store, scope))
        for (const auto& m : store.get_messages(session.id))
            if (is_searchable(m))
                hits.push_back(Hit{session.title, m.role, utf8_first_chars(m.content, kHitChars), m.created_at});
    return hits;
}

std::string rank_report(std::string_view query, const std::vector<Hit>& hits, size_t limit)
{
    std::vector<std::string> docs;
    docs.reserve(hits.size());
    for (const auto& h : hits)
        docs.push_back(h.text);
    auto ranked = memory::bm25_rank_docs(query, docs, kK1, kB);
    if (ranked.empty())
        return fmt::format("No conversations match `{}`", query);
    size_t n = std::min(std::clamp<size_t>(limit, 1, kMaxResults), ranked.size());
    std::vector<std::pair<Hit, float>> best;
    for (size_t i = 0; i < n; ++i)
        best.emplace_back(hits[ranked[i].first], ranked[i].second);
    return format_report(best);
}

std::string format_report(const std::vector<std::pair<Hit, float>>& ranked)
{
    std::string report;
    for (const auto& [h, score] : ranked)
        report += fmt::format("[{}] {} / {} \xE2\x80\x94 {:.2f}\n{}\n", h.role == "user" ? "user" : "assistant",
                              h.title, h.created_at, score, h.text);
    return std::string(unicode_trim(report));
}

std::string search(const stores::SessionStore& store, std::string_view query, size_t limit, const SearchScope& scope,
                   const guard::Guard& guard, std::string_view viewer_session)
{
    auto q = unicode_trim(query);
    if (q.empty())
        return "conversation_search: needs a query";
    return guard.hide(ConversationIndex::of(store).search(store, q, limit, scope), viewer_session);
}

}  // namespace pelunox::search
