// The records of tool results and prompts, their text forms, and the
// converters from what servers send.
#include <gtest/gtest.h>

#include "mcp/convert.hpp"
#include "mcp/types.hpp"

namespace pelunox::mcp {
namespace {

// These helpers build one item each for the table below. The image payload is a run of 'A's of
// exactly the given length, because the preview rows depend on its length and not on what it
// decodes to.
McpContent text_item(std::string t) { return {McpContent::Text{std::move(t)}}; }
McpContent image_item(size_t bytes) { return {McpContent::Image{std::string(bytes, 'A'), "image/png"}}; }
McpContent resource_item(ResourceContents r) { return {McpContent::Resource{std::move(r)}}; }

// Each row flattens a list of items into one string. Items are joined by a single newline with
// none at the end, and an empty list gives an empty string.
TEST(McpResultText, FlattensEachKindOfItem)
{
    // One character, U+2026, not three full stops. It marks a preview that was cut: 32 characters
    // of base64 are shown whole and without it, while 33 are cut to 32 and followed by it.
    const std::string ell = "\u2026";
    struct Case {
        const char* what;
        // Resources in the rows are filled by position: uri, MIME type, text, blob, with {}
        // leaving a value unset. A blob prints its type, or application/octet-stream if it has
        // none, and not its data. With neither text nor blob, just the heading line remains, even
        // when a MIME type is set.
        std::vector<McpContent> items;
        std::string expected;
    } cases[] = {
        {"no items", {}, ""},
        {"two texts", {text_item("a"), text_item("b")}, "a\nb"},
        {"32-byte image", {image_item(32)}, "[Image: image/png | base64 preview: " + std::string(32, 'A') + "]"},
        {"33-byte image", {image_item(33)}, "[Image: image/png | base64 preview: " + std::string(32, 'A') + ell + "]"},
        {"text resource", {resource_item({"file:///x", "text/plain", "hello", {}})}, "[Resource: file:///x]\nhello"},
        {"blob without type", {resource_item({"u", {}, {}, "AAAA"})}, "[Resource: u]\n[Binary resource: application/octet-stream]"},
        {"blob with type", {resource_item({"u", "image/gif", {}, "AAAA"})}, "[Resource: u]\n[Binary resource: image/gif]"},
        {"resource link", {resource_item({"u", "text/plain", {}, {}})}, "[Resource: u]"},
        {"mixed",
         {text_item("t"), image_item(4), resource_item({"r", {}, "body", {}})},
         "t\n[Image: image/png | base64 preview: AAAA]\n[Resource: r]\nbody"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mcp_result_to_string({c.items, false}), c.expected) << c.what;
    // The rows above pass false as the second member. With true the text is the same, with no
    // prefix, so a caller that must tell the two apart has to look at the flag and not at the
    // string.
    EXPECT_EQ(mcp_result_to_string({{text_item("boom")}, true}), "boom");
}

TEST(McpServerStatusText, ShowsCountsAndReasons)
{
    EXPECT_EQ(McpServerStatus{McpServerStatus::Connected{0}}.display(), "connected (0 tools)");
    // The singular is for exactly 1; 0 takes the plural, like 2.
    EXPECT_EQ(McpServerStatus{McpServerStatus::Connected{1}}.display(), "connected (1 tool)");
    EXPECT_EQ(McpServerStatus{McpServerStatus::Connected{2}}.display(), "connected (2 tools)");
    EXPECT_EQ(McpServerStatus{McpServerStatus::Connecting{}}.display(), "connecting\u2026");
    EXPECT_EQ(McpServerStatus{McpServerStatus::Disconnected{}}.display(), "disconnected");
    EXPECT_EQ(McpServerStatus{McpServerStatus::Disconnected{"not configured"}}.display(),
              "disconnected (not configured)");
    // Whether a reason is set decides on the parentheses, not whether it has any text: an unset
    // one gives "disconnected", an empty one "disconnected ()".
    EXPECT_EQ(McpServerStatus{McpServerStatus::Disconnected{""}}.display(), "disconnected ()");
}

TEST(McpPromptArgumentJson, KeepsMemberOrderAndWritesRequired)
{
    // Compared as serialised text, so that a change in the order of the members fails as well as a
    // change in their values.
    EXPECT_EQ(to_compact_json(to_json(McpPromptArgument{"city", "Where", true})),
              R"({"name":"city","description":"Where","required":true})");
    // The two members differ when they have nothing to say: an unset description loses its key,
    // but required is written even when false.
    EXPECT_EQ(to_compact_json(to_json(McpPromptArgument{"city", {}, false})), R"({"name":"city","required":false})");
}

TEST(McpConvert, ToolsDropWhatTheSystemDoesNotUse)
{
    // The schema's keys are out of alphabetical order on purpose. If they were sorted on the way
    // through, "a" would come first and the text comparison below would fail.
    auto bare = convert_tool(Json::parse(R"({"name":"t","inputSchema":{"type":"object","z":1,"a":2}})"));
    EXPECT_EQ(bare.name, "t");
    EXPECT_FALSE(bare.description.has_value());
    EXPECT_EQ(to_compact_json(bare.input_schema), R"({"type":"object","z":1,"a":2})");

    auto rich = convert_tool(Json::parse(
        R"({"name":"t","title":"T","inputSchema":{"type":"object","z":1,"a":2},"outputSchema":{"type":"object"},
            "annotations":{"readOnlyHint":true},"icons":[{"src":"x"}],"_meta":{"k":1}})"));
    EXPECT_EQ(rich.name, bare.name);
    // The bare tool has no description, so this also shows that the rich tool's title is not used
    // in place of the missing one.
    EXPECT_EQ(rich.description, bare.description);
    EXPECT_EQ(rich.input_schema, bare.input_schema);
}

TEST(McpConvert, PromptsAndResources)
{
    auto prompt = convert_prompt(Json::parse(R"({"name":"p"})"));
    // A prompt without an "arguments" key converts to an empty list.
    EXPECT_TRUE(prompt.arguments.empty());
    prompt = convert_prompt(Json::parse(R"({"name":"p","arguments":[{"name":"a","title":"A"},{"name":"b","required":true,"description":"d"}]})"));
    ASSERT_EQ(prompt.arguments.size(), 2u);
    // Argument "a" gives neither "required" nor "description": the first reads as false, the
    // second stays unset although a title is there.
    EXPECT_FALSE(prompt.arguments[0].required);
    EXPECT_FALSE(prompt.arguments[0].description.has_value());
    EXPECT_TRUE(prompt.arguments[1].required);
    EXPECT_EQ(prompt.arguments[1].description, "d");

    auto resource = convert_resource(Json::parse(
        R"({"uri":"u","name":"n","size":5,"annotations":{"priority":0.5}})"));
    EXPECT_EQ(resource.uri, "u");
    EXPECT_FALSE(resource.mime_type.has_value());
    // Resources keep their annotations, as plain JSON, and a resource sent without any has them
    // unset rather than as an empty object.
    ASSERT_TRUE(resource.annotations.has_value());
    EXPECT_EQ(to_compact_json(*resource.annotations), R"({"priority":0.5})");
    EXPECT_FALSE(convert_resource(Json::parse(R"({"uri":"u","name":"n"})")).annotations.has_value());
}

TEST(McpConvert, ContentBlocks)
{
    auto audio = convert_content(Json::parse(R"({"type":"audio","data":"UklGRg==","mimeType":"audio/wav"})"));
    // Audio becomes a text item that names the type and leaves the data out. std::get throws if
    // the variant holds another alternative, so each such line also checks which kind the block
    // became.
    EXPECT_EQ(std::get<McpContent::Text>(audio.value).text, "[Audio: audio/wav | base64 bytes omitted]");

    auto link = convert_content(Json::parse(
        R"({"type":"resource_link","uri":"file:///a","name":"a","mimeType":"text/plain","size":3})"));
    // A link becomes a Resource with neither text nor blob, the same shape that flattens to a lone
    // heading line. The reference points into link, which has to outlive it.
    auto& linked = std::get<McpContent::Resource>(link.value).resource;
    EXPECT_EQ(linked.uri, "file:///a");
    EXPECT_EQ(linked.mime_type, "text/plain");
    EXPECT_FALSE(linked.text || linked.blob);

    auto blob = convert_content(Json::parse(
        R"({"type":"resource","resource":{"uri":"b","blob":"AAEC","_meta":{}},"annotations":{}})"));
    auto& embedded = std::get<McpContent::Resource>(blob.value).resource;
    // The blob is still the base64 text that was sent; nothing decodes it here.
    EXPECT_EQ(embedded.blob, "AAEC");
    EXPECT_FALSE(embedded.text.has_value());

    auto image = convert_content(Json::parse(R"({"type":"image","data":"iVBO","mimeType":"image/png"})"));
    EXPECT_EQ(std::get<McpContent::Image>(image.value).data, "iVBO");
}

TEST(McpConvert, PromptMessages)
{
    auto assistant = convert_prompt_message(Json::parse(R"({"role":"assistant","content":{"type":"text","text":"hi"}})"));
    EXPECT_EQ(assistant.role, "assistant");
    EXPECT_EQ(std::get<PromptMessageContent::Text>(assistant.content.value).text, "hi");
    EXPECT_EQ(convert_prompt_message(Json::parse(R"({"role":"user","content":{"type":"text","text":""}})")).role, "user");

    auto link = convert_prompt_message(Json::parse(
        R"({"role":"user","content":{"type":"resource_link","name":"n","uri":"u","mimeType":"text/plain","annotations":{"priority":1}}})"));
    // In prompt messages a resource stays JSON, unlike the record inside McpContent. The converter
    // sets the order of the members: name came before uri in the input, yet uri is written first.
    // The block's own "type" is left out.
    EXPECT_EQ(to_compact_json(std::get<PromptMessageContent::Resource>(link.content.value).resource),
              R"({"uri":"u","name":"n","mimeType":"text/plain","annotations":{"priority":1}})");

    auto embedded = convert_prompt_message(Json::parse(
        R"({"role":"user","content":{"type":"resource","resource":{"uri":"u","text":"t","mimeType":"text/plain"},"_meta":{"x":1}}})"));
    EXPECT_EQ(to_compact_json(std::get<PromptMessageContent::Resource>(embedded.content.value).resource),
              R"({"uri":"u","mimeType":"text/plain","text":"t"})");

    auto audio = convert_prompt_message(Json::parse(R"({"role":"user","content":{"type":"audio","data":"x","mimeType":"audio/ogg"}})"));
    EXPECT_EQ(std::get<PromptMessageContent::Text>(audio.content.value).text, "[Audio: audio/ogg | base64 bytes omitted]");
}

TEST(McpConvert, Capabilities)
{
    auto caps = convert_server_capabilities(
        Json::parse(R"({"tools":{},"resources":{"subscribe":true},"completions":{},"logging":{"a":1}})"));
    ASSERT_TRUE(caps.tools.has_value());
    // An empty object still announces the capability: tools is present, with its flag false. A
    // missing key, like prompts, leaves the member unset.
    EXPECT_FALSE(caps.tools->list_changed);
    ASSERT_TRUE(caps.resources.has_value());
    EXPECT_TRUE(caps.resources->subscribe);
    EXPECT_FALSE(caps.resources->list_changed);
    EXPECT_FALSE(caps.prompts.has_value());
    // Logging has no flags of its own and keeps whatever JSON the server sent.
    EXPECT_EQ(caps.logging, Json::parse(R"({"a":1})"));
    auto none = convert_server_capabilities(Json::object());
    EXPECT_FALSE(none.tools || none.resources || none.prompts || none.logging);
}

}  // namespace
}  // namespace pelunox::mcp
