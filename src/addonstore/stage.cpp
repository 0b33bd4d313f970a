#include "addonstore/stage.hpp"

#include "core/text/utf8.hpp"
#include "packs/archive.hpp"
#include "packs/manifest.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::addonstore {

std::filesystem::path pack_staging_dir(const std::filesystem::path& data_dir) { return data_dir / "tmp" / "packs"; }

StoreAnswer stage_pack_archive(const std::filesystem::path& data_dir, const std::string& name, const std::string& bytes,
                               const packs::UnpackLimits& limits)
{
    namespace fs = std::filesystem;
    const auto staging = pack_staging_dir(data_dir);
    std::error_code ec;
    fs::create_directories(staging, ec);
    const std::string id = stores::new_id();
    const auto archive = staging / (id + ".zip");
    const auto folder = staging / id;
    if (auto saved = stores::atomic_write_text(archive, bytes); !saved)
        return failure(500, "cannot save pack: " + saved.error().message());
    if (auto unpacked = packs::extract_pack_bytes(bytes, folder, limits); !unpacked) {
        // A refused archive leaves nothing staged.
        fs::remove_all(folder, ec);
        fs::remove(archive, ec);
        return failure(400, "extract failed: " + unpacked.error().message());
    }
    auto manifest = packs::parse_manifest(folder);
    if (!manifest) {
        fs::remove_all(folder, ec);
        fs::remove(archive, ec);
        return failure(400, "not a valid pack: " + manifest.error().message());
    }
    Json out = Json::object();
    out["ok"] = true;
    out["type"] = "pack";
    out["name"] = name;
    out["manifest"] = manifest->to_json();
    out["archive_path"] = utf8_lossy(archive.string());
    out["needs_wizard"] = true;
    return {200, std::move(out)};
}

}  // namespace pelunox::addonstore
