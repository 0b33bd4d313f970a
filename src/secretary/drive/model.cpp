/*
 * Picks the model for the Secretary and sends it messages, one call at a time through a shared
 * gate, with waits and retries on failures that may pass. generate_selected leads to
 * generate_selected_with, which resolves the endpoint and then runs secretary_generate. The
 * endpoint is resolved anew for every request, so a changed model setting applies from the next
 * one. The remaining functions are independent text helpers.
 */
#include "secretary/drive/model.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text/ascii.hpp"
#include "core/text/truncate.hpp"
#include "llm/call_generate.hpp"
#include "secretary/core/handle.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::secretary::drive {

// A wanted model that is disabled or no longer listed is not an error: the search simply finds
// nothing and the default model is used. If several providers list the same id, the first enabled
// one in the store's order wins.
Result<llm::ModelEndpoint> resolve_drive_model(const SecretaryHandle& state)
{
    std::string wanted;
    if (auto member = state.staff().lock()->get("secretary"))
        wanted = member->model;
    auto store = state.providers().lock();
    if (!wanted.empty())
        for (const auto& provider : store->list_providers())
            for (const auto& model : provider.models)
                if (model.id == wanted && model.enabled)
                    return llm::resolve_endpoint(provider, model);
    if (auto pair = store->default_model())
        return llm::resolve_endpoint(pair->first, pair->second);
    return tl::unexpected(Error("no model is configured for the secretary: add a provider with a model first"));
}

asio::awaitable<llm::LlmResult<std::string>> secretary_generate(SecretaryHandle state, llm::ModelEndpoint endpoint,
                                                                std::vector<llm::ChatRequestMessage> messages)
{
    for (unsigned attempt = 1;; ++attempt) {
        llm::LlmResult<llm::LlmResponse> answer;
        {
            // The permit is held for the call only, not for the waits between attempts.
            auto permit = co_await state_of(state).llm_gate.write();
            // Endpoint and messages are passed without being moved, since a later attempt has to
            // send them again.
            auto call = llm::generate::generate(endpoint, messages, {});
            answer = co_await std::move(call);
        }
        if (answer)
            co_return std::move(answer->text);
        // Attempts count from 1, so with a limit of 5 there are at most four waits, and the fifth
        // failure is returned as it stands. An error that is not retryable returns after the first
        // attempt.
        if (!answer.error().retryable || attempt >= kGenerateAttempts)
            co_return tl::unexpected(answer.error());
        asio::steady_timer wait(co_await asio::this_coro::executor,
                                std::chrono::milliseconds(answer.error().retry_delay(attempt)));
        co_await wait.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Result<std::string>> generate_selected_with(SecretaryHandle state,
                                                            std::vector<llm::ChatRequestMessage> messages,
                                                            std::optional<uint32_t> max_tokens)
{
    auto endpoint = resolve_drive_model(state);
    if (!endpoint)
        co_return tl::unexpected(endpoint.error());
    // Without a value the endpoint keeps the limit it was resolved with.
    if (max_tokens)
        endpoint->max_tokens = max_tokens;
    auto answer = co_await secretary_generate(state, std::move(*endpoint), std::move(messages));
    // Only the message survives this conversion; the retryable flag is lost, so callers have just
    // the text to judge the failure by.
    if (!answer)
        co_return tl::unexpected(Error(answer.error().message));
    co_return std::move(*answer);
}

// Not a coroutine itself: it hands on the awaitable of the other function, which takes its
// parameters by value and so keeps its own state and messages.
asio::awaitable<Result<std::string>> generate_selected(SecretaryHandle state,
                                                       std::vector<llm::ChatRequestMessage> messages)
{
    return generate_selected_with(state, std::move(messages), std::nullopt);
}

bool is_model_unavailable_error(std::string_view text)
{
    // Entries must be in lower case, because the text is lowered before the search and a capital
    // letter here would never match.
    static constexpr std::string_view kSigns[] = {
        "api key", "api_key", "apikey", "unauthorized", "authentication", "permission denied", "forbidden",
        "quota", "billing", "credit", "payment", "rate limit", "rate_limit", "ratelimit", "too many requests",
        "429", "500", "502", "503", "504", "server error", "internal error", "overloaded", "unavailable",
        "timed out", "timeout", "time-out", "model not found", "model_not_found", "unknown model",
        "no such model", "does not exist", "invalid model"};
    const std::string lower = ascii_lower(text);
    for (auto sign : kSigns)
        if (lower.find(sign) != std::string::npos)
            return true;
    return false;
}

std::string truncate(std::string_view text, size_t count)
{
    return truncate_chars(text, count);
}

bool phones_match(std::string_view a, std::string_view b)
{
    auto digits = [](std::string_view text) {
        std::string out;
        for (char c : text)
            if (c >= '0' && c <= '9')
                out += c;
        return out;
    };
    const std::string x = digits(a);
    const std::string y = digits(b);
    // Short numbers are refused because a few final digits could belong to many people: "010-0199"
    // has 7 digits and matches nothing, not even itself.
    if (x.size() < 8 || y.size() < 8)
        return false;
    const std::string& shorter = x.size() <= y.size() ? x : y;
    const std::string& longer = x.size() <= y.size() ? y : x;
    // Comparing the ends lets a number with a country code match the same one without it:
    // 15550100199 ends with 5550100199. A prefix that only the shorter number has, such as a
    // leading 0, prevents the match.
    return longer.ends_with(shorter);
}

}  // namespace pelunox::secretary::drive
