/*
 * Wraps the handle's generate function in a retry loop and builds the graph check on top of it.
 * verify_graph_info settles blank inputs itself, then goes through call_assistant_llm and reads a
 * verdict from the JSON in the answer. The two loops nest: at worst 2 verifier calls of 4 attempts
 * each make 8 model calls, with 36 s of pauses.
 */
#include "workflow_assistant/model_call.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text/unicode.hpp"
#include "memory_extract/reply_json.hpp"
#include "secretary/drive/model.hpp"
#include "workflow_assistant/parse.hpp"
#include "workflow_assistant/texts.hpp"

namespace pelunox::workflow_assistant {

namespace {

// Markers of a failure that may pass when asked again a little later.
constexpr std::array<std::string_view, 4> kRetryMarkers{"429", "Concurrency limit", "503", "502"};

// A case-sensitive substring test: "HTTP 503" is retried, "concurrency limit" in lower case is
// not.
bool worth_retrying(std::string_view message)
{
    for (auto marker : kRetryMarkers)
        if (message.find(marker) != std::string_view::npos)
            return true;
    return false;
}

std::optional<Json> verifier_json(std::string_view answer)
{
    if (auto fenced = extract_fenced_json(answer))
        return fenced;
    if (auto object = memory_extract::extract_json_object(answer))
        return std::move(*object);
    return std::nullopt;
}

}  // namespace

Pause timer_pause()
{
    // The lambda captures nothing, so its coroutine does not depend on the lambda object outliving
    // the wait.
    return [](std::chrono::seconds wait) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        co_await timer.async_wait(asio::use_awaitable);
    };
}

// app and pause are references used across suspensions; the caller must keep both alive until the
// result arrives.
asio::awaitable<Result<std::string>> call_assistant_llm(const AssistantHandle& app,
                                                        std::vector<llm::ChatRequestMessage> messages,
                                                        std::optional<uint32_t> max_tokens, const Pause& pause)
{
    for (unsigned index = 0;; ++index) {
        // Passed as a copy, since a later attempt needs the same messages.
        auto answer = co_await app.generate(messages, max_tokens);
        if (answer)
            co_return std::move(*answer);
        std::string message = "LLM call failed: " + answer.error().message();
        // At index 3 the test 3 + 1 >= 4 ends the loop, so no pause follows the last failure.
        if (index + 1 >= kCallAttempts || !worth_retrying(message))
            co_return tl::unexpected(Error(std::move(message)));
        co_await pause(std::chrono::seconds(3 * (index + 1)));
    }
}

asio::awaitable<Verdict> verify_graph_info(const AssistantHandle& app, std::string user_request, std::string summary,
                                           std::string graph_json, const Pause& pause)
{
    // This test comes first: with request and summary both blank, the verdict is a pass.
    if (unicode_blank(user_request))
        co_return Verdict{true, "no user request to check against"};
    if (unicode_blank(summary))
        co_return Verdict{false, "describer returned no summary"};
    std::vector<llm::ChatRequestMessage> input{
        llm::ChatRequestMessage::simple("system", std::string(texts::kVerifierPrompt)),
        llm::ChatRequestMessage::simple("user", "USER REQUEST:\n" + user_request + "\n\nGRAPH SUMMARY:\n" + summary +
                                                    "\n\nGRAPH JSON:\n" + graph_json)};
    // Only an answer without JSON leads to the second call. A failed model call ends the check at
    // once, because call_assistant_llm has its own retries.
    for (int call = 0; call < 2; ++call) {
        auto answer = co_await call_assistant_llm(app, input, 300, pause);
        if (!answer)
            co_return Verdict{false, "verifier LLM failed: " + answer.error().message()};
        auto value = verifier_json(*answer);
        if (!value)
            continue;
        Verdict verdict;
        if (value->is_object()) {
            auto match = value->find("match");
            // Only a JSON true passes; the string "true", a number or a missing "match" fails.
            verdict.passed = match != value->end() && match->is_boolean() && match->get<bool>();
            auto reason = value->find("reason");
            verdict.reason = reason != value->end() && reason->is_string() ? reason->get<std::string>() : "no reason";
        } else {
            verdict.reason = "no reason";
        }
        co_return verdict;
    }
    co_return Verdict{false, "verifier returned unparseable JSON"};
}

}  // namespace pelunox::workflow_assistant
