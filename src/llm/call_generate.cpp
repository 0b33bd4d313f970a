#include "llm/call_generate.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "llm/request_body.hpp"

namespace pelunox::llm::generate {

namespace {

std::optional<uint64_t> count_at(const Json& reply, std::initializer_list<const char*> path)
{
    const Json* v = &reply;
    for (const char* key : path) {
        if (!v->is_object())
            return std::nullopt;
        auto it = v->find(key);
        if (it == v->end())
            return std::nullopt;
        v = &*it;
    }
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0)
        return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

const Json* member(const Json& v, const char* key)
{
    if (!v.is_object())
        return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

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

LlmResponse decode_response(provider::WireFormat format, const Json& reply)
{
    LlmResponse out;
    switch (format) {
    case provider::WireFormat::Anthropic:
        if (const Json* content = member(reply, "content"); content && content->is_array())
            for (const auto& block : *content)
                if (const Json* t = member(block, "text"); t && t->is_string())
                    out.text += t->get_ref<const std::string&>();
        out.input_tokens = count_at(reply, {"usage", "input_tokens"});
        out.output_tokens = count_at(reply, {"usage", "output_tokens"});
        break;
    case provider::WireFormat::Ollama:
        if (const Json* m = member(reply, "message"))
            if (const Json* c = member(*m, "content"); c && c->is_string())
                out.text = c->get<std::string>();
        out.input_tokens = count_at(reply, {"prompt_eval_count"});
        out.output_tokens = count_at(reply, {"eval_count"});
        break;
    case provider::WireFormat::OpenAi:
        if (const Json* choices = member(reply, "choices"); choices && choices->is_array() && !choices->empty())
            if (const Json* m = member(choices->front(), "message"))
                if (const Json* c = member(*m, "content"); c && c->is_string())
                    out.text = c->get<std::string>();
        out.input_tokens = count_at(reply, {"usage", "prompt_tokens"});
        out.output_tokens = count_at(reply, {"usage", "completion_tokens"});
        break;
    }
    out.text = std::string(unicode_trim_start(out.text));
    return out;
}

asio::awaitable<LlmResult<LlmResponse>> generate(LlmConfig config, std::vector<ChatRequestMessage> messages,
                                                 std::vector<std::string> stop, CallOptions options)
{
    if (messages.empty())
        messages.push_back(ChatRequestMessage::simple("user", "Continue."));
    http::Client client(co_await asio::this_coro::executor,
                        http::ClientOptions{.timeout = options.timeout.count() > 0 ? options.timeout
                                                                                   : kGenerateTimeout});
    PreparedCall call = prepare_call(config);
    const bool anthropic = call.wire.format == provider::WireFormat::Anthropic;
    auto build = [&] { return request_body(anthropic, call.wire.kind, messages, config, stop); };

    auto response = co_await send_model_request(client, config, call, build, std::nullopt, std::nullopt);
    if (!response)
        co_return tl::unexpected(std::move(response.error()));
    auto body = co_await response->read_all();
    if (!body)
        co_return tl::unexpected(LlmError::network(errors::transport_error_message(body.error())));

    Json reply;
    try {
        reply = Json::parse(*body);
    } catch (const std::exception& e) {
        co_return tl::unexpected(LlmError::parse(fmt::format("Bad response JSON: {} -> {}", parse_error_text(e),
                                                             errors::truncate_text(*body, 500))));
    }
    co_return decode_response(call.wire.format, reply);
}

}  // namespace pelunox::llm::generate
