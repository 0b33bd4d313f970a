#include "search/conversation_search.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "companies/company_lookup.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "guard/guard.hpp"
#include "memory/bm25.hpp"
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

std::vector<Hit> collect_hits(const stores::SessionStore& store, const SearchScope& scope)
{
    std::vector<Hit> hits;
    std::string company = models::normalize_company_id(scope.company_id);
    for (const auto& session : store.list_sessions(scope.workspace_id.value_or(""))) {
        if (scope.session_id && *scope.session_id != session.id)
            continue;
        std::string owner = scope.company_of ? scope.company_of(session.workspace_id)
                                             : std::string(models::default_company_id);
        if (models::normalize_company_id(owner) != company)
            continue;
        for (const auto& m : store.get_messages(session.id)) {
            if (m.role != "user" && m.role != "assistant")
                continue;
            if (unicode_trim(m.content).empty())
                continue;
            hits.push_back(Hit{session.title, m.role, utf8_first_chars(m.content, kHitChars), m.created_at});
        }
    }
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
    size_t n = std::clamp<size_t>(limit, 1, kMaxResults);
    std::string report;
    for (size_t i = 0; i < ranked.size() && i < n; ++i) {
        const Hit& h = hits[ranked[i].first];
        report += fmt::format("[{}] {} / {} \xE2\x80\x94 {:.2f}\n{}\n", h.role == "user" ? "user" : "assistant",
                              h.title, h.created_at, ranked[i].second, h.text);
    }
    return std::string(unicode_trim(report));
}

std::string search(const stores::SessionStore& store, std::string_view query, size_t limit, const SearchScope& scope,
                   const guard::Guard& guard, std::string_view viewer_session)
{
    auto q = unicode_trim(query);
    if (q.empty())
        return "conversation_search: needs a query";
    auto hits = collect_hits(store, scope);
    if (hits.empty())
        return "conversation_search: no transcripts to search yet";
    return guard.hide(rank_report(q, hits, limit), viewer_session);
}

}  // namespace pelunox::search
