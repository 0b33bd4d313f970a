/*
 * Lets a coroutine put a question to the user and wait for an answer, a dismissal or the time
 * limit. ask registers an entry, saves and emits the waiting part, then waits on a channel that it
 * owns; reply and the reject methods take the entry out of the registry and send the outcome
 * through that channel. Whoever takes the entry out closes the question in the chat, and later
 * callers find nothing. Entries hold the channel weakly, so an asker that has gone is noticed when
 * the answer is sent.
 */
#include "questions/question_service.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "core/log.hpp"
#include "events/bus.hpp"
#include "questions/question_part.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::questions {

namespace {

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// Joins "a" and "b" with ", " to "a, b"; no answers give an empty text.
std::string join(const Answers& answers, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i)
            out += sep;
        out += answers[i];
    }
    return out;
}

// The "id" of a part, or null when it has none.
Json id_of(const Json& part)
{
    if (!part.is_object())
        return nullptr;
    auto it = part.find("id");
    return it == part.end() ? Json(nullptr) : *it;
}

}  // namespace

Outcome dismissed() { return fail("the question was dismissed or not answered in time"); }

// Only a single answer equal to kAllow approves. A dismissal, an empty list or an extra answer
// beside kAllow counts as a refusal.
bool approves(const Outcome& outcome)
{
    return outcome && outcome->size() == 1 && (*outcome)[0] == kAllow;
}

// The one-shot answer channel between a question's entry and its asker.
// It belongs to the asking task (and lives as long as that task does); the
// registry entry only refers to it.
struct QuestionService::Slot {
    // Room for one outcome lets try_send succeed before the asker has begun to receive, as when a
    // reply comes right after the question is shown.
    explicit Slot(asio::any_io_executor ex) : channel(ex, 1) {}
    Channel channel;
};

// What is needed to answer a question and to rebuild its part when it closes. The registry owns it
// until someone takes it out.
struct QuestionService::Pending {
    std::string request_id;
    std::string session_id;
    std::string message_id;
    std::string question;
    std::string kind;
    std::vector<std::string> options;
    std::weak_ptr<Slot> slot;
    // Tells the destructor that the outcome is settled, either sent or decided by the time limit.
    bool sent = false;

    // False when the asker has gone.
    bool send(Outcome outcome)
    {
        // Set even if the asker turns out to be gone, so the destructor does not try a second
        // time.
        sent = true;
        auto s = slot.lock();
        return s && s->channel.try_send(boost::system::error_code{}, std::move(outcome));
    }
    // An entry dropped without an answer dismisses its question.
    ~Pending()
    {
        if (!sent)
            if (auto s = slot.lock())
                s->channel.try_send(boost::system::error_code{}, dismissed());
    }
};

QuestionService::QuestionService(std::chrono::steady_clock::duration time_limit) : time_limit_(time_limit) {}
// Defined here because destroying the registry's entries needs the complete Pending type. Entries
// still waiting then dismiss their questions through their own destructor.
QuestionService::~QuestionService() = default;

std::string QuestionService::part_id(std::string_view request_id) { return questions::part_id(request_id); }

size_t QuestionService::pending_count() const
{
    return registry_.with([](const auto& m) { return m.size(); });
}

