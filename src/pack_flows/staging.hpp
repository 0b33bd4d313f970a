#pragma once
// The pack upload folder (<data>/tmp/packs) and what lives in it: staged
// archives ("<id>.zip") beside their unpacked copies ("<id>"), and the
// private work folders of single requests ("status-", "plan-", "install-"
// and a fresh id), removed whatever the request's outcome. Also the readers
// of an unpacked pack and the requirement map of a manifest.
//
// Everything here blocks on the file system: call it on the blocking pool.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "pack_flows/handle.hpp"
#include "packs/records.hpp"
#include "packs/unpack.hpp"

namespace pelunox::pack_flows {

namespace fs = std::filesystem;

// The body limit of the two upload routes (inspect, publish): the largest
// pack an export makes (16 MiB of entries) with room for its manifest,
// archive records and the form around it.
inline constexpr std::size_t kPackUploadLimit = 17 * 1024 * 1024;
// What a refused upload is told (413).
std::string upload_too_large_message();

// root/"tmp"/"packs".
fs::path packs_tmp_dir(const fs::path& root);

struct StagedPack {
    fs::path archive;  // <tmp>/<id>.zip
    fs::path folder;   // <tmp>/<id>, the unpacked copy
};

// Writes the bytes as a fresh staged archive and unpacks them beside it
// within `limits`. Errors: "cannot create packs tmp: ...", "cannot save
// archive: ...", or the unpacking's message (what was written stays).
Result<StagedPack> save_uploaded_archive(const fs::path& data_dir, std::string_view bytes,
                                         const packs::UnpackLimits& limits);

// The archive path handed to the user interface.
std::string archive_path_text(const fs::path& archive);

// The staged archive that `archive_path` names: a regular file inside the
// pack upload folder (compared component by component, spelled and
// resolved), with no ".." component. None otherwise.
std::optional<fs::path> staged_archive(const fs::path& data_dir, std::string_view archive_path);

// A private work folder of one request, removed with everything in it when
// this goes out of scope (a failed removal is ignored).
class WorkFolder {
public:
    WorkFolder(const fs::path& data_dir, std::string_view prefix);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The whole file; the error is the system's text.
Result<std::string> read_archive(const fs::path& file);

// Names of the sub-folders (links followed) that are UTF-8, by bytes.
std::vector<std::string> read_dir_names(const fs::path& dir);
// Stems of the entries named "<stem>.json" whose stem is UTF-8, by bytes.
std::vector<std::string> read_group_ids(const fs::path& dir);
// {folder name, stem} of every "<stem>.json" one level down, in listing order.
std::vector<packs::PackWorkflowPick> read_workflow_picks(const fs::path& dir);

// {"staff": [...], "groups": [...], "workflows": [{"workspace", "id"}]} of
// an unpacked pack.
Json pack_contents(const fs::path& folder);

// {"<requirement id>": met} for the company, in manifest order.
Json requirement_map(const PackHandle& app, const std::string& company_id,
                     const std::vector<packs::PackRequirement>& requirements);

// {"ok": true, "manifest", "archive_path", "satisfied" (for "default"),
// "contents"}: what inspect and the store download answer.
Json inspection_answer(const PackHandle& app, const packs::PackManifest& manifest, const StagedPack& staged);

}  // namespace pelunox::pack_flows
