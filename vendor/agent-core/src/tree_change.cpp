/*
 * Reduces stored modes to canonical kinds, then names the change between two kinds, so permission
 * differences lost in the first step yield no flag.
 */
#include "agent-core/src/tree_change.hpp"

namespace pelunox::agent_core::types {

EntryKind entry_kind(uint32_t stored_mode)
{
    switch (stored_mode & 0170000) {
    case 0040000:
    case 0140000:
        return EntryKind::Tree;
    case 0120000:
        return EntryKind::Link;
    case 0100000:
        // Only the owner's execute bit decides: 0100664 becomes Blob, 0100744 becomes
        // BlobExecutable.
        return (stored_mode & 0100) ? EntryKind::BlobExecutable : EntryKind::Blob;
    default:
        // Not just 0160000: unrecognised type bits, even a mode of 0, end here too.
        return EntryKind::Commit;
    }
}

std::optional<ModeFlags> mode_flags(EntryKind old_kind, EntryKind new_kind)
{
    auto is_file = [](EntryKind k) { return k == EntryKind::Blob || k == EntryKind::BlobExecutable; };
    if (old_kind == new_kind)
        return std::nullopt;
    if (old_kind == EntryKind::Blob && new_kind == EntryKind::BlobExecutable)
        return ModeFlags::ExecutableSet;
    if (old_kind == EntryKind::BlobExecutable && new_kind == EntryKind::Blob)
        return ModeFlags::ExecutableCleared;
    if (is_file(old_kind) && new_kind == EntryKind::Link)
        return ModeFlags::FileBecameLink;
    if (old_kind == EntryKind::Link && is_file(new_kind))
        return ModeFlags::LinkBecameFile;
    // What remains has a Tree or Commit on at least one side.
    return ModeFlags::KindChanged;
}

}  // namespace pelunox::agent_core::types
