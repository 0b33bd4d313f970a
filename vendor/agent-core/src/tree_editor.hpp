#pragma once
// TreeEditor: builds a new tree from a base tree by placing and removing
// entries at "/"-separated paths. Sub-trees of the base are read only where
// an edit reaches into them, and only the trees an edit touched are written;
// a folder left without entries disappears from its parent.

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {

class AgentRepo;

class TreeEditor {
public:
    // Starts on `base` (the empty tree for a fresh one).
    static Result<TreeEditor> start(const AgentRepo& repo, const ObjectId& base);

    TreeEditor(TreeEditor&&) noexcept;
    TreeEditor& operator=(TreeEditor&&) noexcept;
    ~TreeEditor();

    // Places the object at `path` with git's mode (0100644, 0100755, 0120000
    // or 0160000), making the folders on the way and replacing whatever
    // stood there. A component that is empty, "." or "..", or ".git" is
    // refused.
    Result<void> upsert(std::string_view path, const ObjectId& id, uint32_t mode);
    // Removes the entry at `path` (a file or a whole folder); a missing path
    // is fine.
    Result<void> remove(std::string_view path);
    // Writes every changed tree; answers the root tree's id.
    Result<ObjectId> write();

    struct Node;

private:
    TreeEditor(const AgentRepo& repo, std::unique_ptr<Node> root);
    Result<Node*> loaded(Node& node);
    Result<ObjectId> write_node(Node& node);

    const AgentRepo* repo_;
    std::unique_ptr<Node> root_;
};

}  // namespace pelunox::agent_core
