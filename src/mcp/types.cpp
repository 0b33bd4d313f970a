/*
 * Turns MCP values into JSON or display text. Each variant is rendered by a local visitor with one
 * overload per alternative, so a new alternative without an overload fails to compile. Tool
 * results are flattened item by item into one string, in which images and binary resources leave
 * just a short placeholder.
 */
#include "mcp/types.hpp"

#include <fmt/format.h>

namespace pelunox::mcp {

Json to_json(const McpPromptArgument& argument)
{
    Json out = Json::object();
    out["name"] = argument.name;
    if (argument.description)
        out["description"] = *argument.description;
    // Written even when false, whereas a missing description leaves its key out.
    out["required"] = argument.required;
    return out;
}

std::string McpServerStatus::display() const
{
    struct Visit {
        std::string operator()(const Connected& c) const
        {
            return fmt::format("connected ({} tool{})", c.tools, c.tools == 1 ? "" : "s");
        }
        std::string operator()(const Connecting&) const { return "connecting\u2026"; }
        std::string operator()(const Reconnecting& r) const
        {
            return fmt::format("reconnecting (attempt {})", r.attempt);
        }
        std::string operator()(const NeedsSignIn& n) const { return fmt::format("needs sign-in ({})", n.reason); }
        std::string operator()(const Disconnected& d) const
        {
            return d.reason ? fmt::format("disconnected ({})", *d.reason) : std::string("disconnected");
        }
    };
    return std::visit(Visit{}, value);
}

namespace {

constexpr size_t kImagePreviewBytes = 32;

std::string content_text(const McpContent& item)
{
    struct Visit {
        std::string operator()(const McpContent::Text& t) const { return t.text; }
        std::string operator()(const McpContent::Image& i) const
        {
            // The limit counts base64 characters, not decoded bytes: 40 characters show the first
            // 32 and an ellipsis, exactly 32 show no ellipsis.
            bool longer = i.data.size() > kImagePreviewBytes;
            return fmt::format("[Image: {} | base64 preview: {}{}]", i.mime_type,
                               i.data.substr(0, kImagePreviewBytes), longer ? "\u2026" : "");
        }
        std::string operator()(const McpContent::Resource& r) const
        {
            const auto& res = r.resource;
            std::string out = fmt::format("[Resource: {}]", res.uri);
            // Text wins when both are set; a blob yields its type but not its data, and with
            // neither the URI line stands alone.
            if (res.text)
                out += "\n" + *res.text;
            else if (res.blob)
                out += fmt::format("\n[Binary resource: {}]", res.mime_type.value_or("application/octet-stream"));
            return out;
        }
    };
    return std::visit(Visit{}, item.value);
}

}  // namespace

std::string mcp_result_to_string(const CallToolResult& result)
{
    std::string out;
    for (size_t i = 0; i < result.content.size(); ++i) {
        // The newline goes between items, even empty ones; no content gives an empty string.
        if (i > 0)
            out += '\n';
        out += content_text(result.content[i]);
    }
    return out;
}

}  // namespace pelunox::mcp
