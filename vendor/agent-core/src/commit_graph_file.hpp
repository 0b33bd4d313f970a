#pragma once
// git's commit-graph file: the parents of the commits git had when it wrote
// it, by position, so that a history is read without opening a commit
// object. Either one file (objects/info/commit-graph) or a chain of layers
// (objects/info/commit-graphs/), read as git reads them; a file that is not
// in git's format, or that a shallow or grafted repository would make wrong,
// is left alone, and a commit it does not hold is read as an object.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "agent-core/src/object_id.hpp"

namespace pelunox::agent_core {

class CommitGraphFile {
public:
    // The commit-graph of the repository whose objects are in
    // `objects_dir`; nothing when it has none that can be used.
    static std::optional<CommitGraphFile> open(const std::filesystem::path& objects_dir);

    // The commit's parents in order, when the file holds the commit.
    std::optional<std::vector<ObjectId>> parents(const ObjectId& id) const;

    size_t commits() const;

    struct Mapping;
    struct Layer {
        std::shared_ptr<const Mapping> map;
        const unsigned char* fanout = nullptr;  // 256 big-endian counts
        const unsigned char* ids = nullptr;     // 20 bytes each
        const unsigned char* data = nullptr;    // 36 bytes each
        const unsigned char* edges = nullptr;   // 4 bytes each
        uint32_t count = 0;
        uint32_t edge_count = 0;
        uint32_t below = 0;  // commits in the layers beneath
    };

private:
    explicit CommitGraphFile(std::vector<Layer> layers) : layers_(std::move(layers)) {}
    // The commit at a position counted across the layers.
    std::optional<ObjectId> id_at(uint32_t position) const;

    std::vector<Layer> layers_;  // the base first
};

}  // namespace pelunox::agent_core
