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
// Text files whose content has the shape of a key (see key_shape) are
// withheld too, unless the user chose to include them by their path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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
    // Records a path the walk left out because the file holds credentials;
    // `found` names the key shape its content has (empty: its name says it).
    void withhold(std::string path, std::string found = {})
    {
        withheld_.push_back(std::move(path));
        withheld_found_.push_back(std::move(found));
    }
    // Archive paths that the user chose to pack although their content
    // looks like a key.
    void include_anyway(std::vector<std::string> paths) { include_anyway_ = std::move(paths); }
    bool included_anyway(std::string_view path) const
    {
        return std::find(include_anyway_.begin(), include_anyway_.end(), path) != include_anyway_.end();
    }

    // "pack.json" (pretty) first, then the accepted files, as a zip.
    Result<BuiltPack> finish() &&;

    const PackManifest& manifest() const { return manifest_; }
    const std::vector<ArchiveItem>& files() const { return files_; }
    const std::vector<std::string>& skipped() const { return skipped_; }
    const std::vector<std::string>& withheld() const { return withheld_; }
    // Beside withheld(): the key shape found in each, empty for a name.
    const std::vector<std::string>& withheld_found() const { return withheld_found_; }
    std::uint64_t total() const { return total_; }

private:
    PackManifest manifest_;
    std::vector<ArchiveItem> files_;
    std::vector<std::string> skipped_;
    std::vector<std::string> withheld_;
    std::vector<std::string> withheld_found_;
    std::vector<std::string> include_anyway_;
    std::uint64_t total_ = 0;
};

// Whether a file name may go into a pack (its extension, or a dot-name).
bool eligible_pack_file(std::string_view name);
// Whether a file of this name holds credentials (never packed).
bool credential_pack_file(std::string_view name);
// What in a text looks like a credential, as a few words ("a provider
// key", "a token assignment", "a PEM block", "a JSON web token", "a long
// random string"), or nothing: provider key prefixes, assignments to
// names ending in api_key, token, secret or password (of a value that is
// no reference to elsewhere), PEM blocks, JWTs and long high-entropy runs
// (hash sums and data URLs aside).
std::optional<std::string> key_shape(std::string_view text);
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
