#include "pack_flows/staging.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/utf8.hpp"
#include "packs/archive.hpp"
#include "packs/requirements.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::pack_flows {

namespace {

bool has_parent_component(const fs::path& p)
{
    return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string upload_too_large_message()
{
    return fmt::format("pack archive too large: uploads are limited to {} MiB", kPackUploadLimit / (1024 * 1024));
}

fs::path packs_tmp_dir(const fs::path& root) { return root / "tmp" / "packs"; }

Result<StagedPack> save_uploaded_archive(const fs::path& data_dir, std::string_view bytes,
                                         const packs::UnpackLimits& limits)
{
    const fs::path tmp = packs_tmp_dir(data_dir);
    std::error_code ec;
    fs::create_directories(tmp, ec);
    if (ec)
        return fail(Error("cannot create packs tmp: " + ec.message()));
    const std::string id = stores::new_id();
    StagedPack staged{tmp / (id + ".zip"), tmp / id};
    if (auto saved = stores::atomic_write_text(staged.archive, bytes); !saved)
        return fail(Error("cannot save archive: " + saved.error().message()));
    TRY(packs::extract_pack_bytes(bytes, staged.folder, limits));
    return staged;
}

std::string archive_path_text(const fs::path& archive) { return utf8_lossy(archive.string()); }

std::optional<fs::path> staged_archive(const fs::path& data_dir, std::string_view archive_path)
{
    const fs::path tmp = packs_tmp_dir(data_dir);
    const fs::path file(archive_path);
    if (archive_path.empty() || has_parent_component(file) || file == tmp || !path_is_under(tmp, file))
        return std::nullopt;
    // A link inside the folder must not lead out of it either.
    std::error_code ec;
    const fs::path real_tmp = fs::weakly_canonical(tmp, ec);
    if (ec)
        return std::nullopt;
    const fs::path real_file = fs::weakly_canonical(file, ec);
    if (ec || real_file == real_tmp || !path_is_under(real_tmp, real_file) || !fs::is_regular_file(real_file, ec))
        return std::nullopt;
    return file;
}

WorkFolder::WorkFolder(const fs::path& data_dir, std::string_view prefix)
    : path_(packs_tmp_dir(data_dir) / (std::string(prefix) + stores::new_id()))
{
}

WorkFolder::~WorkFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<std::string> read_archive(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(Error(std::error_code(errno, std::generic_category()).message()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(Error(std::error_code(errno, std::generic_category()).message()));
    return bytes;
}

std::vector<std::string> read_dir_names(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        std::string name = it->path().filename().string();
        if (it->is_directory(kind_ec) && utf8_valid(name))
            out.push_back(std::move(name));
    }
    return sorted(std::move(out));
}

std::vector<std::string> read_group_ids(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string stem = it->path().stem().string();
        if (it->path().extension() == ".json" && utf8_valid(stem))
            out.push_back(std::move(stem));
    }
    return sorted(std::move(out));
}

std::vector<packs::PackWorkflowPick> read_workflow_picks(const fs::path& dir)
{
    std::vector<packs::PackWorkflowPick> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string workspace = utf8_lossy(it->path().filename().string());
        std::error_code inner_ec;
        for (fs::directory_iterator file(it->path(), inner_ec); !inner_ec && file != end; file.increment(inner_ec)) {
            std::string stem = file->path().stem().string();
            if (file->path().extension() == ".json" && utf8_valid(stem))
                out.push_back({workspace, std::move(stem)});
        }
    }
    return out;
}

Json pack_contents(const fs::path& folder)
{
    Json workflows = Json::array();
    for (const auto& pick : read_workflow_picks(folder / "workflows"))
        workflows.push_back(Json{{"workspace", pick.workspace}, {"id", pick.id}});
    Json out = Json::object();
    out["staff"] = read_dir_names(folder / "staff");
    out["groups"] = read_group_ids(folder / "groups");
    out["workflows"] = std::move(workflows);
    return out;
}

Json requirement_map(const PackHandle& app, const std::string& company_id,
                     const std::vector<packs::PackRequirement>& requirements)
{
    const auto skills = app.skills_for_company(company_id);
    return packs::requirement_status(app.data_dir, skills, requirements);
}

Json inspection_answer(const PackHandle& app, const packs::PackManifest& manifest, const StagedPack& staged)
{
    Json out = Json::object();
    out["ok"] = true;
    out["manifest"] = manifest.to_json();
    out["archive_path"] = archive_path_text(staged.archive);
    out["satisfied"] = requirement_map(app, "default", manifest.requirements);
    out["contents"] = pack_contents(staged.folder);
    return out;
}

}  // namespace pelunox::pack_flows
