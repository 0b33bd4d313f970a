// Provider kinds: the resolved endpoint (wire format, base URL, request URL),
// the dialects' headers and tool shapes.
#include <gtest/gtest.h>

#include "http/headers.hpp"
#include "llm/dialect.hpp"
#include "llm/endpoint.hpp"
#include "llm/provider.hpp"
#include "models/provider.hpp"

using namespace pelunox;
using namespace pelunox::llm;

namespace {

// Leaving out the base selects the kind's default URL. The model name is fixed, and
// CarriesTheCallSettings expects this "m".
LlmConfig config(std::string kind, std::optional<std::string> base = std::nullopt)
{
    LlmConfig c;
    c.provider = std::move(kind);
    c.base_url = std::move(base);
    c.model = "m";
    return c;
}

}  // namespace

TEST(Endpoint, WireFormatAndUrl)
{
    struct Case {
        const char* kind;
        // A base of blanks or slashes alone counts as absent, as the rows with "  " and "///"
        // show.
        std::optional<std::string> base;
        WireFormat format;
        // True for the Anthropic kind itself, not for DeepSeek, though both speak the Anthropic
        // format.
        bool anthropic_service;
        // Set by the kind or by "deepseek" in the host of the base, in any letter case. It then
        // decides the format, so the openai, custom and ollama rows with such a host get the
        // Anthropic one.
        bool deepseek;
        // Trailing slashes are cut before the path is added: "/v1///" becomes "/v1" and then
        // "/v1/chat/completions". On DeepSeek's public host the configured path is replaced by
        // "/anthropic", while the other deepseek-named hosts keep their own base.
        const char* url;
    } cases[] = {
        {"openai", std::nullopt, WireFormat::OpenAi, false, false, "https://api.openai.com/v1/chat/completions"},
        {"OpenAI", "https://gw.example/v1///", WireFormat::OpenAi, false, false, "https://gw.example/v1/chat/completions"},
        {"anthropic", std::nullopt, WireFormat::Anthropic, true, false, "https://api.anthropic.com/v1/messages"},
        {" Anthropic ", "  ", WireFormat::Anthropic, true, false, "https://api.anthropic.com/v1/messages"},
        {"DeepSeek", std::nullopt, WireFormat::Anthropic, false, true, "https://api.deepseek.com/anthropic/v1/messages"},
        {"openai", "https://API.DeepSeek.com/v1/", WireFormat::Anthropic, false, true, "https://api.deepseek.com/anthropic/v1/messages"},
        {"openai", "https://api.deepseek.com/anthropic//", WireFormat::Anthropic, false, true, "https://api.deepseek.com/anthropic/v1/messages"},
        {"custom", " http://my-deepseek.lan:8000/ ", WireFormat::Anthropic, false, true, "http://my-deepseek.lan:8000/v1/messages"},
        {"ollama", std::nullopt, WireFormat::Ollama, false, false, "http://localhost:11434/api/chat"},
        {"Ollama ", "///", WireFormat::Ollama, false, false, "http://localhost:11434/api/chat"},
        {"ollama", "http://deepseek-box:11434", WireFormat::Anthropic, false, true, "http://deepseek-box:11434/v1/messages"},
        {"groq", "https://api.groq.com/openai/v1", WireFormat::OpenAi, false, false, "https://api.groq.com/openai/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ModelEndpoint e = resolve_endpoint(config(c.kind, c.base));
        EXPECT_EQ(e.format, c.format);
        EXPECT_EQ(e.anthropic_service, c.anthropic_service);
        EXPECT_EQ(e.deepseek, c.deepseek);
        EXPECT_EQ(e.url, c.url);
        // The url must stay the sum of base_url and endpoint_path, so that neither is tidied or
        // rewritten without the other.
        EXPECT_EQ(e.base_url + std::string(endpoint_path(e.format)), e.url);
        // This check works from the configuration and must give the same answer as the resolved
        // format.
        EXPECT_EQ(provider::is_openai_protocol(config(c.kind, c.base)), c.format == WireFormat::OpenAi);
    }
    // The name is searched for, not compared whole.
    EXPECT_TRUE(provider::is_deepseek(config("my DeepSeek")));
    EXPECT_FALSE(provider::is_deepseek(config("openai")));
    // Tidying keeps the letter case of a configured base.
    EXPECT_EQ(provider::provider_base("x", " https://Host.example/V1/ "), "https://Host.example/V1");
}

// The model list goes to the provider's own base URL (never DeepSeek's
// Anthropic-compatible rewrite) and is chosen by kind, not by wire format.
TEST(Endpoint, ModelListing)
{
    struct Case {
        const char* kind;
        std::optional<std::string> base;
        // The format of the listing, which can differ from that of the chat call: DeepSeek is
        // listed the OpenAI way, and an Ollama kind on a deepseek-named host is still listed the
        // Ollama way.
        WireFormat format;
        // A configured DeepSeek base keeps its path and letter case here, while chat requests
        // rewrite it.
        const char* url;
    } cases[] = {
        {"openai", std::nullopt, WireFormat::OpenAi, "https://api.openai.com/v1/models"},
        {" Anthropic ", std::nullopt, WireFormat::Anthropic, "https://api.anthropic.com/v1/models"},
        {"anthropic", "https://proxy.example/anth/", WireFormat::Anthropic, "https://proxy.example/anth/v1/models"},
        {"DeepSeek", std::nullopt, WireFormat::OpenAi, "https://api.deepseek.com/anthropic/models"},
        {"openai", "https://API.DeepSeek.com/v1/", WireFormat::OpenAi, "https://API.DeepSeek.com/v1/models"},
        {"Ollama ", "///", WireFormat::Ollama, "http://localhost:11434/api/tags"},
        {"ollama", "http://deepseek-box:11434", WireFormat::Ollama, "http://deepseek-box:11434/api/tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ModelEndpoint e = resolve_endpoint(config(c.kind, c.base));
        EXPECT_EQ(e.models_format, c.format);
        EXPECT_EQ(e.models_url, c.url);
    }

    // Listing headers: a GET carries no content type.
    auto headers = [](WireFormat format, std::optional<std::string> key) {
        http::Headers h;
        dialect_for(format).add_listing_headers(h, key);
        return h;
    };
    // Without a key even the Anthropic version header is left out.
    for (auto f : {WireFormat::OpenAi, WireFormat::Anthropic, WireFormat::Ollama})
        EXPECT_TRUE(headers(f, std::nullopt).empty());
    EXPECT_TRUE(headers(WireFormat::Ollama, "secret").empty());
    auto a = headers(WireFormat::Anthropic, "sk-ant");
    // ASSERT, since the lines below index into the list. The authentication headers of the same
    // format are three, with the content type added.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a.items()[0].name, "x-api-key");
    EXPECT_TRUE(a.items()[0].sensitive);
    EXPECT_EQ(a.items()[1].name, "anthropic-version");
    auto o = headers(WireFormat::OpenAi, "sk-1");
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o.items()[0].value, "Bearer sk-1");
    EXPECT_TRUE(o.items()[0].sensitive);
}

TEST(Endpoint, CarriesTheCallSettings)
{
    LlmConfig c = config(" Anthropic ");
    c.api_key = "k";
    c.reasoning_effort = "high";
    c.max_tokens = 77;
    c.thinking = true;
    c.prompt_caching = true;
    ModelEndpoint e = resolve_endpoint(c);
    // The kind is kept trimmed and in lower case, not as configured.
    EXPECT_EQ(e.provider_kind, "anthropic");
    // No "/v1" here: for Anthropic it belongs to the endpoint path.
    EXPECT_EQ(e.base_url, "https://api.anthropic.com");
    EXPECT_EQ(e.model, "m");
    EXPECT_EQ(e.api_key, "k");
    EXPECT_EQ(e.reasoning_effort, "high");
    EXPECT_EQ(e.max_tokens, 77u);
    EXPECT_TRUE(e.thinking);
    EXPECT_TRUE(e.prompt_caching);
    // An unset key stays absent, which is what leaves the authentication headers out.
    EXPECT_FALSE(resolve_endpoint(config("openai")).api_key.has_value());

    // Only the exact name selects the chat-template form.
    struct {
        std::optional<std::string> name;
        EffortFormat format;
    } forms[] = {{"chat_template_kwargs", EffortFormat::ChatTemplateKwargs},
                 {"Chat_Template_Kwargs", EffortFormat::ReasoningEffort},
                 {"reasoning_effort", EffortFormat::ReasoningEffort},
                 {std::nullopt, EffortFormat::ReasoningEffort}};
    // Names that do not match, and no name, fall back to ReasoningEffort. Unlike provider kinds,
    // the name is compared with its letter case.
    for (const auto& f : forms)
        EXPECT_EQ(effort_format_named(f.name), f.format) << f.name.value_or("(none)");
}

TEST(Endpoint, FromProviderAndModelRecords)
{
    models::Provider p;
    p.id = "p1";
    // The name serves as the kind, as a configuration's provider does.
    p.name = "DeepSeek";
    models::Model m;
    m.id = "deepseek-reasoner";
    m.name = "Reasoner";
    m.effort_format = "chat_template_kwargs";
    ModelEndpoint e = resolve_endpoint(p, m);
    EXPECT_EQ(e.format, WireFormat::Anthropic);
    EXPECT_EQ(e.url, "https://api.deepseek.com/anthropic/v1/messages");
    // The model's id goes on the wire, not its display name "Reasoner".
    EXPECT_EQ(e.model, "deepseek-reasoner");
    EXPECT_FALSE(e.api_key.has_value());  // an empty key sends no header
    EXPECT_EQ(e.effort_format, EffortFormat::ChatTemplateKwargs);
    EXPECT_FALSE(e.thinking);

    // The same model record with another provider: format, URL and key change with the provider
    // alone.
    p.name = "openai";
    p.api_key = "sk-1";
    p.base_url = "https://gw.example/v1/";
    e = resolve_endpoint(p, m);
    EXPECT_EQ(e.format, WireFormat::OpenAi);
    EXPECT_EQ(e.url, "https://gw.example/v1/chat/completions");
    EXPECT_EQ(e.api_key, "sk-1");
}

TEST(Dialect, AuthenticationHeaders)
{
    auto headers = [](WireFormat format, std::optional<std::string> key) {
        http::Headers h;
        dialect_for(format).add_auth_headers(h, key);
        return h;
    };
    EXPECT_TRUE(headers(WireFormat::Ollama, "secret").empty());
    EXPECT_TRUE(headers(WireFormat::Anthropic, std::nullopt).empty());
    EXPECT_TRUE(headers(WireFormat::OpenAi, std::nullopt).empty());

    auto a = headers(WireFormat::Anthropic, "sk-ant");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.items()[0].name, "x-api-key");
    EXPECT_EQ(a.items()[0].value, "sk-ant");
    EXPECT_TRUE(a.items()[0].sensitive);
    EXPECT_EQ(a.items()[1].name, "anthropic-version");
    EXPECT_EQ(a.items()[1].value, "2023-06-01");
    EXPECT_EQ(a.items()[2].name, "content-type");
    EXPECT_EQ(a.items()[2].value, "application/json");

    // An empty key still counts as a key here and sends a bare "Bearer ". Turning an empty key
    // into none happens earlier, when the endpoint is resolved from the records.
    auto o = headers(WireFormat::OpenAi, "");
    // One header: this dialect adds no content type here.
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o.items()[0].name, "Authorization");
    EXPECT_EQ(o.items()[0].value, "Bearer ");
    EXPECT_TRUE(o.items()[0].sensitive);
    // Keys never reach debug text.
    EXPECT_EQ(headers(WireFormat::OpenAi, "sk-123").to_debug_string().find("sk-123"), std::string::npos);
    EXPECT_EQ(a.to_debug_string().find("sk-ant"), std::string::npos);
    // One object per format.
    for (auto f : {WireFormat::OpenAi, WireFormat::Anthropic, WireFormat::Ollama})
        EXPECT_EQ(dialect_for(f).format(), f);
}

