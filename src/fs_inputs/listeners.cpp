#include "fs_inputs/listeners.hpp"

#include <array>

namespace pelunox::fs_inputs {

namespace {

constexpr std::array<std::string_view, 3> kInputKeys = {"fs_input", "input", "entry"};
constexpr std::array<std::string_view, 4> kListenKeys = {"fs_input", "input", "entry", "channel"};

bool has_key(const Json& extra, std::string_view key)
{
    return extra.is_object() && extra.contains(key);
}

bool listens_by_kind(const models::Node& node)
{
    if (node.kind == "start.fs_input" || node.kind == "start.channel")
        return true;
    if (node.kind != "start.folder" && node.kind != "start.file_update")
        return false;
    for (auto key : kInputKeys)
        if (has_key(node.extra, key))
            return true;
    return false;
}

std::string listened_name(const Json& extra)
{
    for (auto key : kListenKeys) {
        if (!has_key(extra, key))
            continue;
        const Json& value = extra.at(key);
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    return {};
}

}  // namespace

bool node_listens(const models::Node& node, std::string_view watcher_id)
{
    return listens_by_kind(node) && listened_name(node.extra) == watcher_id;
}

std::vector<ListeningWorkflow> listening_workflows(
    const std::vector<std::pair<std::string, models::PublishedWorkflow>>& published, std::string_view workspace,
    std::string_view watcher_id)
{
    std::vector<ListeningWorkflow> user;
    std::vector<ListeningWorkflow> system;
    for (const auto& [owner, version] : published) {
        if (!workspace.empty() && workspace != owner)
            continue;
        const auto& wf = version.doc;
        for (const auto& node : wf.nodes) {
            if (!node_listens(node, watcher_id))
                continue;
            (wf.meta.system ? system : user).push_back(ListeningWorkflow{owner, wf.id});
            break;
        }
    }
    return user.empty() ? system : user;
}

}  // namespace pelunox::fs_inputs
