// Anthropic Messages (also DeepSeek's compatible endpoint): x-api-key,
// input_schema tools, prompt-cache marks and a thinking budget.
#include "core/text/unicode.hpp"
#include "http/headers.hpp"
#include "llm/anthropic.hpp"
#include "llm/dialects.hpp"
#include "llm/provider.hpp"
#include "llm/request_body.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::dialects {

namespace {

// "system" (when the system text is not empty) and "messages" of the body;
// returns whether the cache marks were set.
bool add_conversation(Json& body, const std::vector<ChatRequestMessage>& messages, const ModelEndpoint& endpoint)
{
    std::string system = request::system_of(messages).value_or("");
    bool cache = anthropic::should_apply_anthropic_cache_control(endpoint, system);
    // Built before the cache decision is applied, because the mark goes into the last block of
    // this array; it must be set before the array is moved into the body.
    Json array = anthropic::anthropic_messages(messages, endpoint.thinking,
                                               anthropic::thinking_passback_block_style(endpoint));
    if (!system.empty()) {
        if (cache) {
            body["system"] = anthropic::system_with_cache_control(system);
            anthropic::mark_last_block_cacheable(array);
        } else {
            body["system"] = system;
        }
    } else {
        // Without system text no mark is set here, so the result must be false even if caching was
        // allowed; otherwise stream_body would mark the tools alone.
        cache = false;
    }
    body["messages"] = std::move(array);
    return cache;
}

// Stateless, so one const object serves all calls. The streamed and non-streamed bodies share
// add_conversation, but only the streamed one carries tools and the thinking budget.
class AnthropicDialect final : public Dialect {
public:
    WireFormat format() const override { return WireFormat::Anthropic; }

    void add_auth_headers(http::Headers& headers, const std::optional<std::string>& api_key) const override
    {
        // Without a key even the content type is left out here; prepare_call then adds it.
        if (!api_key)
            return;
        add_listing_headers(headers, api_key);
        // Added here and not in add_listing_headers, since a model list request has no body to
        // describe.
        headers.add("content-type", "application/json");
    }

    void add_listing_headers(http::Headers& headers, const std::optional<std::string>& api_key) const override
    {
        if (!api_key)
            return;
        headers.add("x-api-key", *api_key, /*sensitive=*/true);
        headers.add("anthropic-version", "2023-06-01");
    }

    Json tool(const ToolDef& tool, bool defer) const override
    {
        Json t = Json::object();
        t["name"] = tool.name;
        t["description"] = tool.description;
        t["input_schema"] = tool.parameters;
        if (defer)
            t["defer_loading"] = true;
        return t;
    }

    Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                      const std::vector<std::string>& stop) const override
    {
        Json body = Json::object();
        body["model"] = endpoint.model;
        // The Messages API requires max_tokens, so a default stands in when the endpoint sets
        // none.
        body["max_tokens"] = endpoint.max_tokens.value_or(generate::kAnthropicDefaultMaxTokens);
        // The returned flag is not needed, as this body has no tools to mark.
        add_conversation(body, messages, endpoint);
        if (!stop.empty())
            body["stop_sequences"] = string_array(stop);
        return body;
    }

    Json stream_body(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                     const std::vector<ChatRequestMessage>& messages,
                     const std::vector<std::string>& stop) const override
    {
        Json body = body_object();
        body["model"] = endpoint.model;
        uint32_t max_tokens = endpoint.max_tokens.value_or(generate::kAnthropicDefaultMaxTokens);
        // The provider refuses a thinking budget that is not below max_tokens;
        // the budget comes on top of the answer's own allowance.
        if (endpoint.thinking && max_tokens <= generate::kThinkingBudget)
            max_tokens += generate::kThinkingBudget;
        // A limit equal to the budget goes out as twice the budget, which leaves the original
        // limit for the answer; a limit already above the budget is sent unchanged.
        body["max_tokens"] = max_tokens;
        body["stream"] = true;
        // Must run before the tools are added, because its result decides whether they get a cache
        // mark.
        bool cache = add_conversation(body, messages, endpoint);
        if (has_tools) {
            Json copy = tools;
            // A cache mark covers everything up to its block, so marking the last tool covers the
            // whole list. The mark goes into a copy because the caller's array is const, and the
            // emptiness test must come before back().
            if (cache && copy.is_array() && !copy.empty() && copy.back().is_object())
                copy.back()["cache_control"] = cache_mark();
            body["tools"] = std::move(copy);
        }
        if (!stop.empty())
            body["stop_sequences"] = string_array(stop);
        if (endpoint.thinking) {
            Json thinking = Json::object();
            thinking["type"] = "enabled";
            thinking["budget_tokens"] = generate::kThinkingBudget;
            body["thinking"] = std::move(thinking);
        }
        return body;
    }

    LlmResponse decode_response(const Json& reply) const override
    {
        LlmResponse out;
        // Joins the text of all blocks and skips those without a string "text", such as thinking
        // blocks. Trimming waits until after the join, so white space between blocks survives: "
        // Hi" and " there" give "Hi there".
        if (const Json* content = member(reply, "content"); content && content->is_array())
            for (const auto& block : *content)
                if (const Json* t = member(block, "text"); t && t->is_string())
                    out.text += t->get_ref<const std::string&>();
        out.text = std::string(unicode_trim_start(out.text));
        out.input_tokens = count_at(reply, {"usage", "input_tokens"});
        out.output_tokens = count_at(reply, {"usage", "output_tokens"});
        return out;
    }
};

}  // namespace

const Dialect& anthropic()
{
    // Created on the first call, with thread-safe initialisation, and kept until the program ends,
    // so callers may hold the reference.
    static const AnthropicDialect dialect;
    return dialect;
}

}  // namespace pelunox::llm::dialects
