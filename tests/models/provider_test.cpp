// Provider and model records: defaults, member order, strict reading, the
// masked outward form and the modality hint.

#include <gtest/gtest.h>

#include "models/provider.hpp"

using namespace pelunox;
using namespace pelunox::models;

namespace {

Result<Model> model_of(const char* text)
{
    auto v = parse_json(text);
    if (!v)
        return fail(v.error());
    return Model::from_json(*v);
}

Result<Provider> provider_of(const char* text)
{
    auto v = parse_json(text);
    if (!v)
        return fail(v.error());
    return Provider::from_json(*v);
}

}  // namespace

TEST(ProviderRecords, MinimalRecordsTakeDefaultsAndWriteTheirKeysInOrder)
{
    auto m = *model_of(R"({"name": "N", "id": "m1", "unknown": [1]})");
    EXPECT_TRUE(m.enabled);
    EXPECT_FALSE(m.is_default);
    EXPECT_TRUE(m.tools.empty());
    EXPECT_FALSE(m.supports_thinking || m.reasoning_effort || m.supported_efforts || m.effort_format ||
                 m.tier || m.supports_image || m.supports_audio || m.supports_video);
    EXPECT_EQ(to_compact_json(m.to_json()), R"({"id":"m1","name":"N","enabled":true,"tools":[]})");

    auto p = *provider_of(R"({"id": "p1", "name": "P"})");
    EXPECT_EQ(to_compact_json(p.to_json()),
              R"({"id":"p1","name":"P","base_url":"","api_key":"","models":[],"tools_base_url":"","tools_key":""})");
}

TEST(ProviderRecords, AFullModelRoundTripsInDeclaredOrder)
{
    const char* full =
        R"({"id":"m","name":"M","supports_thinking":false,"reasoning_effort":"high",)"
        R"("supported_efforts":["low","high"],"effort_format":"openai","tier":"pro","is_default":true,)"
        R"("supports_image":true,"supports_audio":false,"supports_video":false,"enabled":false,"tools":["web"]})";
    auto m = *model_of(full);
    EXPECT_EQ(to_compact_json(m.to_json()), full);
    EXPECT_EQ(*Model::from_json(m.to_json()), m);

    Provider p{"p", "P", "https://x", "k", {m, Model::hinted("gpt-4o", "G")}, "https://t", "tk"};
    EXPECT_EQ(*Provider::from_json(p.to_json()), p);
}

TEST(ProviderRecords, BadRecordsAreRefused)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case models[] = {
        {R"({"id": "m"})", false},
        {R"({"name": "n"})", false},
        {R"({"id": "m", "name": null})", false},
        {R"({"id": "m", "name": "n", "enabled": null})", false},
        {R"({"id": "m", "name": "n", "supports_image": null})", true},
        {R"({"id": "m", "name": "n", "supported_efforts": null})", true},
        {R"({"id": "m", "name": "n", "tools": null})", false},
        {R"({"id": "m", "name": "n", "tools": ["a", 1]})", false},
        {R"({"id": "m", "name": "n", "tools": "a"})", false},
        {R"({"id": "m", "name": "n", "is_default": 1})", false},
        {R"({"id": 3, "name": "n"})", false},
        {R"({"id": "m", "name": "n", "name": "again"})", false},
        {R"(["id"])", false},
    };
    for (const auto& c : models)
        EXPECT_EQ(model_of(c.text).has_value(), c.ok) << c.text;

    const Case providers[] = {
        {R"({"id": "p", "name": "n", "models": [{"id": "m"}]})", false},
        {R"({"id": "p", "name": "n", "models": {}})", false},
        {R"({"id": "p", "name": "n", "api_key": null})", false},
        {R"({"id": "p", "name": "n", "base_url": 5})", false},
        {R"({"id": "p"})", false},
        {R"({"id": "p", "name": "n", "models": [{"id": "m", "name": "x"}], "extra": null})", true},
    };
    for (const auto& c : providers)
        EXPECT_EQ(provider_of(c.text).has_value(), c.ok) << c.text;
}

TEST(ProviderRecords, MaskedFormHidesKeys)
{
    Provider p{"p", "P", "u", "sk-abcdefghijklmnop1234", {}, "", "short"};
    Json j = p.to_masked_json();
    EXPECT_EQ(j["api_key"], "****1234");
    EXPECT_EQ(j["tools_key"], "****");
    EXPECT_EQ(j["has_api_key"], true);
    EXPECT_EQ(j["has_tools_key"], true);
    EXPECT_EQ(j["id"], "p");
    p.api_key.clear();
    EXPECT_EQ(p.to_masked_json()["api_key"], "");
    EXPECT_EQ(p.to_masked_json()["has_api_key"], false);
    EXPECT_EQ(mask_key("ключ-ключ-ключ"), "****ключ");
}

TEST(ProviderRecords, ModalityHints)
{
    struct Case {
        const char* id;
        ModalityHint want;
    };
    const Case cases[] = {
        {"GPT-4O-mini", {true, false, true}},
        {"gpt-4o-realtime-preview", {true, true, true}},
        {"o3-mini", {true, false, false}},
        {"gpt-o3", {false, false, false}},
        {"whisper-1", {false, true, false}},
        {"Qwen2.5-VL-72B", {true, false, true}},
        {"deepseek-vl2", {true, false, false}},
        {"llama-3.1-8b", {false, false, false}},
        {"claude-sonnet", {true, false, false}},
        {"gemini-2.0-flash", {true, false, true}},
        {"tts-speech-hd", {false, true, false}},
        {"\u212AIMI-k2", {true, false, false}},  // Kelvin sign lower-cases to k
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_modality_hint(c.id), c.want) << c.id;

    auto m = Model::hinted("llama-3", "Llama");
    EXPECT_EQ(to_compact_json(m.to_json()),
              R"({"id":"llama-3","name":"Llama","supports_image":false,"supports_audio":false,"supports_video":false,"enabled":true,"tools":[]})");
}
