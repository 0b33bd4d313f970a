#pragma once
// The one place in a process where questions wait for the user: the ask-user
// tool's free questions and the approvals ("Allow" / "Deny") that guarded
// actions ask first. Asking writes a "question" part into the turn's
// assistant message, announces "question.asked" and suspends the asking task
// until the user answers (reply), dismisses it (reject, or
// reject_all_for_session when the session's turn stops) or a day passes.
// Closing a question rewrites its stored part, so a reloaded chat shows it
// answered, also when the asker is gone or the day ran out.
//
// Answers are taken only for the session the question belongs to, and an
// approval only as exactly one of the offered options.
//
// The registry's lock is held only to insert, find or remove entries, never
// while a part is stored, an event is sent or anybody waits.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "services/turn_services.hpp"

namespace pelunox::questions {

using Answers = std::vector<std::string>;
// The answers, or the failure of a question that was dismissed, abandoned or
// not answered in time (see dismissed()).
using Outcome = Result<Answers>;

// The outcome of a question nobody answered.
Outcome dismissed();

struct AskResult {
    Outcome outcome;
    std::string part_id;
};

// How long a question waits: one day.
inline constexpr std::chrono::seconds kQuestionTimeLimit{86'400};

// The options of an approval, and the kind of question that asks for one.
inline constexpr std::string_view kAllow = "Allow";
inline constexpr std::string_view kDeny = "Deny";
inline constexpr std::string_view kGuardKind = "guard";

// Whether an outcome approves an action: exactly one answer, "Allow".
bool approves(const Outcome& outcome);

class QuestionService {
public:
    explicit QuestionService(std::chrono::steady_clock::duration time_limit = kQuestionTimeLimit);
    ~QuestionService();
    QuestionService(const QuestionService&) = delete;
    QuestionService& operator=(const QuestionService&) = delete;

    static std::string part_id(std::string_view request_id);

    // Asks and waits. The outcome is the answers a reply delivered (possibly
    // none) or dismissed().
    Awaitable<AskResult> ask(std::string session_id, std::string question, std::vector<std::string> options,
                             std::string message_id, std::string kind, services::TurnServices app);
    // ask for callers on a worker thread: runs it on `ex` and blocks until it
    // completes. Never call it from a thread that runs `ex`.
    AskResult ask_blocking(Executor ex, std::string session_id, std::string question, std::vector<std::string> options,
                           std::string message_id, std::string kind, services::TurnServices app);

    // Delivers answers to the question of that session. False when no such
    // question waits in that session, when an approval's answer is not
    // exactly one of its options (the question keeps waiting), or when its
    // asker has gone (the part is then closed as dismissed).
    bool reply(const services::TurnServices& app, std::string_view session_id, std::string_view request_id,
               Answers answers);
    // Dismisses the question of that session; false when none waits there.
    bool reject(const services::TurnServices& app, std::string_view session_id, std::string_view request_id);
    // Dismisses every question of the session (no "question.rejected" events).
    void reject_all_for_session(std::string_view session_id, const services::TurnServices& app);

    // Replaces the part with the same "id" in the message (or appends it),
    // saves the session and emits "message.part".
    static void persist_and_emit_part(const services::TurnServices& app, std::string_view session_id,
                                      std::string_view message_id, const Json& part);

    // Questions waiting now.
    size_t pending_count() const;

private:
    struct Slot;
    struct Pending;

    // Removes and returns the entry when it belongs to the session (and, for
    // a reply to an approval, the answers are acceptable).
    std::unique_ptr<Pending> take(std::string_view session_id, std::string_view request_id, const Answers* answers);
    static void close(const services::TurnServices& app, const Pending& entry, std::string_view answer);

    std::chrono::steady_clock::duration time_limit_;
    mutable Locked<std::map<std::string, std::unique_ptr<Pending>, std::less<>>> registry_;
};

}  // namespace pelunox::questions
