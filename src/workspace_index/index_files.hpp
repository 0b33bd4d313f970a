#pragma once
// The two files of an index folder: "manifest.json" (relative path -> size,
// modification time and chunk count, compact JSON) and "chunks.dat" (the
// magic "PCNM", a little-endian 32-bit record count, then per chunk its path,
// ordinal, line, token count and text). Readers refuse a damaged file as a
// whole and never trust its counts for allocation. Writers replace each file
// through a temporary file and a rename, chunks first, so a crash leaves a
// manifest that is never newer than the chunks beside it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kChunksFile = "chunks.dat";

Result<FileMetas> parse_manifest(std::string_view text);
std::string serialize_manifest(const FileMetas& metas);

Result<std::vector<Chunk>> parse_chunks(std::string_view bytes);
std::string serialize_chunks(const std::vector<Chunk>& chunks);

Result<FileMetas> read_manifest(const std::filesystem::path& file);
Result<std::vector<Chunk>> read_chunks(const std::filesystem::path& file);

// Writes both files of the folder (created when missing). Failures are
// returned; callers of a refresh ignore them.
Result<void> write_index_folder(const std::filesystem::path& folder, const FileMetas& metas,
                                const std::vector<Chunk>& chunks);

// Keeps only the files whose chunk count agrees with the chunks that name
// them, and the chunks of those files: a file left out is read again by the
// next refresh. Returns how many files were dropped.
size_t drop_inconsistent_files(FileMetas& metas, std::vector<Chunk>& chunks);

}  // namespace pelunox::workspace_index
