/*
 * Turns the JSON a server sends into the client's records without reporting errors: a missing
 * member or one of the wrong type mostly becomes an empty text, an unset field, false or null. The
 * small readers at the top make that choice, and the convert functions are built on them. Embedded
 * resources take two forms: tool results get a ResourceContents record, while prompt messages keep
 * JSON in wire form.
 */
#include "mcp/convert.hpp"

#include <fmt/format.h>

namespace pelunox::mcp {

namespace {

std::optional<std::string> opt_text(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string text_or_empty(const Json& object, std::string_view key)
{
    return opt_text(object, key).value_or(std::string());
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool flag(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// JSON null counts as absent. The pointer refers into object and is good only while object lives
// unchanged.
const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The protocol's annotations record: audience, priority, lastModified.
std::optional<Json> annotations_json(const Json& annotations)
{
    // {"audience": null, "priority": 0.5, "x": 1} becomes {"priority": 0.5}; an object without
    // known keys gives {}, not nothing.
    if (!annotations.is_object())
        return std::nullopt;
    Json out = Json::object();
    for (const char* key : {"audience", "priority", "lastModified"})
        if (const Json* v = member(annotations, key))
            out[key] = *v;
    return out;
}

// Embedded contents in their wire form: uri, mimeType, text or blob, _meta.
Json contents_json(const Json& contents)
{
    if (!contents.is_object())
        return nullptr;
    Json out = Json::object();
    out["uri"] = text_or_empty(contents, "uri");
    if (auto mime = opt_text(contents, "mimeType"))
        out["mimeType"] = *mime;
    // Text wins when both are present, so the result holds at most one of the two.
    if (auto text = opt_text(contents, "text"))
        out["text"] = *text;
    else if (auto blob = opt_text(contents, "blob"))
        out["blob"] = *blob;
    if (const Json* meta = member(contents, "_meta"))
        out["_meta"] = *meta;
    return out;
}

// A linked resource in its wire form, without the block's "type".
Json resource_link_json(const Json& link)
{
    Json out = Json::object();
    out["uri"] = text_or_empty(link, "uri");
    out["name"] = text_or_empty(link, "name");
    for (const char* key : {"title", "description", "mimeType", "size", "icons", "_meta"})
        if (const Json* v = member(link, key))
            out[key] = *v;
    // Annotations that are present but not an object make the whole link null; absent or null ones
    // are simply left out.
    if (const Json* a = member(link, "annotations")) {
        auto written = annotations_json(*a);
        if (!written)
            return nullptr;
        out["annotations"] = std::move(*written);
    }
    return out;
}

}  // namespace

std::string audio_notice(const Json& block)
{
    return fmt::format("[Audio: {} | base64 bytes omitted]", text_or_empty(block, "mimeType"));
}

McpTool convert_tool(const Json& tool)
{
    McpTool out;
    out.name = text_or_empty(tool, "name");
    out.description = opt_text(tool, "description");
    // Without a schema the record keeps its default one.
    if (const Json* schema = member(tool, "inputSchema"))
        out.input_schema = *schema;
    return out;
}

McpPrompt convert_prompt(const Json& prompt)
{
    McpPrompt out;
    out.name = text_or_empty(prompt, "name");
    out.description = opt_text(prompt, "description");
    // Arguments that are not an array give an empty list; an entry that is not an object still
    // gives one argument, with an empty name and required false.
    if (const Json* args = member(prompt, "arguments"); args && args->is_array())
        for (const auto& a : *args)
            out.arguments.push_back({text_or_empty(a, "name"), opt_text(a, "description"), flag(a, "required")});
    return out;
}

McpResource convert_resource(const Json& resource)
{
    McpResource out;
    out.uri = text_or_empty(resource, "uri");
    out.name = text_or_empty(resource, "name");
    out.description = opt_text(resource, "description");
    out.mime_type = opt_text(resource, "mimeType");
    // Unlike in a linked resource, malformed annotations here only leave the field unset.
    if (const Json* a = member(resource, "annotations"))
        out.annotations = annotations_json(*a);
    return out;
}

ResourceContents convert_resource_contents(const Json& contents)
{
    ResourceContents out;
    out.uri = text_or_empty(contents, "uri");
    out.mime_type = opt_text(contents, "mimeType");
    out.text = opt_text(contents, "text");
    // An empty text counts as text, so blob is read only when text is missing or not a string.
    if (!out.text)
        out.blob = opt_text(contents, "blob");
    return out;
}

McpContent convert_content(const Json& block)
{
    std::string type = text_or_empty(block, "type");
    if (type == "text")
        return {McpContent::Text{text_or_empty(block, "text")}};
    if (type == "image")
        return {McpContent::Image{text_or_empty(block, "data"), text_or_empty(block, "mimeType")}};
    if (type == "audio")
        return {McpContent::Text{audio_notice(block)}};
    if (type == "resource") {
        const Json* contents = member(block, "resource");
        // A block without contents still gives a resource, with an empty uri.
        return {McpContent::Resource{convert_resource_contents(contents ? *contents : Json::object())}};
    }
    // A link carries no contents: text and blob stay unset, and its name and description are not
    // kept.
    if (type == "resource_link")
        return {McpContent::Resource{{text_or_empty(block, "uri"), opt_text(block, "mimeType"), {}, {}}}};
    // A kind this client does not know: keep it readable rather than lose it.
    return {McpContent::Text{to_compact_json(block)}};
}

// An unknown kind is read for a text member and otherwise gives an empty text, where
// convert_content would keep the whole block.
PromptMessage convert_prompt_message(const Json& message)
{
    PromptMessage out;
    // Every role but "assistant" counts as user, a missing one too.
    out.role = text_or_empty(message, "role") == "assistant" ? "assistant" : "user";
    const Json* content = member(message, "content");
    // The conditional yields a temporary, which the reference keeps alive to the end of the
    // function.
    const Json& block = content ? *content : Json::object();
    std::string type = text_or_empty(block, "type");
    if (type == "image")
        out.content.value = PromptMessageContent::Image{text_or_empty(block, "data"), text_or_empty(block, "mimeType")};
    else if (type == "audio")
        out.content.value = PromptMessageContent::Text{audio_notice(block)};
    else if (type == "resource") {
        const Json* contents = member(block, "resource");
        out.content.value = PromptMessageContent::Resource{contents ? contents_json(*contents) : Json(nullptr)};
    } else if (type == "resource_link")
        out.content.value = PromptMessageContent::Resource{resource_link_json(block)};
    else
        out.content.value = PromptMessageContent::Text{text_or_empty(block, "text")};
    return out;
}

// Presence and flags are separate: "tools": {} records the capability with listChanged false,
// while a missing or null member leaves it at its default.
ServerCapabilities convert_server_capabilities(const Json& capabilities)
{
    ServerCapabilities out;
    if (const Json* logging = member(capabilities, "logging"))
        out.logging = *logging;
    if (const Json* tools = member(capabilities, "tools"))
        out.tools = ToolsCapability{flag(*tools, "listChanged")};
    if (const Json* resources = member(capabilities, "resources"))
        out.resources = ResourcesCapability{flag(*resources, "subscribe"), flag(*resources, "listChanged")};
    if (const Json* prompts = member(capabilities, "prompts"))
        out.prompts = PromptsCapability{flag(*prompts, "listChanged")};
    return out;
}

ServerInfo convert_server_info(const Json& info)
{
    return {text_or_empty(info, "name"), text_or_empty(info, "version")};
}

}  // namespace pelunox::mcp
