#pragma once
// One changed path between two trees as the engine reports it: the kind of
// entry on each side (git's canonical modes), the mode change between them,
// and whether the path was added, deleted, modified or renamed.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pelunox::agent_core::types {

// The kind of a tree entry, written as git's canonical mode.
enum class EntryKind : uint32_t {
    Tree = 0040000,
    Blob = 0100644,
    BlobExecutable = 0100755,
    Link = 0120000,
    Commit = 0160000,  // a submodule
};

// The kind a stored mode denotes, decided by its type bits.
EntryKind entry_kind(uint32_t stored_mode);

struct ChangeState {
    std::string id;  // hex
    EntryKind kind = EntryKind::Blob;

    friend bool operator==(const ChangeState&, const ChangeState&) = default;
};

enum class ModeFlags { ExecutableSet, ExecutableCleared, FileBecameLink, LinkBecameFile, KindChanged };

// The flag for a path whose kind went from `old_kind` to `new_kind`; none
// when the kinds are equal.
std::optional<ModeFlags> mode_flags(EntryKind old_kind, EntryKind new_kind);

struct Addition {
    ChangeState new_state;
    friend bool operator==(const Addition&, const Addition&) = default;
};
struct Deletion {
    ChangeState old_state;
    friend bool operator==(const Deletion&, const Deletion&) = default;
};
struct Modification {
    ChangeState old_state;
    ChangeState new_state;
    std::optional<ModeFlags> flags;
    friend bool operator==(const Modification&, const Modification&) = default;
};
struct Rename {
    std::string old_path;  // bytes
    ChangeState old_state;
    ChangeState new_state;
    std::optional<ModeFlags> flags;
    friend bool operator==(const Rename&, const Rename&) = default;
};

using TreeStatus = std::variant<Addition, Deletion, Modification, Rename>;

struct TreeChange {
    std::string path;  // bytes, components joined by "/"
    TreeStatus status;
    friend bool operator==(const TreeChange&, const TreeChange&) = default;
};

}  // namespace pelunox::agent_core::types
