// Ranked search over what was said: chat_search over the turn's own
// conversation, conversation_search over the stored conversations of the
// run's company. The session store's lock is held only while messages are
// copied; ranking runs outside it.

#include <algorithm>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/bm25.hpp"
#include "search/conversation_index.hpp"
#include "search/conversation_search.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

constexpr size_t kChatChars = 2000;
constexpr size_t kMaxChatResults = 10;
constexpr std::string_view kInboundHeader = "New inbound message";

struct ChatRecord {
    std::string who;
    std::string when;
    std::string text;
};

// A message routed in from a channel without its header and its duty
// roster.
std::string inbound_text(std::string_view content)
{
    std::string_view text = content;
    if (content.size() >= kInboundHeader.size() && content.starts_with(kInboundHeader)) {
        std::string_view rest = content.substr(kInboundHeader.size());
        size_t blank = rest.find("\n\n");
        if (blank != std::string_view::npos) {
            text = rest.substr(blank + 2);
        } else {
            while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r'))
                rest.remove_prefix(1);
            text = rest;
        }
    }
    if (size_t duty = text.find("\n\nGroups on duty"); duty != std::string_view::npos)
        text = text.substr(0, duty);
    return std::string(unicode_trim(text));
}

std::optional<ChatRecord> chat_record(const models::Message& m)
{
    ChatRecord r;
    if (m.role == "user") {
        r.text = inbound_text(m.content);
        if (!unicode_blank(m.origin_peer_title))
            r.who = std::string(unicode_trim(m.origin_peer_title));
        else if (!unicode_blank(m.origin_peer))
            r.who = std::string(unicode_trim(m.origin_peer));
        else
            r.who = "user";
    } else if (m.role == "assistant") {
        r.text = std::string(unicode_trim(m.content));
        r.who = "You";
    } else {
        return std::nullopt;
    }
    if (r.text.empty())
        return std::nullopt;
    r.text = utf8_first_chars(r.text, kChatChars);
    r.when = m.created_at;
    return r;
}

}  // namespace

std::string Tools::chat_search(const std::string& query_text, uint64_t limit) const
{
    std::string query(unicode_trim(query_text));
    if (query.empty())
        return "chat_search: needs a query";
    std::vector<models::Message> messages;
    if (state)
        messages = state->sessions().lock()->get_messages(session_id);
    std::vector<ChatRecord> records;
    for (const auto& m : messages)
        if (auto r = chat_record(m))
            records.push_back(std::move(*r));
    if (records.empty())
        return "chat_search: no conversation history yet";
    std::vector<std::string> docs;
    for (const auto& r : records)
        docs.push_back(r.text);
    auto ranked = memory::bm25_rank_docs(query, docs, 1.2f, 0.75f);
    if (ranked.empty())
        return fmt::format("No message in this conversation matches `{}`", query);
    size_t n = limit == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(limit, kMaxChatResults));
    std::string out;
    for (size_t i = 0; i < ranked.size() && i < n; ++i) {
        const ChatRecord& r = records[ranked[i].first];
        out += fmt::format("[{}] {} \u2014 {:.2f}\n{}\n\n", r.when, r.who, ranked[i].second, r.text);
    }
    return std::string(unicode_trim(out));
}

std::string Tools::conversation_search(const std::string& query_text, uint64_t limit) const
{
    auto query = unicode_trim(query_text);
    if (query.empty())
        return "conversation_search: needs a query";
    search::SearchScope scope;
    scope.company_id = run_company();
    scope.company_of = search::workspace_companies(data_root());
    if (!state)
        return "conversation_search: no transcripts to search yet";
    return hide_secrets(
        search::ConversationIndex::of(state->sessions())
            .search(state->sessions(), query,
                    limit == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(limit, search::kMaxResults)), scope));
}

}  // namespace pelunox::tools
