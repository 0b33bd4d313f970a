#include "llm/call_generate.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "llm/dialect.hpp"

namespace pelunox::llm::generate {

namespace {

// nlohmann's parse message without its "[json.exception.parse_error.101] " tag.
std::string parse_error_text(const std::exception& e)
{
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        auto close = what.find("] ");
        if (close != std::string_view::npos)
            what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace

asio::awaitable<LlmResult<LlmResponse>> generate(ModelEndpoint endpoint, std::vector<ChatRequestMessage> messages,
                                                 std::vector<std::string> stop, CallOptions options)
{
    if (messages.empty())
        messages.push_back(ChatRequestMessage::simple("user", "Continue."));
    http::Client client(co_await asio::this_coro::executor,
                        {.timeout = options.timeout.count() > 0 ? options.timeout : kGenerateTimeout});
    PreparedCall call = prepare_call(std::move(endpoint));
    const Dialect& dialect = dialect_for(call.endpoint.format);
    auto build = [&] { return to_compact_json(dialect.request_body(call.endpoint, messages, stop)); };

    auto response = co_await send_model_request(client, call, build, options.cancel, std::nullopt);
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    auto body = co_await response->read_all();
    if (!body && options.cancel && options.cancel->cancelled())
        co_return tl::unexpected(LlmError::interrupted());
    if (!body)
        co_return tl::unexpected(LlmError::network(errors::transport_error_message(body.error())));

    Json reply;
    try {
        reply = Json::parse(*body);
    } catch (const std::exception& e) {
        co_return tl::unexpected(LlmError::parse(fmt::format("Bad response JSON: {} -> {}", parse_error_text(e),
                                                             errors::truncate_text(*body, 500))));
    }
    co_return dialect.decode_response(reply);
}

}  // namespace pelunox::llm::generate
