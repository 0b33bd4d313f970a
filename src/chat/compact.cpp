#include "chat/compact.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/compact/compact_instruction.hpp"
#include "agent/run_parts.hpp"
#include "app/app_state.hpp"
#include "core/async.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "llm/call_generate.hpp"
#include "llm/endpoint.hpp"
#include "models/part_kind.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

namespace {

// More than `limit` characters: the first `limit`, a line feed and
// "[truncated]".
std::string shorten(std::string_view s, std::size_t limit)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == limit)
                return std::string(s.substr(0, i)) + "\n[truncated]";
            ++chars;
        }
    }
    return std::string(s);
}

void output_line(const Json& part, std::vector<std::string>& lines)
{
    if (const std::string* out = string_member(part, "output"); out && !ascii_blank(*out))
        lines.push_back("[Tool result]: " + shorten(*out, 2000));
}

std::optional<std::string> entry_of(const models::Message& m)
{
    std::vector<std::string> lines;
    if (m.role == "user") {
        lines.push_back("[User]: " + m.content);
        for (const Json& p : m.parts) {
            const auto kind = models::part_kind(p);
            if (!kind)
                continue;
            if (*kind == models::PartKind::File) {
                const std::string* name = string_member(p, "name");
                lines.push_back("[Attached file: " + (name ? *name : std::string("file")) + "]");
            } else if (*kind == models::PartKind::Image) {
                lines.push_back("[Attached image]");
            }
        }
    } else if (m.role == "assistant") {
        for (const Json& p : m.parts) {
            const auto kind = models::part_kind(p);
            if (!kind)
                continue;
            if (*kind == models::PartKind::Text) {
                if (const std::string* t = string_member(p, "text"); t && !ascii_blank(*t))
                    lines.push_back("[Assistant]: " + std::string(ascii_trim(*t)));
            } else if (*kind == models::PartKind::Tool) {
                const std::string* name = string_member(p, "name");
                std::string args;
                if (auto it = p.find("input"); it != p.end())
                    args = to_compact_json(*it);
                lines.push_back("[Assistant tool call]: " + (name ? *name : std::string("tool")) + "(" +
                                shorten(args, 500) + ")");
                output_line(p, lines);
            } else if (*kind == models::PartKind::ToolResult) {
                if (const std::string* code = string_member(p, "code"))
                    lines.push_back("[Assistant tool call]: " + shorten(*code, 500));
                output_line(p, lines);
            }
        }
        if (lines.empty() && !ascii_blank(m.content))
            lines.push_back("[Assistant]: " + std::string(ascii_trim(m.content)));
    } else {
        return std::nullopt;
    }
    if (lines.empty())
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string compact_transcript(const std::vector<models::Message>& messages)
{
    std::vector<std::string> entries;
    for (const auto& m : messages)
        if (auto e = entry_of(m))
            entries.push_back(std::move(*e));
    if (entries.empty())
        return {};
    // Newest first; an older entry joins while the total stays in bounds.
    std::vector<const std::string*> kept{&entries.back()};
    std::size_t total = utf8_char_count(entries.back());
    for (std::size_t i = entries.size() - 1; i-- > 0;) {
        std::size_t n = utf8_char_count(entries[i]);
        if (total + n > kTranscriptLimit)
            break;
        total += n;
        kept.push_back(&entries[i]);
    }
    std::string out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty())
            out += "\n\n";
        out += **it;
    }
    return out;
}

