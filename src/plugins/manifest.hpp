#pragma once
// What a plugin folder declares: the manifest "plugin.json" (with the
// product's block "pelunox"), its agent tools ("tools.json") and workflow
// node kinds ("nodes.json"), and where the manifest is searched. Every reader
// is strict: a duplicated key, an aliased key given in both spellings, a
// value of the wrong type, invalid UTF-8 or text after the document make the
// whole file read as nothing (the node list also has a reader that keeps
// the entries that read and names the ones that do not).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::plugins {

namespace fs = std::filesystem;

struct PelunoxRuntime {
    std::string type;  // "none", "quickjs", "node", "python", "binary" or as written
    std::string entry;
};

struct PluginUiDecl {
    std::string route;
    std::string label_key;
    std::string label;
    std::string icon;
    std::string after;
    std::string page;
};

// {"route", "label_key", "label", "icon", "after", "page"} in this order.
Json ui_to_json(const PluginUiDecl& ui);

struct PluginManifest {
    std::string name;
    std::string title;
    std::string version;
    std::string description;
    std::string icon;
    PelunoxRuntime runtime;
    std::string api_alias;
    fs::path dir;
    std::optional<PluginUiDecl> ui;
};

struct PluginToolDef {
    std::string name;
    std::string description;
    Json parameters;
    bool sensitive = false;
};

struct PluginNodeDef {
    std::string kind;
    std::string title;
    std::string category;
    std::string icon;
    Json fields;
    Json defaults;
    std::vector<std::string> routes;
};

// The folders that may hold "plugin.json", in the order they are tried.
inline constexpr const char* kManifestFolders[] = {".claude-plugin", ".zcode-plugin", ".codex-plugin"};

// The manifest directly under the folder's three manifest folders.
std::optional<fs::path> manifest_in(const fs::path& folder);

// The folder's manifest, else the first one found one sub-folder down.
std::optional<fs::path> find_plugin_manifest(const fs::path& folder);

// The manifest with an empty `dir`, or nothing (unreadable, malformed, or a
// blank name).
std::optional<PluginManifest> read_plugin_manifest(const fs::path& path);
// The same from the file's text (for readers of other sources).
std::optional<PluginManifest> parse_plugin_manifest(std::string_view text);

// "tools.json" / "nodes.json": the whole list, or nothing when any entry fails.
std::optional<std::vector<PluginToolDef>> parse_tool_defs(std::string_view text);
std::optional<std::vector<PluginNodeDef>> parse_node_defs(std::string_view text);
// The tools of a plugin folder; empty when the file is missing or bad.
std::vector<PluginToolDef> read_tool_defs(const fs::path& plugin_dir);

// "nodes.json" read entry by entry: an entry that does not read is left out
// and described in `problems` ("entry 2 (kind \"x\"): \"routes\" is
// missing ..."), so one bad node kind does not take the plugin's others with it. A
// file that is no JSON list gives no nodes and one problem.
struct NodeDefList {
    std::vector<PluginNodeDef> nodes;
    std::vector<std::string> problems;
};
NodeDefList parse_node_list(std::string_view text);
// The node list of a plugin folder; a missing file is an empty list without problems.
NodeDefList read_node_list(const fs::path& plugin_dir);

}  // namespace pelunox::plugins
