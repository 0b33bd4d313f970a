#include "fs_inputs/files_channel.hpp"

#include "connectors/types.hpp"
#include "fs_inputs/fs_input_store.hpp"

namespace pelunox::fs_inputs {

Json FilesInput::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["description"] = description;
    j["interface"] = interface;
    return j;
}

std::vector<FilesInput> files_channel_inputs(const std::vector<FsInputEntry>& entries)
{
    std::vector<FilesInput> out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        out.push_back(FilesInput{e.id, e.title.empty() ? e.id : e.title, e.summary(), std::string(kFsInputInterface)});
    return out;
}

connectors::Channel builtin_channel(const std::vector<FsInputEntry>& entries)
{
    connectors::Channel c;
    c.id = std::string(kFilesChannelId);
    c.connector = "builtin";
    c.title = std::string(kFilesChannelTitle);
    c.enabled = true;
    c.builtin = true;
    for (auto& input : files_channel_inputs(entries))
        c.capabilities.inputs.push_back(connectors::Capability{std::move(input.id), std::move(input.title),
                                                               std::move(input.description),
                                                               std::move(input.interface)});
    return c;
}

}  // namespace pelunox::fs_inputs
