// OpenAI-compatible Chat Completions: bearer key, function-shaped tools,
// reasoning keys in the body.
#include "core/json/json_text.hpp"
#include "core/text/unicode.hpp"
#include "http/headers.hpp"
#include "llm/anthropic.hpp"
#include "llm/dialects.hpp"
#include "llm/openai.hpp"
#include "llm/provider.hpp"
#include "llm/text.hpp"
#include "llm/thinking_params.hpp"

namespace pelunox::llm::dialects {

namespace {

Json system_message(std::string content)
{
    Json sys = Json::object();
    sys["role"] = "system";
    sys["content"] = std::move(content);
    return sys;
}

// Puts the gathered system text first, as a single message. stream_body_text writes the same
// sequence by hand, so a change here must be repeated there.
Json message_array(const std::vector<ChatRequestMessage>& messages, const ModelEndpoint& endpoint)
{
    Json array =
        openai::openai_messages(messages, endpoint.thinking, anthropic::thinking_passback_block_style(endpoint));
    if (auto system = request::system_of(messages))
        array.insert(array.begin(), system_message(std::move(*system)));
    return array;
}

// The streamed body around `messages`, keys in their wire order.
Json stream_body_around(const ModelEndpoint& endpoint, const Json& tools, bool has_tools, Json messages,
                        const std::vector<std::string>& stop)
{
    // "model" and "messages" must stay the first two keys in this order, since stream_body_text
    // looks for exactly that beginning. Other keys may be added after them and then appear in both
    // forms of the body.
    Json body = Json::object();
    body["model"] = endpoint.model;
    body["messages"] = std::move(messages);
    body["stream"] = true;
    if (endpoint.max_tokens)
        body["max_tokens"] = *endpoint.max_tokens;
    Json options = Json::object();
    // Asks the server to report token counts in the stream, which it otherwise leaves out.
    options["include_usage"] = true;
    body["stream_options"] = std::move(options);
    if (has_tools)
        body["tools"] = tools;
    if (!stop.empty())
        body["stop"] = string_array(stop);
    apply_thinking_params(body, endpoint);
    return body;
}

// The streamed body exists as a tree and as directly written text. Both take everything except the
// messages from stream_body_around, and both must give the same bytes.
class OpenAiDialect final : public Dialect {
public:
    WireFormat format() const override { return WireFormat::OpenAi; }

    void add_auth_headers(http::Headers& headers, const std::optional<std::string>& api_key) const override
    {
        if (api_key)
            headers.add("Authorization", "Bearer " + *api_key, /*sensitive=*/true);
    }

    void add_listing_headers(http::Headers& headers, const std::optional<std::string>& api_key) const override
    {
        add_auth_headers(headers, api_key);
    }

    // The deferral flag is ignored, as this format has no field for it.
    Json tool(const ToolDef& tool, bool) const override
    {
        Json fn = Json::object();
        fn["name"] = tool.name;
        fn["description"] = tool.description;
        fn["parameters"] = tool.parameters;
        Json t = Json::object();
        t["type"] = "function";
        t["function"] = std::move(fn);
        return t;
    }

    Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                      const std::vector<std::string>& stop) const override
    {
        Json body = Json::object();
        body["model"] = endpoint.model;
        body["messages"] = message_array(messages, endpoint);
        if (!stop.empty())
            body["stop"] = string_array(stop);
        apply_thinking_params(body, endpoint);
        return body;
    }

    Json stream_body(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                     const std::vector<ChatRequestMessage>& messages,
                     const std::vector<std::string>& stop) const override
    {
        return stream_body_around(endpoint, tools, has_tools, message_array(messages, endpoint), stop);
    }

    // The messages are the second member: the rest of the body is written
    // around an empty array, and the messages straight into its place, so a
    // long history is never held as one tree nor copied.
    std::string stream_body_text(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                                 const std::vector<ChatRequestMessage>& messages,
                                 const std::vector<std::string>& stop) const override
    {
        // For a model "m" this is {"model":"m","messages":[],"stream":true and so on; head below
        // becomes {"model":"m","messages":[ and the character after it is the closing bracket of
        // the empty array.
        const std::string around = to_compact_json(stream_body_around(endpoint, tools, has_tools, Json::array(), stop));
        std::string head = "{\"model\":";
        json_text::append_string(head, endpoint.model);
        head += ",\"messages\":[";
        // Confirms that the split point is where it is expected. If key order or string escaping
        // ever differed, the whole tree is serialised instead, which is slower but gives the right
        // bytes. The prefix test must come first, because compare throws when its position lies
        // past the end.
        if (!around.starts_with(head) || around.compare(head.size(), 1, "]") != 0)
            return Dialect::stream_body_text(endpoint, tools, has_tools, messages, stop);
        size_t text = around.size();
        // Only an estimate, with 64 bytes per message for keys and punctuation; escapes, images or
        // tool calls can exceed it, and the string then simply grows.
        for (const auto& m : messages)
            text += m.content.size() + 64;
        std::string out;
        out.reserve(text);
        out += head;
        // Tells the message writer whether the array is still empty; once a system message is in,
        // the next one needs a comma before it.
        bool first = true;
        if (auto system = request::system_of(messages)) {
            out += R"({"role":"system","content":)";
            json_text::append_string(out, *system);
            out += '}';
            first = false;
        }
        openai::write_openai_messages(out, messages, endpoint.thinking,
                                      anthropic::thinking_passback_block_style(endpoint), first);
        // The rest starts with the bracket that closes the array, so none is written by hand.
        out.append(around, head.size(), std::string::npos);
        return out;
    }

    LlmResponse decode_response(const Json& reply) const override
    {
        LlmResponse out;
        // Only the first choice is read. Its content may be null, for example beside tool calls,
        // and the text then stays empty. The emptiness test must come before front().
        if (const Json* choices = member(reply, "choices"); choices && choices->is_array() && !choices->empty())
            if (const Json* m = member(choices->front(), "message"))
                if (const Json* c = member(*m, "content"); c && c->is_string())
                    out.text = std::string(unicode_trim_start(c->get_ref<const std::string&>()));
        out.input_tokens = count_at(reply, {"usage", "prompt_tokens"});
        out.output_tokens = count_at(reply, {"usage", "completion_tokens"});
        return out;
    }
};

}  // namespace

const Dialect& openai()
{
    // One object for the whole program; the Ollama dialect also borrows it for its tool
    // definitions.
    static const OpenAiDialect dialect;
    return dialect;
}

}  // namespace pelunox::llm::dialects
