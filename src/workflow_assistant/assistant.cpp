/*
 * Answers a workflow chat by having a model design a graph, then describing that graph and having
 * it verified against the user's request. An unreadable reply or a rejected graph leads to another
 * attempt, up to kMaxAttempts, with a note about the last fault in the system prompt. A reply
 * without a graph ends the loop at once, as does a failed model call. Only an empty chat and a
 * failed design call give a status other than 200, so callers must read "ok" and "verified" as
 * well.
 */
#include "workflow_assistant/assistant.hpp"

#include <utility>

#include "core/text/unicode.hpp"
#include "llm/messages.hpp"
#include "workflow_assistant/describe.hpp"
#include "workflow_assistant/parse.hpp"
#include "workflow_assistant/prompt.hpp"

namespace pelunox::workflow_assistant {

// The outcome of one attempt that produced a graph.
struct AttemptOutcome {
    // Counted from 1 and reported to the client as "attempts".
    unsigned number = 0;
    std::string reply;
    Json workflow;
    std::vector<std::string> errors;
    std::string description;
    // The verifier's reason; after a rejection it goes into the next attempt's note or the final
    // error list.
    std::string reason;
};

namespace {

constexpr std::string_view kUnreadableNote =
    "PREVIOUS ATTEMPT returned JSON the system could not parse. Respond with JSON ONLY (no markdown fence, no prose "
    "outside the JSON object). Double-check the JSON is complete and valid.";

Json error_list(const std::vector<std::string>& errors)
{
    Json out = Json::array();
    for (const auto& e : errors)
        out.push_back(e);
    return out;
}

std::string rejected_note(unsigned attempt, const std::string& reason)
{
    return "PREVIOUS ATTEMPT " + std::to_string(attempt) + " WAS REJECTED by the verifier because: " + reason +
           ". Fix the graph so its behavior matches the user's request below, then return the FULL corrected doc.";
}

// "ok" stays true for an unverified graph: it says that a graph is present, while `verified`
// carries the verdict. The errors come separately from `a` so that the caller can extend them.
Json graph_answer(const AttemptOutcome& a, bool verified, std::vector<std::string> errors)
{
    Json out = Json::object();
    out["ok"] = true;
    out["reply"] = a.reply;
    out["workflow"] = *inject_description(a.workflow, a.description);
    out["errors"] = error_list(errors);
    out["description"] = a.description;
    out["verified"] = verified;
    out["attempts"] = a.number;
    return out;
}

Json failure(std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return out;
}

}  // namespace

asio::awaitable<AssistantAnswer> run_workflow_assistant(std::shared_ptr<const AssistantHandle> app,
                                                        std::string workspace, std::vector<AssistantMessage> messages,
                                                        std::optional<Json> workflow, Pause pause)
{
    if (messages.empty())
        co_return AssistantAnswer{400, failure("messages required")};

    std::string user_request;
    // Searches the whole chat from its newest message, not just the window sent to the model. Any
    // role but "assistant" counts as the user; with none, the request stays empty.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role != "assistant") {
            user_request = it->content;
            break;
        }

    bool edit = false;
    std::string current;
    // Only a non-empty "nodes" array makes this an edit; {"nodes": []} is treated as a new design
    // and `current` stays empty.
    if (workflow && workflow->is_object())
        if (auto nodes = workflow->find("nodes"); nodes != workflow->end() && nodes->is_array() && !nodes->empty()) {
            edit = true;
            current = json_text(*workflow, 2);
        }

    // Read once, before the first model call; no store stays locked past it.
    const std::string office = assistant_office_context(*app, workspace);

    std::vector<llm::ChatRequestMessage> conversation;
    // Keeps the newest messages. With a window of 10, 14 messages would start at index 4;
    // comparing first keeps the unsigned subtraction from wrapping on a short chat.
    size_t first = messages.size() > kConversationWindow ? messages.size() - kConversationWindow : 0;
    for (size_t i = first; i < messages.size(); ++i)
        conversation.push_back(llm::ChatRequestMessage::simple(messages[i].role == "assistant" ? "assistant" : "user",
                                                               messages[i].content));

