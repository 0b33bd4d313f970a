// Provider kinds: wire format, base URL, endpoint, headers and tool shapes.
#include <gtest/gtest.h>

#include "http/headers.hpp"
#include "llm/provider.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using provider::WireFormat;

namespace {

LlmConfig config(std::string kind, std::optional<std::string> base = std::nullopt)
{
    LlmConfig c;
    c.provider = std::move(kind);
    c.base_url = std::move(base);
    c.model = "m";
    return c;
}

}  // namespace

TEST(Provider, WireFormatAndEndpoint)
{
    struct Case {
        const char* kind;
        std::optional<std::string> base;
        WireFormat format;
        const char* wire_kind;
        const char* url;
    } cases[] = {
        {"openai", std::nullopt, WireFormat::OpenAi, "openai", "https://api.openai.com/v1/chat/completions"},
        {"OpenAI", "https://gw.example/v1///", WireFormat::OpenAi, "openai", "https://gw.example/v1/chat/completions"},
        {"anthropic", std::nullopt, WireFormat::Anthropic, "anthropic", "https://api.anthropic.com/v1/messages"},
        {" Anthropic ", "  ", WireFormat::Anthropic, "anthropic", "https://api.anthropic.com/v1/messages"},
        {"DeepSeek", std::nullopt, WireFormat::Anthropic, "anthropic", "https://api.deepseek.com/anthropic/v1/messages"},
        {"openai", "https://API.DeepSeek.com/v1/", WireFormat::Anthropic, "anthropic", "https://api.deepseek.com/anthropic/v1/messages"},
        {"openai", "https://api.deepseek.com/anthropic//", WireFormat::Anthropic, "anthropic", "https://api.deepseek.com/anthropic/v1/messages"},
        {"custom", " http://my-deepseek.lan:8000/ ", WireFormat::Anthropic, "anthropic", "http://my-deepseek.lan:8000/v1/messages"},
        {"ollama", std::nullopt, WireFormat::Ollama, "ollama", "http://localhost:11434/api/chat"},
        {"Ollama ", "///", WireFormat::Ollama, "ollama", "http://localhost:11434/api/chat"},
        {"ollama", "http://deepseek-box:11434", WireFormat::Anthropic, "anthropic", "http://deepseek-box:11434/v1/messages"},
        {"groq", "https://api.groq.com/openai/v1", WireFormat::OpenAi, "groq", "https://api.groq.com/openai/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        auto w = provider::wire_for(config(c.kind, c.base));
        EXPECT_EQ(w.format, c.format) << c.kind;
        EXPECT_EQ(w.kind, c.wire_kind) << c.kind;
        EXPECT_EQ(w.url, c.url) << c.kind;
    }
    EXPECT_FALSE(provider::is_openai_protocol(config("anthropic")));
    EXPECT_FALSE(provider::is_openai_protocol(config("Ollama ")));
    EXPECT_FALSE(provider::is_openai_protocol(config("x", "https://deepseek.example")));
    EXPECT_TRUE(provider::is_openai_protocol(config("openrouter")));
    EXPECT_TRUE(provider::is_deepseek(config("my DeepSeek")));
    EXPECT_FALSE(provider::is_deepseek(config("openai")));
    // Tidying keeps the letter case of a configured base.
    EXPECT_EQ(provider::provider_base("x", " https://Host.example/V1/ "), "https://Host.example/V1");
}

TEST(Provider, AuthenticationHeaders)
{
    auto headers = [](const char* kind, std::optional<std::string> key) {
        http::Headers h;
        request::add_headers(h, kind, key);
        return h;
    };
    EXPECT_TRUE(headers("ollama", "secret").empty());
    EXPECT_TRUE(headers("anthropic", std::nullopt).empty());
    EXPECT_TRUE(headers("openai", std::nullopt).empty());

    auto a = headers("anthropic", "sk-ant");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.items()[0].name, "x-api-key");
    EXPECT_EQ(a.items()[0].value, "sk-ant");
    EXPECT_TRUE(a.items()[0].sensitive);
    EXPECT_EQ(a.items()[1].name, "anthropic-version");
    EXPECT_EQ(a.items()[1].value, "2023-06-01");
    EXPECT_EQ(a.items()[2].name, "content-type");
    EXPECT_EQ(a.items()[2].value, "application/json");

    auto o = headers("openai", "");
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o.items()[0].name, "Authorization");
    EXPECT_EQ(o.items()[0].value, "Bearer ");
    EXPECT_TRUE(o.items()[0].sensitive);
    // Keys never reach debug text.
    EXPECT_EQ(headers("openai", "sk-123").to_debug_string().find("sk-123"), std::string::npos);
    EXPECT_EQ(a.to_debug_string().find("sk-ant"), std::string::npos);
    // The kind is compared exactly: callers pass the effective kind.
    EXPECT_EQ(headers("Anthropic", "k").items()[0].name, "Authorization");
}

TEST(Provider, ToolArrayShapes)
{
    std::vector<ToolDef> tools{
        {"read_file", "Read", Json::parse(R"({"type":"object"})")},
        {"mcp_x_y", "X", Json::parse(R"({"type":"object","properties":{}})")},
        {"Read_file", "R", Json::object()},
    };
    EXPECT_EQ(to_compact_json(request::tools_json("anthropic", tools, true)),
              R"([{"name":"read_file","description":"Read","input_schema":{"type":"object"}},)"
              R"({"name":"mcp_x_y","description":"X","input_schema":{"type":"object","properties":{}},"defer_loading":true},)"
              R"({"name":"Read_file","description":"R","input_schema":{},"defer_loading":true}])");
    EXPECT_EQ(request::tools_json("anthropic", tools, false).dump().find("defer_loading"),
              std::string::npos);
    EXPECT_EQ(to_compact_json(request::tools_json("Anthropic", {tools[0]}, true)),
              R"([{"type":"function","function":{"name":"read_file","description":"Read","parameters":{"type":"object"}}}])");
    EXPECT_EQ(to_compact_json(request::tools_json("openai", {}, true)), "[]");
    EXPECT_TRUE(request::is_core_tool("persian_date_convert"));
    EXPECT_FALSE(request::is_core_tool("read_file "));
}

TEST(Provider, SystemOfTakesTheFirst)
{
    std::vector<ChatRequestMessage> m{ChatRequestMessage::simple("user", "u"),
                                      ChatRequestMessage::simple("system", "one"),
                                      ChatRequestMessage::simple("system", "two")};
    EXPECT_EQ(request::system_of(m), "one");
    EXPECT_EQ(request::system_of({ChatRequestMessage::simple("user", "u")}), std::nullopt);
}
