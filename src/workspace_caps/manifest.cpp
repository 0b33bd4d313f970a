/*
 * Builds the JSON manifest of a workspace channel from constant tables and converts between
 * workspace ids and channel ids. capabilities looks the workspace up once, turns each row of
 * kInputs into an object and hands each row of kInterfaces to interface_json, which collects the
 * matching rows of kArgs. The tables only describe the interfaces; the work is done in
 * operations.cpp, so a new interface needs a row here and a branch in operation_named there.
 */
#include "workspace_caps/manifest.hpp"

#include <array>

#include "stores/workspace_store.hpp"

namespace pelunox::workspace_caps {

namespace {

struct Entry {
    std::string_view id;
    std::string_view title;
    std::string_view description;
};

// One argument of one interface. `interface` has to equal the id of a row in kInterfaces exactly,
// since interface_json joins the two tables by that text; a row with another value would appear in
// no manifest.
struct Arg {
    std::string_view interface;
    std::string_view name;
    std::string_view title;
    std::string_view description;
    bool required;
};

constexpr std::array<Entry, 3> kInputs{{
    {"interval", "Interval trigger", "Fires on a fixed interval (seconds)."},
    {"new_file", "New file in folder", "Fires when a new file appears in a folder."},
    {"file_update", "Specific file updated", "Fires when a specific file changes."},
}};

constexpr std::array<Entry, 6> kInterfaces{{
    {"read_file", "Read file", "Read a file from the workspace."},
    {"list_folder", "List folder", "List the contents of a workspace folder."},
    {"search_folder", "Search folder", "Find files by name inside the workspace."},
    {"write_file", "Write file", "Create/overwrite a file in the workspace."},
    {"update_file", "Update file", "Edit an existing file in the workspace."},
    {"delete_file", "Delete file", "Remove a file from the workspace."},
}};

constexpr std::string_view kPathDescription = "File path relative to the workspace.";

// Rows of one interface keep their order in its `args`, so write_file lists path, then content.
// The path of list_folder is optional because call_interface takes the workspace folder itself
// when the path is empty.
constexpr std::array<Arg, 9> kArgs{{
    {"read_file", "path", "Path", kPathDescription, true},
    {"list_folder", "path", "Path", "Folder path (defaults to workspace root).", false},
    {"search_folder", "query", "Query", "Filename fragment to match.", true},
    {"write_file", "path", "Path", kPathDescription, true},
    {"write_file", "content", "Content", "Text to write.", true},
    {"update_file", "path", "Path", kPathDescription, true},
    {"update_file", "old_string", "Old string", "Text to replace.", true},
    {"update_file", "new_string", "New string", "Replacement text.", true},
    {"delete_file", "path", "Path", kPathDescription, true},
}};

Json interface_json(const Entry& e)
{
    // Made an array up front, so that an interface without rows in kArgs would give [] and not
    // null.
    Json args = Json::array();
    for (const auto& a : kArgs) {
        if (a.interface != e.id)
            continue;
        Json arg = Json::object();
        arg["name"] = a.name;
        arg["title"] = a.title;
        arg["type"] = "string";
        arg["description"] = a.description;
        arg["required"] = a.required;
        args.push_back(std::move(arg));
    }
    Json out = Json::object();
    out["name"] = e.id;
    out["title"] = e.title;
    out["description"] = e.description;
    out["args"] = std::move(args);
    return out;
}

}  // namespace

std::string workspace_channel_id(std::string_view workspace_id)
{
    return std::string(kChannelPrefix) + std::string(workspace_id);
}

// "workspace:ab" gives "ab". The result is a view into `channel_id`, so it must not be kept longer
// than the characters the caller passed in.
std::optional<std::string_view> workspace_id_of_channel(std::string_view channel_id)
{
    if (!channel_id.starts_with(kChannelPrefix))
        return std::nullopt;
    return channel_id.substr(kChannelPrefix.size());
}

Json capabilities(Locked<stores::WorkspaceStore>& workspaces, std::string_view workspace_id)
{
    std::optional<stores::Workspace> workspace = workspaces.lock()->get_workspace(workspace_id);

    Json inputs = Json::array();
    for (const auto& e : kInputs) {
        Json input = Json::object();
        input["id"] = e.id;
        input["title"] = e.title;
        input["description"] = e.description;
        inputs.push_back(std::move(input));
    }
    Json interfaces = Json::array();
    for (const auto& e : kInterfaces)
        interfaces.push_back(interface_json(e));
    Json caps = Json::object();
    caps["inputs"] = std::move(inputs);
    caps["interfaces"] = std::move(interfaces);
    // A workspace channel offers no outputs; the key is still present, as an empty array.
    caps["outputs"] = Json::array();

    Json out = Json::object();
    out["id"] = workspace_channel_id(workspace_id);
    out["title"] = workspace ? workspace->name : std::string(workspace_id);
    out["workspace"] = workspace_id;
    out["path"] = workspace ? workspace->path : std::string();
    out["kind"] = "workspace";
    out["capabilities"] = std::move(caps);
    return out;
}

}  // namespace pelunox::workspace_caps