// Replaces the part with the same id in its place in the message, or appends it when there is
// none. A failed save is logged and the event still goes out, so the chat shows the change even if
// the store lacks it.
void QuestionService::persist_and_emit_part(const services::TurnServices& app, std::string_view session_id,
                                            std::string_view message_id, const Json& part)
{
    {
        // The whole list of parts is written back, so reading and saving happen under one lock;
        // otherwise a part added in between would be lost. The block ends before the event is
        // emitted, which releases the lock first.
        auto store = app.sessions().lock();
        std::vector<Json> parts;
        for (const auto& m : store->get_messages(session_id))
            if (m.id == message_id)
                parts.insert(parts.end(), m.parts.begin(), m.parts.end());
        Json id = id_of(part);
        bool replaced = false;
        for (auto& p : parts) {
            if (id_of(p) == id) {
                p = part;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            parts.push_back(part);
        if (auto saved = store->update_message(session_id, message_id, {{"parts", Json(std::move(parts))}}); !saved)
            log::linef("questions", "cannot save the question part of session {}: {}", session_id,
                       saved.error().to_string());
    }
    events::emit_message_part(app.events, session_id, message_id, part);
}

void QuestionService::close(const services::TurnServices& app, const Pending& entry, std::string_view answer)
{
    persist_and_emit_part(app, entry.session_id, entry.message_id,
                          closed_part(entry.request_id, entry.question, answer, entry.kind));
}

// Removes an entry and hands it to the caller, who must then settle the question. A request id
// from another session is treated as unknown. reject passes null answers, which skips the check of
// the options.
std::unique_ptr<QuestionService::Pending> QuestionService::take(std::string_view session_id,
                                                                std::string_view request_id, const Answers* answers)
{
    return registry_.with([&](auto& map) -> std::unique_ptr<Pending> {
        auto it = map.find(request_id);
        if (it == map.end() || it->second->session_id != session_id)
            return nullptr;
        const Pending& e = *it->second;
        if (answers && e.kind == kGuardKind) {
            // With the options "yes" and "no", the answer ["yes"] passes, while [], ["maybe"] and
            // ["yes", "no"] are refused. A refused entry stays registered, so the user can still
            // answer.
            bool offered = answers->size() == 1 &&
                           std::find(e.options.begin(), e.options.end(), (*answers)[0]) != e.options.end();
            if (!offered) {
                log::linef("questions", "approval {} refused the answer [{}]: it must be exactly one of the options",
                           request_id, join(*answers, ", "));
                return nullptr;
            }
        }
        // Moved out before the erase, which would otherwise destroy the entry and so dismiss the
        // question.
        auto entry = std::move(it->second);
        map.erase(it);
        return entry;
    });
}

// The arguments are taken by value because the coroutine goes on using them after it suspends,
// when the caller's own objects may be gone.
asio::awaitable<AskResult> QuestionService::ask(std::string session_id, std::string question,
                                                std::vector<std::string> options, std::string message_id,
                                                std::string kind, services::TurnServices app)
{
    auto ex = co_await asio::this_coro::executor;
    std::string request_id = stores::new_id();
    // Once this task ends, or is dropped, the slot goes with it and the
    // question has no asker.
    auto slot = std::make_shared<Slot>(ex);

    // Registered before the part and the event go out, so that a reply sent as soon as the
    // question appears finds its entry.
    registry_.with([&](auto& map) {
        auto entry = std::make_unique<Pending>();
        entry->request_id = request_id;
        entry->session_id = session_id;
        entry->message_id = message_id;
        entry->question = question;
        entry->kind = kind;
        entry->options = options;
        entry->slot = slot;
        map.emplace(request_id, std::move(entry));
    });

    persist_and_emit_part(app, session_id, message_id, waiting_part(request_id, question, options, kind));
    Json asked = Json::object();
    asked["request_id"] = request_id;
    asked["session_id"] = session_id;
    asked["question"] = question;
    asked["options"] = options;
    asked["message_id"] = message_id;
    asked["kind"] = kind;
    events::emit(app.events, session_id, "question.asked", std::move(asked));

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(ex, time_limit_);
    // The first to finish cancels the other. as_tuple delivers errors as values, so a cancelled
    // wait does not throw; index 0 means that the channel finished first.
    auto first = co_await (slot->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));

    // The default result, kept when the channel reports an error or the time runs out without an
    // answer.
    Outcome outcome = dismissed();
    if (first.index() == 0) {
        auto [ec, received] = std::get<0>(std::move(first));
        if (!ec)
            outcome = std::move(received);
    } else {
        // Time ran out, but a reply may be taking the entry at this moment. Removing it here
        // decides the matter: if it is still registered, this task closes the question itself.
        auto expired = registry_.with([&](auto& map) -> std::unique_ptr<Pending> {
            auto it = map.find(request_id);
            if (it == map.end())
                return nullptr;
            auto entry = std::move(it->second);
            map.erase(it);
            // This task returns the dismissal itself, so the entry's destructor has nothing to
            // send.
            entry->sent = true;
            return entry;
        });
        if (expired) {
            // Nobody can answer it any more: the chat shows it closed.
            close(app, *expired, "Dismissed");
        } else {
            // A reply or dismissal took the entry as the day ran out.
            slot->channel.try_receive([&](boost::system::error_code ec, Outcome received) {
                if (!ec)
                    outcome = std::move(received);
            });
        }
    }
    co_return AskResult{std::move(outcome), questions::part_id(request_id)};
}

// Blocks the calling thread until the question is settled, so it must not run on the only thread
// that serves ex: the coroutine could then never proceed. An exception from ask is rethrown by
// get.
AskResult QuestionService::ask_blocking(asio::any_io_executor ex, std::string session_id, std::string question,
                                        std::vector<std::string> options, std::string message_id, std::string kind,
                                        services::TurnServices app)
{
    return asio::co_spawn(ex,
                          ask(std::move(session_id), std::move(question), std::move(options), std::move(message_id),
                              std::move(kind), app),
                          asio::use_future)
        .get();
}

// Returns false when the question is unknown, belongs to another session, refuses the answer or
// has lost its asker. Only a delivered answer emits "question.replied".
bool QuestionService::reply(const services::TurnServices& app, std::string_view session_id, std::string_view request_id,
                            Answers answers)
{
    auto entry = take(session_id, request_id, &answers);
    if (!entry)
        return false;
    // Sends a copy, since the answers are still needed for the closed part and the event.
    if (!entry->send(answers)) {
        // The asker is gone; the question can never be answered now.
        close(app, *entry, "Dismissed");
        return false;
    }
    close(app, *entry, join(answers, ", "));
    Json replied = Json::object();
    replied["request_id"] = entry->request_id;
    replied["session_id"] = entry->session_id;
    replied["answers"] = std::move(answers);
    events::emit(app.events, entry->session_id, "question.replied", std::move(replied));
    return true;
}

bool QuestionService::reject(const services::TurnServices& app, std::string_view session_id, std::string_view request_id)
{
    auto entry = take(session_id, request_id, nullptr);
    if (!entry)
        return false;
    // The result is ignored because the question is closed as dismissed whether or not its asker
    // is still there.
    entry->send(dismissed());
    close(app, *entry, "Dismissed");
    Json rejected = Json::object();
    rejected["request_id"] = entry->request_id;
    rejected["session_id"] = entry->session_id;
    events::emit(app.events, entry->session_id, "question.rejected", std::move(rejected));
    return true;
}

// Collects the session's entries first and settles them after leaving the registry, so that saving
// and emitting do not run inside registry_.with. The chat gets the closed parts, but no
// "question.rejected" events are sent.
void QuestionService::reject_all_for_session(std::string_view session_id, const services::TurnServices& app)
{
    std::vector<std::unique_ptr<Pending>> taken;
    registry_.with([&](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            if (it->second->session_id == session_id) {
                taken.push_back(std::move(it->second));
                // erase returns the next element, so the loop advances by itself only for entries
                // it keeps.
                it = map.erase(it);
            } else {
                ++it;
            }
        }
    });
    for (auto& entry : taken) {
        entry->send(dismissed());
        close(app, *entry, "Dismissed");
    }
}

}  // namespace pelunox::questions
