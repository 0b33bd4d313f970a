/*
 * Asks a model which persona should take a task and returns that persona, or nothing when
 * interrupted or out of attempts. The system message carries the routing rules and the persona
 * menu, and the user message carries a short excerpt of the chat and the task. Both are built once
 * and sent again unchanged on each attempt; the reply is parsed against the same list that
 * produced the menu, and the chosen name is then looked up afresh on disk.
 */
#include "agents/classify.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/call_generate.hpp"
#include "models/company_ids.hpp"
#include "agents/classifier.hpp"

namespace pelunox::agents {

namespace {

// These bound the prompt: at most the last eight messages, each cut to its first 300 characters,
// however long the chat is.
constexpr size_t kHistoryMessages = 8;
constexpr size_t kHistoryChars = 300;
constexpr size_t kLoggedAnswerChars = 120;

// The router instruction; every line of it ends with a line break.
constexpr std::string_view kRoutingPrompt =
    "You are a fast router. Pick the single best agent (by its name) for the NEW task below, given the "
    "recent chat. Reply with ONLY the agent's name from the list — no quotes, no explanation, nothing "
    "else.\n"
    "\n"
    "The task and the chat may be written in ANY language, not just English. Route by MEANING, never by "
    "language: a request for a plan / design / blueprint in any language (e.g. Persian «طرح بریز», "
    "Arabic, Chinese, ...) counts exactly the same as the English word \"plan\".\n"
    "\n"
    "Routing rules (apply the first one that fits):\n"
    "- DEBUG: the user reports something is broken, failing, throwing errors, or asks to fix a bug / "
    "failing test / crash. → pick the debug agent.\n"
    "- PLAN: this is the FIRST message of a new non-trivial task that builds/creates something new or "
    "redesigns something, AND it has not been done yet (no plan was already produced and approved in "
    "this chat). Words like \"design\", \"plan\", \"figure out how\", \"blueprint\" (or their equivalents in the "
    "task's language), multi-step, or any sizable new build all mean plan first — even if the user also "
    "says \"build\"/\"make\" it. Planning comes before implementation. → pick the plan agent.\n"
    "- BUILD: the user is asking to actually implement / continue / finish / tweak something (a plan was "
    "already given, or the task is a small concrete change, or it continues prior work in this chat). → "
    "pick the build agent (or a custom build-mode persona that fits).\n"
    "- Custom personas: if one clearly matches the task's domain better than the built-ins, pick it.\n"
    "\n"
    "Examples (agent names are illustrative):\n"
    "- \"Build me a todo app, plan it well and test everything\" → plan (new sizable build; planning comes "
    "first even though it also says build/test).\n"
    "- Persian «یک طرح توسعه کامل بریز و کامل توسعه بده» → plan (asks for a plan first; the plan agent "
    "will hand off to build afterwards).\n"
    "- \"Fix the login crash / this test is failing\" → debug.\n"
    "- \"Add a dark-mode toggle to the settings page\" → build (small concrete change).\n"
    "- \"Continue\" right after a plan was presented → build (execute the approved plan).\n"
    "\n"
    "Available agents:\n";

}  // namespace

// The menu is joined on directly, so the instruction has to end with a line break or the first
// entry would run into its last line.
std::string classifier_system_prompt(std::string_view menu) { return std::string(kRoutingPrompt) + std::string(menu); }

std::string classifier_user_message(const std::vector<models::Message>& messages, std::string_view answered_id,
                                    std::string_view task)
{
    // With 11 messages this starts at index 3 and covers 3 to 10. The size test comes first
    // because the unsigned subtraction would wrap for a shorter chat.
    size_t from = messages.size() > kHistoryMessages ? messages.size() - kHistoryMessages : 0;
    std::string history;
    for (size_t i = from; i < messages.size(); ++i) {
        const auto& m = messages[i];
        // Skipped messages still count towards the window of eight; older ones are not pulled in
        // to replace them.
        if (m.id == answered_id || unicode_trim(m.content).empty())
            continue;
        if (!history.empty())
            history += '\n';
        // Any role other than "user" is labelled as the assistant.
        history += (m.role == "user" ? "User: " : "Assistant: ") + utf8_first_chars(m.content, kHistoryChars);
    }
    // Taken before the placeholder is filled in, since afterwards history is never empty. It
    // reflects what survived the filter, so a chat holding just the answered message and blank
    // ones still counts as a first message.
    bool first = history.empty();
    if (first)
        history = "(none \xE2\x80\x94 this is the first message)";
    return fmt::format("Recent chat:\n{}\n\nNew task:\n{}\n\nFirst message of chat: {}\n\nAgent name:", history, task,
                       first ? "yes" : "no");
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the caller moves on while this is suspended.
asio::awaitable<std::optional<Agent>> classify_request(llm::ModelEndpoint endpoint, std::string session_id,
                                                       std::vector<models::Message> messages, std::string answered_id,
                                                       std::string task, fs::path data_dir, ClassifyLimits limits)
{
    // One snapshot serves both the menu and the parsing, so the model is not shown one set of
    // personas and judged against another.
    auto candidates = list(data_dir);
    std::vector<llm::ChatRequestMessage> request = {
        llm::ChatRequestMessage::simple("system", classifier_system_prompt(classification_menu_of(candidates))),
        llm::ChatRequestMessage::simple("user", classifier_user_message(messages, answered_id, task)),
    };
    for (int attempt = 1; attempt <= kClassifyAttempts; ++attempt) {
        llm::generate::CallOptions call;
        // The limit is handed to each attempt anew and not shared between them, so retries
        // lengthen the total wait.
        call.timeout = limits.attempt_limit;
        auto raced = co_await race_abandon(llm::generate::generate(endpoint, request, {}, call), limits.interrupt);
        // There are two layers of result: an empty outer one means the interrupt won the race and
        // ends the work without a retry, while an empty inner one means the call itself failed.
        if (!raced) {
            log::linef("auto-classify", "session {}: interrupted", session_id);
            co_return std::nullopt;
        }
        auto& reply = *raced;
        if (!reply) {
            log::linef("auto-classify", "session {}: attempt {} failed: {}", session_id, attempt,
                       reply.error().message);
            // A failed call uses up an attempt, and the next one follows without a pause.
            continue;
        }
        if (auto name = parse_classifier_answer(reply->text, candidates)) {
            // The folders are read again here, so a persona removed while the model was answering
            // yields nothing and the loop goes on. Using resolve() instead would quietly turn that
            // case into the build persona.
            if (auto agent = get(*name, data_dir)) {
                log::linef("auto-classify", "session {}: picked '{}' (mode: {})", session_id, agent->name,
                           agent->mode);
                co_return agent;
            }
        }
        // Reached both when no candidate could be read from the reply and when the chosen one
        // could no longer be loaded. The reply is shortened and quoted to keep the log entry
        // small.
        log::linef("auto-classify", "session {}: attempt {} unparseable answer {}", session_id, attempt,
                   quoted_literal(utf8_first_chars(reply->text, kLoggedAnswerChars)));
    }
    // Nothing is returned rather than a default persona, so the caller has to decide what to use;
    // an interrupt gives the same result and differs only in the log.
    co_return std::nullopt;
}

}  // namespace pelunox::agents
