// Ollama chat: no authentication, function-shaped tools, images as bare
// Base64 payloads, stop words under "options".
#include "core/text/unicode.hpp"
#include "llm/anthropic.hpp"
#include "llm/dialects.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::dialects {

namespace {

// Keeps each message in its place with its role, system messages included; unlike in the other two
// dialects, no system text is gathered separately.
Json ollama_messages(const std::vector<ChatRequestMessage>& messages)
{
    Json out = Json::array();
    for (const auto& m : messages) {
        Json msg = Json::object();
        msg["role"] = m.role;
        msg["content"] = m.content;
        // Ollama takes images as bare Base64 payloads.
        Json images = Json::array();
        // Reuses the Anthropic image conversion and keeps only the payload, so the media type is
        // dropped. Each block must have source.data, because operator[] on a const object does not
        // check for a missing key.
        for (const auto& block : anthropic::anthropic_image_blocks(m.images))
            images.push_back(block["source"]["data"]);
        if (!images.empty())
            msg["images"] = std::move(images);
        if (m.tool_calls && !m.tool_calls->empty()) {
            Json calls = Json::array();
            for (const auto& call : *m.tool_calls) {
                // The arguments are held as JSON text but Ollama takes an object. Parsing runs
                // with exceptions off, so broken text yields a discarded value; that, like valid
                // non-objects such as [1], is replaced by {} and the call is still sent.
                Json args = Json::parse(call.arguments, nullptr, false);
                if (!args.is_object())
                    args = Json::object();
                Json fn = Json::object();
                // Only the name and the arguments are sent for an earlier call.
                fn["name"] = call.name;
                fn["arguments"] = std::move(args);
                Json c = Json::object();
                c["function"] = std::move(fn);
                calls.push_back(std::move(c));
            }
            msg["tool_calls"] = std::move(calls);
        }
        out.push_back(std::move(msg));
    }
    return out;
}

void add_options(Json& body, const std::vector<std::string>& stop)
{
    // Leaves "options" out altogether rather than sending an empty object.
    if (stop.empty())
        return;
    Json options = Json::object();
    options["stop"] = string_array(stop);
    body["options"] = std::move(options);
}

// Writes only the model, messages, stream flag, tools and stop words; the endpoint's token limit,
// effort and thinking settings do not reach the body.
class OllamaDialect final : public Dialect {
public:
    WireFormat format() const override { return WireFormat::Ollama; }

    // A key set on the endpoint is ignored, both here and for model lists.
    void add_auth_headers(http::Headers&, const std::optional<std::string>&) const override {}

    void add_listing_headers(http::Headers&, const std::optional<std::string>&) const override {}

    // Ollama takes the same function shape as OpenAI, and the deferral flag has no effect there.
    Json tool(const ToolDef& tool, bool defer) const override { return openai().tool(tool, defer); }

    Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                      const std::vector<std::string>& stop) const override
    {
        Json body = Json::object();
        body["model"] = endpoint.model;
        body["messages"] = ollama_messages(messages);
        // Has to be explicit, because Ollama streams its reply by default.
        body["stream"] = false;
        add_options(body, stop);
        return body;
    }

    Json stream_body(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                     const std::vector<ChatRequestMessage>& messages,
                     const std::vector<std::string>& stop) const override
    {
        Json body = body_object();
        body["model"] = endpoint.model;
        body["messages"] = ollama_messages(messages);
        body["stream"] = true;
        // Copied as it stands, so the array must already hold definitions in the shape tool()
        // gives.
        if (has_tools)
            body["tools"] = tools;
        add_options(body, stop);
        return body;
    }

    LlmResponse decode_response(const Json& reply) const override
    {
        LlmResponse out;
        // The text sits under "message" but the counts are at the top level:
        // {"message":{"content":" Hi"},"prompt_eval_count":12,"eval_count":3} gives "Hi", 12 and
        // 3. Anything missing or of another type leaves its field empty.
        if (const Json* m = member(reply, "message"))
            if (const Json* c = member(*m, "content"); c && c->is_string())
                out.text = std::string(unicode_trim_start(c->get_ref<const std::string&>()));
        out.input_tokens = count_at(reply, {"prompt_eval_count"});
        out.output_tokens = count_at(reply, {"eval_count"});
        return out;
    }
};

}  // namespace

const Dialect& ollama()
{
    static const OllamaDialect dialect;
    return dialect;
}

}  // namespace pelunox::llm::dialects
