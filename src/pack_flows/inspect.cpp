#include "pack_flows/inspect.hpp"

#include "pack_flows/staging.hpp"
#include "packs/archive.hpp"
#include "packs/manifest.hpp"
#include "packs/registry.hpp"

namespace pelunox::pack_flows {

PackAnswer pack_inspect(const PackHandle& app, std::string_view bytes)
{
    auto staged = save_uploaded_archive(app.data_dir, bytes, app.unpack_limits);
    if (!staged)
        return pack_failure(400, staged.error().message());
    auto manifest = packs::parse_manifest(staged->folder);
    if (!manifest)
        return pack_failure(400, manifest.error().message());
    return {200, inspection_answer(app, *manifest, *staged)};
}

PackAnswer pack_status(const PackHandle& app, std::string_view archive_path, const std::string& company_id)
{
    auto archive = staged_archive(app.data_dir, archive_path);
    if (!archive)
        return pack_failure(400, "unknown staged pack");
    WorkFolder probe(app.data_dir, "status-");
    auto bytes = read_archive(*archive);
    if (!bytes)
        return pack_failure(400, bytes.error().message());
    if (auto unpacked = packs::extract_pack_bytes(*bytes, probe.path(), app.unpack_limits); !unpacked)
        return pack_failure(400, unpacked.error().message());
    auto manifest = packs::parse_manifest(probe.path());
    if (!manifest)
        return pack_failure(400, manifest.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["satisfied"] = requirement_map(app, company_id, manifest->requirements);
    return {200, std::move(out)};
}

PackAnswer packs_installed(const std::filesystem::path& data_dir, std::string_view company_id)
{
    Json installed = Json::array();
    for (auto& [instance_id, record] : packs::list_installed_for(data_dir, company_id)) {
        Json entry = record.to_json();
        entry["instance_id"] = instance_id;
        installed.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["ok"] = true;
    out["installed"] = std::move(installed);
    return {200, std::move(out)};
}

}  // namespace pelunox::pack_flows