TEST(Dialect, ToolArrayShapes)
{
    // One core tool, one that is not, and one that differs from the core tool in letter case
    // alone.
    std::vector<ToolDef> tools{
        {"read_file", "Read", Json::parse(R"({"type":"object"})")},
        {"mcp_x_y", "X", Json::parse(R"({"type":"object","properties":{}})")},
        {"Read_file", "R", Json::object()},
    };
    // With the last argument true, tools outside the core set are marked defer_loading.
    // "Read_file" is among them because core names are compared exactly.
    EXPECT_EQ(to_compact_json(request::tools_json(dialect_for(WireFormat::Anthropic), tools, true)),
              R"([{"name":"read_file","description":"Read","input_schema":{"type":"object"}},)"
              R"({"name":"mcp_x_y","description":"X","input_schema":{"type":"object","properties":{}},"defer_loading":true},)"
              R"({"name":"Read_file","description":"R","input_schema":{},"defer_loading":true}])");
    EXPECT_EQ(request::tools_json(dialect_for(WireFormat::Anthropic), tools, false).dump().find("defer_loading"),
              std::string::npos);
    EXPECT_EQ(to_compact_json(request::tools_json(dialect_for(WireFormat::OpenAi), {tools[0]}, true)),
              R"([{"type":"function","function":{"name":"read_file","description":"Read","parameters":{"type":"object"}}}])");
    // Uses a tool that the Anthropic shape defers, to show that the flag adds no mark in this
    // shape.
    EXPECT_EQ(to_compact_json(request::tools_json(dialect_for(WireFormat::Ollama), {tools[1]}, true)),
              R"([{"type":"function","function":{"name":"mcp_x_y","description":"X","parameters":{"type":"object","properties":{}}}}])");
    // No tools gives an empty array, not null.
    EXPECT_EQ(to_compact_json(request::tools_json(dialect_for(WireFormat::OpenAi), {}, true)), "[]");
    EXPECT_TRUE(request::is_core_tool("persian_date_convert"));
    // No trimming: a trailing space makes it another name.
    EXPECT_FALSE(request::is_core_tool("read_file "));
}

TEST(Provider, SystemOfTakesTheFirst)
{
    std::vector<ChatRequestMessage> m{ChatRequestMessage::simple("user", "u"),
                                      ChatRequestMessage::simple("system", "one"),
                                      ChatRequestMessage::simple("system", "two")};
    // The first system message counts wherever it stands, here behind a user message; the later
    // one is ignored.
    EXPECT_EQ(request::system_of(m), "one");
    // No system message gives nullopt, which differs from an empty system text: an
    // OpenAI-compatible body still sends the empty one.
    EXPECT_EQ(request::system_of({ChatRequestMessage::simple("user", "u")}), std::nullopt);
}
