#include "fs_inputs/files_channel.hpp"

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

}  // namespace pelunox::fs_inputs
