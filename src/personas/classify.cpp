/*
 * Asks a language model which agent should handle a new task. The system prompt holds the routing
 * rules and the menu of agents, and the user message holds a shortened chat history and the task.
 * classify_request sends both, matches the reply against the same candidates and returns the
 * agent, or nothing once its attempts are used up.
 */
#include "personas/classify.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/call_generate.hpp"
#include "models/company_ids.hpp"
#include "personas/classifier.hpp"

namespace pelunox::personas {

namespace {

// These limits bound the prompt: at most 8 messages of 300 characters each, however long the chat
// is.
constexpr size_t kHistoryMessages = 8;
constexpr size_t kHistoryChars = 300;
constexpr size_t kLoggedAnswerChars = 120;

}  // namespace

// The order of the rules matters, as the model is told that the first match wins: a broken build
// goes to debug before plan or build is considered. The demand for a bare name serves
// parse_classifier_answer, which has to find a candidate in the reply. The menu is appended last,
// right under its heading, so text added to the prompt belongs before "Available agents:".
std::string classifier_system_prompt(std::string_view menu)
{
    return std::string(
               "You are a fast router. Pick the single best agent (by its name) for the NEW task below, given the "
               "recent chat. Reply with ONLY the agent's name from the list \xE2\x80\x94 no quotes, no explanation, "
               "nothing else.\n\n"
               "Route by meaning, in any language: a request for a plan or a design written in Persian, Arabic or "
               "Chinese counts exactly like the English word \"plan\".\n\n"
               "Routing rules, first match wins:\n"
               "1. DEBUG \xE2\x80\x94 something is broken, failing or erroring, or a fix is requested \xE2\x86\x92 "
               "the debug agent.\n"
               "2. PLAN \xE2\x80\x94 the first message of a new non-trivial task that builds or redesigns "
               "something and has not been planned yet in this chat, even if the user also says build \xE2\x86\x92 "
               "the plan agent.\n"
               "3. BUILD \xE2\x80\x94 implement, continue, finish or tweak; a plan was already given; a small "
               "concrete change; continuing earlier work \xE2\x86\x92 the build agent, or a custom persona of mode "
               "build that fits.\n"
               "4. A custom persona whose domain clearly matches the task better than the built-in agents "
               "\xE2\x86\x92 that persona.\n\n"
               "Examples:\n"
               "- \"The tests fail with a null pointer error since yesterday\" \xE2\x86\x92 debug\n"
               "- \"Design and build a booking system for my clinic\" \xE2\x86\x92 plan\n"
               "- \"Go ahead and implement the plan above\" \xE2\x86\x92 build\n"
               "- \"Rename the variable total to sum in utils.py\" \xE2\x86\x92 build\n"
               "- \"\xDB\x8C\xDA\xA9 \xD8\xB7\xD8\xB1\xD8\xAD \xD8\xA8\xD8\xB1\xD8\xA7\xDB\x8C \xD9\x81\xD8\xB1"
               "\xD9\x88\xD8\xB4\xDA\xAF\xD8\xA7\xD9\x87 \xD8\xA2\xD9\x86\xD9\x84\xD8\xA7\xDB\x8C\xD9\x86 "
               "\xD8\xA8\xD8\xB1\xDB\x8C\xD8\xB2\" (Persian: draw up a design for an online shop) \xE2\x86\x92 "
               "plan\n\n"
               "Available agents:\n") +
           std::string(menu);
}

std::string classifier_user_message(const std::vector<models::Message>& messages, std::string_view answered_id,
                                    std::string_view task)
{
    // 20 messages start at index 12 and 5 start at 0; the comparison keeps the unsigned
    // subtraction from wrapping around.
    size_t from = messages.size() > kHistoryMessages ? messages.size() - kHistoryMessages : 0;
    std::string history;
    for (size_t i = from; i < messages.size(); ++i) {
        const auto& m = messages[i];
        // The message being answered is left out because its text arrives separately as the task.
        // Skipped messages still use up a place among the 8, so the history may hold fewer lines.
        if (m.id == answered_id || unicode_trim(m.content).empty())
            continue;
        if (!history.empty())
            history += '\n';
        // Any role other than "user" is labelled as the assistant.
        history += (m.role == "user" ? "User: " : "Assistant: ") + utf8_first_chars(m.content, kHistoryChars);
    }
    // Must be read before the placeholder is filled in, since history is never empty after that.
    bool first = history.empty();
    if (first)
        history = "(none \xE2\x80\x94 this is the first message)";
    return fmt::format("Recent chat:\n{}\n\nNew task:\n{}\n\nFirst message of chat: {}\n\nAgent name:", history, task,
                       first ? "yes" : "no");
}

// The parameters are taken by value because the coroutine suspends at co_await; references could
// outlive the caller's objects.
asio::awaitable<std::optional<Agent>> classify_request(llm::LlmConfig config, std::string session_id,
                                                       std::vector<models::Message> messages, std::string answered_id,
                                                       std::string task, fs::path data_dir)
{
    // One list serves both the menu and the parsing, so a reply is judged against the names the
    // model was offered.
    auto candidates = list(data_dir);
    std::vector<llm::ChatRequestMessage> request = {
        llm::ChatRequestMessage::simple("system", classifier_system_prompt(classification_menu_of(candidates))),
        llm::ChatRequestMessage::simple("user", classifier_user_message(messages, answered_id, task)),
    };
    // Each attempt sends the identical request. A failed call, an answer without a known name and
    // a name that get cannot load each use up one attempt, and the next starts without a delay.
    for (int attempt = 1; attempt <= kClassifyAttempts; ++attempt) {
        auto reply = co_await llm::generate::generate(config, request, {});
        if (!reply) {
            log::linef("auto-classify", "session {}: attempt {} failed: {}", session_id, attempt,
                       reply.error().message);
            continue;
        }
        if (auto name = parse_classifier_answer(reply->text, candidates)) {
            if (auto agent = get(*name, data_dir)) {
                log::linef("auto-classify", "session {}: picked '{}' (mode: {})", session_id, agent->name,
                           agent->mode);
                co_return agent;
            }
        }
        // The answer is quoted and cut to 120 characters, so a rambling reply cannot flood the
        // log.
        log::linef("auto-classify", "session {}: attempt {} unparseable answer {}", session_id, attempt,
                   quoted_literal(utf8_first_chars(reply->text, kLoggedAnswerChars)));
    }
    // No fallback agent is chosen here; the caller must handle the empty result.
    co_return std::nullopt;
}

}  // namespace pelunox::personas
