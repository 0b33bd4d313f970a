#include "chat/title.hpp"

#include <vector>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "llm/call_generate.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

std::string truncate_title(std::string_view text, std::size_t limit)
{
    // Decoded characters; a malformed byte stands as U+FFFD.
    std::u32string joined;
    bool pending_space = false;
    for (std::size_t at = 0; at < text.size();) {
        Utf8Char c = utf8_decode(text, at);
        at += c.size;
        if (c.valid && is_unicode_space(c.code)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space)
            joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c.code);
    }
    bool cut = joined.size() > limit;
    if (cut)
        joined.resize(limit >= 3 ? limit - 3 : 0);
    std::string out;
    for (char32_t c : joined)
        utf8_append(out, c);
    if (cut)
        out += "...";
    return out;
}

bool is_default_title(std::string_view t)
{
    return t.empty() || t == "New Session" || t == "New session" || t == "新建会话" ||
           t == "\u06AF\u0641\u062A\u06AF\u0648\u06CC \u062C\u062F\u06CC\u062F" || t.starts_with("Session - ");
}

asio::awaitable<void> refine_session_title(ChatRuntime state, std::string session_id, std::string content,
                                           std::string provider_kind, std::string model,
                                           std::optional<std::string> api_key, std::optional<std::string> api_base)
{
    // The turn's own kind: a stored key only goes to its own provider.
    llm::LlmConfig config;
    config.provider = std::move(provider_kind);
    config.model = std::move(model);
    config.api_key = std::move(api_key);
    config.base_url = std::move(api_base);
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple(
        "user",
        "Return ONLY a short title (max 6 words) for this user request, written in the SAME language as the user "
        "request. No explanation, no quotes.\nUser request: " +
            content));
    auto answer = co_await llm::generate::generate(llm::resolve_endpoint(config), std::move(messages), {});
    if (!answer)
        co_return;
    std::string_view text = ascii_trim(answer->text);
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!text.empty() && quote(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && quote(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        co_return;
    std::string title = truncate_title(text, kTitleLimit);
    const services::TurnServices& app = *state.services;
    std::optional<models::Session> updated;
    {
        // The title goes to the disk beside the other sessions' writes.
        stores::SessionStore::WritesBeside beside;
        auto store = app.sessions().lock();
        if (auto r = store->update_session(session_id, {{"title", title}}); !r)
            log::linef("chat", "could not store the title: {}", r.error().to_string());
        updated = store->get_session(session_id);
    }
    if (updated)
        events::emit(app.events, session_id, "session.updated", updated->to_json());
}

}  // namespace pelunox::chat
