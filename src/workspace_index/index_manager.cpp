/*
 * Maps a folder to one shared index behind its own lock and answers searches and status calls from
 * it. load_or_create turns the folder into a root and an id, then returns the registered entry or
 * fills a new one from its index folder. search and status take the index's lock once that call
 * has returned and hold it until their text is built. A filesystem root or the home directory gets
 * a disabled index, and both calls then report the reason.
 */
#include "workspace_index/index_manager.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "memory/scopes.hpp"
#include "workspace_index/index_files.hpp"

namespace pelunox::workspace_index {

namespace {

namespace sfs = std::filesystem;

// The path without "." and ".." components and without a trailing
// separator, for comparing folders component by component.
sfs::path comparable(const sfs::path& path)
{
    sfs::path p = path.lexically_normal();
    // A trailing separator survives normalisation as an empty file name: "/srv/a/../b/" becomes
    // "/srv/b/", then "/srv/b" here. "/" has no relative part and stays as it is.
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// The index folder's content, checked; an empty index when either file is
// missing or damaged.
void load_index_folder(WorkspaceIndex& index)
{
    auto metas = read_manifest(index.index_folder / kManifestFile);
    if (!metas)
        return;
    auto chunks = read_chunks(index.index_folder / kChunksFile);
    if (!chunks || chunks->size() > kMaxLoadedChunks)
        return;
    // A crash between the two writes of a refresh can leave files whose
    // chunk count disagrees with the chunks: they are left out, so the next
    // refresh reads them again.
    drop_inconsistent_files(*metas, *chunks);
    // Nothing in the index is written before this point, so each early return above leaves it
    // empty.
    index.file_metas = std::move(*metas);
    index.index_data.chunks = std::move(*chunks);
    // Must follow the move of the chunks: postings, token counts and average length are computed
    // from them.
    index.rebuild_derived();
}

}  // namespace

std::optional<sfs::path> home_folder() { return paths::home_folder(); }

IndexManager::IndexManager(sfs::path data_dir, Clock clock) : data_dir_(std::move(data_dir)), clock_(std::move(clock))
{
    // The clock is called without a check in search, in status and by each index, so an omitted
    // one is replaced here.
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
}

sfs::path IndexManager::index_dir(std::string_view id) const { return data_dir_ / "index" / sfs::path(id); }

SharedIndex IndexManager::load_or_create(const sfs::path& folder)
{
    sfs::path root = memory::resolve_root(folder);
    std::string id = memory::derive_id(root);
    // Held through the load, so two first requests for one folder cannot build two indexes;
    // requests for other folders wait meanwhile.
    std::lock_guard lock(mu_);
    if (auto it = indexes_.find(id); it != indexes_.end())
        return it->second;
    auto shared = std::make_shared<Locked<WorkspaceIndex>>();
    {
        auto index = shared->lock();
        index->folder_id = id;
        index->root_dir = root;
        index->index_folder = index_dir(id);
        index->clock = clock_;
        sfs::path cmp = comparable(root);
        auto home = home_folder();
        if (cmp.relative_path().empty())
            index->disabled_reason = "workspace is a filesystem root";
        else if (home && comparable(*home) == cmp)
            index->disabled_reason = "workspace is the home directory";
        else
            load_index_folder(*index);
    }
    // Registered only once filled, so a load that throws leaves no half-built entry behind.
    indexes_.emplace(id, shared);
    return shared;
}

std::string IndexManager::search(const sfs::path& folder, std::string_view query, size_t limit,
                                 const std::optional<std::string>& glob)
{
    SharedIndex shared = load_or_create(folder);
    auto index = shared->lock();
    // A newly loaded index has no refresh time, so its first search refreshes it. With the index
    // locked throughout, a second caller waits and then finds it fresh. The refresh itself may set
    // disabled_reason, which the search below then reports.
    if (!index->disabled_reason && (!index->last_refresh || clock_() - *index->last_refresh >= refresh_interval))
        index->refresh_from_disk();
    return index->search(query, limit, glob);
}

std::string IndexManager::status(const sfs::path& folder)
{
    SharedIndex shared = load_or_create(folder);
    auto index = shared->lock();
    if (index->disabled_reason)
        return fmt::format("Workspace index disabled \u2014 {} (use fs(operation='search'/'glob') instead)",
                           *index->disabled_reason);
    return fmt::format("Workspace index: {} files \u00b7 {} chunks \u00b7 refreshed {} ago", index->file_metas.size(),
                       index->index_data.chunks.size(), age_str(index->last_refresh, clock_()));
}

}  // namespace pelunox::workspace_index
