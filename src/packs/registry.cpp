/*
 * Keeps install records in one JSON file and caches nothing: each call goes back to disk.
 * read_registry pairs the parsed map with the state of the file, and write_registry uses that
 * state to decide whether the old file must be moved away first. Both public writers take the
 * file's mutex before calling write_registry; the readers take no lock.
 */
#include "packs/registry.hpp"

#include <algorithm>
#include <mutex>

#include "stores/file_mutex.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

namespace {

// Missing and Unreadable both come with an empty map; the state tells a first save from one that
// would overwrite damaged content.
enum class RegistryFile { Missing, Valid, Unreadable };

std::pair<RegistryFile, Registry> read_registry(const std::filesystem::path& data_dir)
{
    auto text = stores::read_text_file(registry_path(data_dir));
    if (!text)
        return {RegistryFile::Unreadable, {}};
    if (!*text)
        return {RegistryFile::Missing, {}};
    auto tree = json::parse_json_tree(**text);
    if (!tree)
        return {RegistryFile::Unreadable, {}};
    json::ReadContext ctx(**text);
    ObjectOf<PackInstallRecord> records;
    if (!json::read_value(*tree, records, ctx))
        return {RegistryFile::Unreadable, {}};
    Registry out;
    for (auto& [id, record] : records.entries)
        out[id] = std::move(record);
    return {RegistryFile::Valid, std::move(out)};
}

// Takes no lock itself, so the caller must hold the file mutex.
Result<void> write_registry(const std::filesystem::path& data_dir, const Registry& registry)
{
    if (read_registry(data_dir).first == RegistryFile::Unreadable)
        stores::set_aside_corrupt(registry_path(data_dir), "not a registry of installed packs");
    Json out = Json::object();
    for (const auto& [id, record] : registry)
        out[id] = record.to_json();
    return stores::save_json_file(registry_path(data_dir), out);
}

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& data_dir) { return data_dir / "data" / "packs.json"; }

Registry load_registry(const std::filesystem::path& data_dir) { return read_registry(data_dir).second; }

Result<void> save_registry(const std::filesystem::path& data_dir, const Registry& registry)
{
    std::lock_guard lock(stores::file_mutex(registry_path(data_dir)));
    return write_registry(data_dir, registry);
}

Result<void> add_install_record(const std::filesystem::path& data_dir, const std::string& instance_id,
                                PackInstallRecord record)
{
    // The lock spans read and write: two installs that both read {A} and then wrote {A,B} and
    // {A,C} would lose one record. An id already present has its record replaced.
    std::lock_guard lock(stores::file_mutex(registry_path(data_dir)));
    auto registry = read_registry(data_dir).second;
    registry[instance_id] = std::move(record);
    return write_registry(data_dir, registry);
}

std::vector<std::pair<std::string, PackInstallRecord>> list_installed_for(const std::filesystem::path& data_dir,
                                                                          std::string_view company_id)
{
    std::vector<std::pair<std::string, PackInstallRecord>> out;
    for (auto& [id, record] : load_registry(data_dir))
        if (record.company_id == company_id)
            out.emplace_back(id, std::move(record));
    // Records with equal times stay in id order, the order of the map.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.installed_at > b.second.installed_at; });
    return out;
}

}  // namespace pelunox::packs