asio::awaitable<Result<Json>> compact_session_core(std::optional<std::string> provider_id,
                                                   std::optional<std::string> model_id,
                                                   std::shared_ptr<app::AppState> app, std::string session_id,
                                                   bool automatic, std::chrono::milliseconds time_limit)
{
    auto failure = [](ErrorKind kind, std::string_view msg) { return Result<Json>(fail(kind, std::string(msg))); };

    // 1-2. The session and a copy of its messages.
    auto session = app->sessions().lock()->get_session(session_id);
    if (!session)
        co_return failure(ErrorKind::NotFound, "Session not found");
    if (session->state == models::SessionState::Working)
        co_return failure(ErrorKind::Conflict, "Session is busy \u2014 wait for the run to finish");
    auto messages = app->sessions().lock()->get_messages(session_id);

    std::size_t cut = messages.empty() ? 0 : messages.size() - 1;
    for (std::size_t i = messages.size(); i-- > 0;)
        if (messages[i].role == "user" && !messages[i].queued) {
            cut = i;
            break;
        }
    std::string target_id, fallback_provider, fallback_model;
    for (std::size_t i = messages.size(); i-- > 0;)
        if (messages[i].role == "assistant") {
            target_id = messages[i].id;
            break;
        }
    for (std::size_t i = messages.size(); i-- > 0;)
        if (messages[i].role == "assistant" && !messages[i].model_id.empty()) {
            fallback_provider = messages[i].provider_id;
            fallback_model = messages[i].model_id;
            break;
        }
    std::optional<std::string> previous;
    if (const Json* latest = models::latest_compaction(messages))
        if (const std::string* s = string_member(*latest, "summary"))
            previous = *s;

    // 3-4. Something to summarise.
    if (target_id.empty() || cut == 0)
        co_return failure(ErrorKind::Invalid, "Nothing to compact yet");
    std::string tail_start_id = messages[cut].id;
    messages.resize(cut);
    std::string transcript = compact_transcript(messages);
    if (ascii_blank(transcript))
        co_return failure(ErrorKind::Invalid, "Nothing to compact yet");

    // 5-7. Model and provider.
    std::string chosen_model = model_id && !model_id->empty() ? *model_id : fallback_model;
    std::string chosen_provider = provider_id && !provider_id->empty() ? *provider_id : fallback_provider;
    std::optional<models::Provider> provider;
    {
        auto providers = app->providers().lock();
        auto all = providers->list_providers();
        provider = providers->get_provider(chosen_provider);
        if (!provider)
            for (const auto& p : all)
                for (const auto& m : p.models)
                    if (!provider && m.id == chosen_model)
                        provider = p;
        if (!provider)
            for (const auto& p : all)
                if (!provider && !p.api_key.empty() && !p.models.empty())
                    provider = p;
    }
    if (!provider)
        co_return failure(ErrorKind::Invalid, "No provider configured to run the compaction");
    std::string model = chosen_model;
    if (model.empty()) {
        auto p = app->providers().lock()->get_provider(provider->id);
        if (p && !p->models.empty())
            model = p->models.front().id;
        if (model.empty())
            co_return failure(ErrorKind::Invalid, "No model available to run the compaction");
    }

    // 8-10. The model call, under the time limit. The provider's own kind
    // goes with its key and base URL.
    models::Model call_model;
    call_model.id = model;
    llm::ModelEndpoint endpoint = llm::resolve_endpoint(*provider, call_model);
    endpoint.max_tokens = 4096;
    std::vector<llm::ChatRequestMessage> request;
    request.push_back(llm::ChatRequestMessage::simple(
        "user", transcript + "\n\n" +
                    agent::compaction_instruction(previous ? std::optional<std::string_view>(*previous) : std::nullopt)));

    CancelToken expired;
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, time_limit);
    timer->async_wait([expired](boost::system::error_code ec) {
        if (!ec)
            expired.cancel();
    });
    llm::generate::CallOptions options{.timeout = time_limit + std::chrono::seconds(5)};
    auto answer = co_await race_abandon(llm::generate::generate(std::move(endpoint), std::move(request), {}, options),
                                        expired);
    timer->cancel();
    if (!answer)
        co_return failure(ErrorKind::Upstream, "Compaction timed out");
    if (!*answer)
        co_return failure(ErrorKind::Upstream, "Compaction failed: " + answer->error().message);
    if (ascii_blank((*answer)->text))
        co_return failure(ErrorKind::Upstream, "Compaction timed out");
    std::string summary(ascii_trim((*answer)->text));

    // 11-12. The part, appended to the target's current parts.
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Compaction);
    part["id"] = "compaction-c" + stores::new_id();
    part["auto"] = automatic;
    part["summary"] = summary;
    part["tail_start_id"] = tail_start_id;
    part = agent::tag_part(std::move(part), "main");
    bool stored = false;
    std::string write_error;
    {
        auto store = app->sessions().lock();
        if (auto target = store->get_message(session_id, target_id)) {
            Json parts = Json::array();
            for (auto& p : target->parts)
                parts.push_back(std::move(p));
            parts.push_back(part);
            auto r = store->update_message(session_id, target_id, {{"parts", std::move(parts)}});
            stored = r.has_value();
            if (!r)
                write_error = r.error().to_string();
        }
    }
    // Success only for a summary that was stored.
    if (!write_error.empty())
        co_return failure(ErrorKind::Failed, "Compaction could not be saved: " + write_error);
    if (!stored)
        co_return failure(ErrorKind::Conflict, "Session changed during compaction");

    // 13-15. Events and the answer.
    events::emit_message_part(app->events, session_id, target_id, part);
    Json done = Json::object();
    done["id"] = session_id;
    done["message_id"] = target_id;
    done["auto"] = automatic;
    events::emit(app->events, session_id, "session.compacted", std::move(done));
    Json out = Json::object();
    out["ok"] = true;
    out["message_id"] = target_id;
    out["summary_chars"] = utf8_char_count(summary);
    co_return out;
}

}  // namespace pelunox::chat
