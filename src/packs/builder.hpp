#pragma once
// Building a pack in memory: `PackBuilder` takes files up to 512 KiB each
// and 16 MiB in all (refused paths are listed as skipped), and `walk`
// gathers the eligible files of a workspace folder (text-like extensions and
// dot-files, common build and tool folders left out, at most 2,000 files and
// 12 folder levels; links are followed only while they stay inside the
// walked folder and do not lead back to a folder being walked). Files that
// hold credentials (".env" and ".env.*", ".netrc", ".npmrc", ".pypirc",
// ".pgpass", ".git-credentials", "*.pem", "*.key", "id_*" key files) never
// go into a pack, which may be published: the walk lists them as withheld.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "packs/archive.hpp"
#include "packs/records.hpp"

namespace pelunox::packs {

inline constexpr std::uint64_t kMaxPackFile = 524'288;
inline constexpr std::uint64_t kMaxPackTotal = 16'777'216;
inline constexpr std::size_t kMaxWalkFiles = 2'000;
inline constexpr int kMaxWalkDepth = 12;

struct BuiltPack {
    std::string archive;
    std::vector<std::string> skipped;
};

class PackBuilder {
public:
    explicit PackBuilder(PackManifest manifest) : manifest_(std::move(manifest)) {}

    void add_file(std::string path, std::string bytes);
    void add_text(std::string path, std::string_view text) { add_file(std::move(path), std::string(text)); }
    // Records a path the walk left out because the file holds credentials.
    void withhold(std::string path) { withheld_.push_back(std::move(path)); }

    // "pack.json" (pretty) first, then the accepted files, as a zip.
    Result<BuiltPack> finish() &&;

    const PackManifest& manifest() const { return manifest_; }
    const std::vector<ArchiveItem>& files() const { return files_; }
    const std::vector<std::string>& skipped() const { return skipped_; }
    const std::vector<std::string>& withheld() const { return withheld_; }
    std::uint64_t total() const { return total_; }

private:
    PackManifest manifest_;
    std::vector<ArchiveItem> files_;
    std::vector<std::string> skipped_;
    std::vector<std::string> withheld_;
    std::uint64_t total_ = 0;
};

// Whether a file name may go into a pack (its extension, or a dot-name).
bool eligible_pack_file(std::string_view name);
// Whether a file of this name holds credentials (never packed).
bool credential_pack_file(std::string_view name);
// Whether a folder of this name is left out of a walk.
bool skipped_pack_folder(std::string_view name);

// Offers the eligible files below `dir` to the builder as
// "files/<prefix>/<path relative to root>"; `counter` counts offered files.
void walk(const std::filesystem::path& root, const std::filesystem::path& dir, std::string_view prefix,
          PackBuilder& builder, std::size_t& counter, int depth);

// walk(folder, folder, prefix, builder, 0, 0); the number of files offered.
std::size_t collect_workspace_files(const std::filesystem::path& folder, std::string_view prefix,
                                    PackBuilder& builder);

}  // namespace pelunox::packs