    // Overwritten, not accumulated: an attempt hears only of the fault just before it. The
    // rejected graph itself is not added to the conversation.
    std::string retry_note;
    AttemptOutcome latest;
    for (unsigned number = 1; number <= kMaxAttempts; ++number) {
        // Rebuilt for each attempt, because the call takes the list by move and the system prompt
        // changes with the retry note.
        std::vector<llm::ChatRequestMessage> input;
        input.reserve(conversation.size() + 1);
        input.push_back(llm::ChatRequestMessage::simple(
            "system", assistant_system_prompt(workspace, office, edit, current, retry_note)));
        input.insert(input.end(), conversation.begin(), conversation.end());

        auto answer = co_await call_assistant_llm(*app, std::move(input), kDesignTokens, pause);
        // A failed call is not retried, and a graph from an earlier rejected attempt is not
        // returned in its place.
        if (!answer)
            co_return AssistantAnswer{502, failure(answer.error().message())};

        ParsedAssistantOutput parsed = parse_assistant_output(*app, *answer);
        if (!parsed.parsed) {
            // An unreadable reply uses up an attempt just as a rejected graph does. On the last
            // one the parse errors are returned instead, two of them joined as "a; b".
            if (number < kMaxAttempts) {
                retry_note = std::string(kUnreadableNote);
                continue;
            }
            std::string joined;
            for (size_t i = 0; i < parsed.errors.size(); ++i)
                joined += (i ? "; " : "") + parsed.errors[i];
            Json out = Json::object();
            out["ok"] = false;
            out["reply"] = parsed.reply;
            out["error"] = joined;
            out["errors"] = error_list(parsed.errors);
            out["description"] = "";
            out["verified"] = false;
            out["attempts"] = number;
            co_return AssistantAnswer{200, std::move(out)};
        }

        // A readable reply without a graph is a plain chat answer. There is nothing to check, so
        // it counts as verified and skips the describe and verify calls.
        if (!parsed.workflow) {
            Json out = Json::object();
            out["ok"] = true;
            out["reply"] = parsed.reply;
            out["workflow"] = nullptr;
            out["errors"] = error_list(parsed.errors);
            out["description"] = "";
            out["verified"] = true;
            out["attempts"] = number;
            co_return AssistantAnswer{200, std::move(out)};
        }
        if (unicode_blank(parsed.reply))
            parsed.reply = fallback_assistant_reply(user_request, *parsed.workflow);

        // Serialized before the graph is moved into `latest`; the description and the verdict both
        // work from this same text.
        const std::string graph = json_text(*parsed.workflow, -1);
        std::string description = co_await describe_graph_info(app, graph, user_request);
        Verdict verdict = co_await verify_graph_info(*app, user_request, description, graph, pause);
        // Moves out of `parsed`, `description` and `verdict`, so from here on only `latest` may be
        // read.
        latest = AttemptOutcome{number,
                         std::move(parsed.reply),
                         std::move(*parsed.workflow),
                         std::move(parsed.errors),
                         std::move(description),
                         std::move(verdict.reason)};
        // Errors noted by the parser do not block a passed graph; they are returned alongside it.
        if (verdict.passed)
            co_return AssistantAnswer{200, graph_answer(latest, true, latest.errors)};
        retry_note = rejected_note(number, latest.reason);
    }

    // The graph of the third attempt failed its check too.
    std::vector<std::string> errors = latest.errors;
    // Reached only when the last attempt gave a graph that was rejected, as its other outcomes
    // return inside the loop; `latest` is therefore that attempt's. One parser error would make
    // two entries here, the verifier's reason last.
    errors.push_back("graph self-check did not pass after " + std::to_string(kMaxAttempts) +
                     " attempts: " + latest.reason);
    co_return AssistantAnswer{200, graph_answer(latest, false, std::move(errors))};
}

}  // namespace pelunox::workflow_assistant
