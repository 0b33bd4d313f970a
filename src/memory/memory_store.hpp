#pragma once
// The memory files of one folder: each entry is "<sanitised id>.md". Files
// are written whole under a temporary name and renamed (or linked, for new
// entries), so a reader never sees half a memory. Reading a folder lists it
// and reads again only the files that changed since it was last read in
// this process (the parsed entries of the others are kept by file identity,
// size and change time).

#include <filesystem>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "memory/memory_entry.hpp"

namespace pelunox::memory {

struct MemoryStore {
    // Every readable ".md" file of the folder (not of its sub-folders), in
    // listing order; an unlistable folder gives nothing.
    static std::vector<MemoryEntry> load_dir(const std::filesystem::path& dir);
    // load_dir without copying: the entries as kept from the last read.
    static std::vector<std::shared_ptr<const MemoryEntry>> load_dir_shared(const std::filesystem::path& dir);
    // Writes the entry's file, replacing what was there; creates the folder.
    static Result<void> save(const std::filesystem::path& dir, const MemoryEntry& entry);
    // Writes a new entry without replacing any file: when its id is taken, the
    // id gets the first free suffix "-2", "-3", … (the entry's id is changed
    // to the one written).
    static Result<void> save_new(const std::filesystem::path& dir, MemoryEntry& entry);
    // Deletes the entry's file; false on any failure (also when missing).
    static bool remove(const std::filesystem::path& dir, std::string_view id);
};

// dir/<sanitised id>.md
std::filesystem::path memory_file(const std::filesystem::path& dir, std::string_view id);

}  // namespace pelunox::memory
