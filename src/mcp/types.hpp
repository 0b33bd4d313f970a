#pragma once
// The system's own records of what an MCP server offers and answers (tools,
// resources, prompts, tool results, identity and capabilities), the
// configuration of one server, a server's status line, and the flattening of
// a tool result into the one text an agent reads. Nothing here depends on
// the wire format; the converters live in mcp/convert.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::mcp {

// One configured MCP server (one TOML file of the configuration folder).
// The [oauth] table of a server's file: a client registered with the
// server's authorization server by hand, and the URL of a published client
// metadata document to use as the client id where the server accepts one.
struct McpOAuthSettings {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> token_endpoint_auth_method;
    std::optional<std::string> client_metadata_url;
};

struct McpServerConfig {
    std::string name;
    std::optional<std::string> command;  // the program of a "stdio" server
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the child's environment
    std::optional<std::string> url;          // the endpoint of an HTTP server
    std::string type = "stdio";              // "stdio", "sse" or "http", compared exactly
    McpOAuthSettings oauth;                  // for "http" and "sse" servers that sign in

    static McpServerConfig defaults() { return {}; }
};

struct McpTool {
    std::string name;
    std::optional<std::string> description;
    Json input_schema = Json::object();
};

struct McpPromptArgument {
    std::string name;
    std::optional<std::string> description;
    bool required = false;
};

// {"name", "description" (only when present), "required"}.
Json to_json(const McpPromptArgument& argument);

struct McpPrompt {
    std::string name;
    std::optional<std::string> description;
    std::vector<McpPromptArgument> arguments;
};

struct McpResource {
    std::string uri;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> mime_type;
    std::optional<Json> annotations;
};

// One resource's contents; neither text nor blob for a resource link.
struct ResourceContents {
    std::string uri;
    std::optional<std::string> mime_type;
    std::optional<std::string> text;
    std::optional<std::string> blob;  // base64 exactly as received
};

struct McpContent {
    struct Text {
        std::string text;
    };
    struct Image {
        std::string data;  // base64 exactly as received
        std::string mime_type;
    };
    struct Resource {
        ResourceContents resource;
    };
    std::variant<Text, Image, Resource> value;
};

struct CallToolResult {
    std::vector<McpContent> content;
    bool is_error = false;
};

struct PromptMessageContent {
    struct Text {
        std::string text;
    };
    struct Image {
        std::string data;
        std::string mime_type;
    };
    // The resource in its wire form; null when it could not be written.
    struct Resource {
        Json resource;
    };
    std::variant<Text, Image, Resource> value;
};

struct PromptMessage {
    std::string role;  // "user" or "assistant"
    PromptMessageContent content;
};

struct GetPromptResult {
    std::optional<std::string> description;
    std::vector<PromptMessage> messages;
};

struct ServerInfo {
    std::string name;
    std::string version;
};

struct ToolsCapability {
    bool list_changed = false;
};
struct PromptsCapability {
    bool list_changed = false;
};
struct ResourcesCapability {
    bool subscribe = false;
    bool list_changed = false;
};

struct ServerCapabilities {
    std::optional<Json> logging;
    std::optional<ToolsCapability> tools;
    std::optional<ResourcesCapability> resources;
    std::optional<PromptsCapability> prompts;
};

// The item of a resource-change channel; nothing fills one yet.
struct ResourceChangedEvent {
    std::string server;
    std::string uri;
};

// The state of one configured server as the manager reports it.
struct McpServerStatus {
    struct Connected {
        uint64_t tools = 0;
    };
    struct Connecting {};
    struct Disconnected {
        std::optional<std::string> reason;
    };
    // A server whose connection died, while its connection is tried again.
    struct Reconnecting {
        uint32_t attempt = 1;
    };
    // A server that refused its token, which could not be renewed.
    struct NeedsSignIn {
        std::string reason;
    };
    std::variant<Connected, Connecting, Disconnected, Reconnecting, NeedsSignIn> value;

    // "connected (2 tools)", "connecting…", "disconnected (reason)",
    // "reconnecting (attempt 2)", "needs sign-in (reason)".
    std::string display() const;
};

// The result as one text: items joined by line feeds; images as a 32-byte
// preview of their base64 text, resources as "[Resource: uri]" and their
// text or a binary notice. The error flag is not looked at.
std::string mcp_result_to_string(const CallToolResult& result);

}  // namespace pelunox::mcp
