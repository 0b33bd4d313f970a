/*
 * Each due watcher gets a fresh signature, which is swapped into the stored snapshot and compared
 * with the one it replaces. The two maps and the unresolved set share the entry id as their key,
 * and clear() empties them together so that watchers start again from a baseline. Entries missing
 * from the list given to tick keep their stored state.
 */
#include "fs_inputs/watch_state.hpp"

#include "core/log.hpp"

namespace pelunox::fs_inputs {

namespace {

bool is_due(const FsInputEntry& entry, std::uint64_t last, std::uint64_t now)
{
    // With no recorded check `last` is 0, so a present-day time makes the watcher due at once. A
    // clock behind `last` gives 0 elapsed instead of wrapping round, and the smallest interval of
    // 1 keeps that 0 from counting as due.
    const std::uint64_t elapsed = now > last ? now - last : 0;
    const std::uint64_t interval = entry.interval_secs == 0 ? 1 : entry.interval_secs;
    return elapsed >= interval;
}

void add_differences(const FsInputEntry& entry, const Signature& before, const Signature& after,
                     std::vector<FsEvent>& out)
{
    for (const auto& [name, time] : after) {
        if (entry.is_ignored(name))
            continue;
        auto old = before.find(name);
        if (old == before.end()) {
            if (entry.track_new)
                out.push_back(mk(entry, "new", name));
        } else if (entry.track_modified && old->second != time) {
            out.push_back(mk(entry, "modified", name));
        }
    }
    if (!entry.track_deleted)
        return;
    for (const auto& [name, time] : before)
        if (!after.contains(name) && !entry.is_ignored(name))
            out.push_back(mk(entry, "deleted", name));
}

}  // namespace

std::vector<FsEvent> FsWatchState::tick(const std::vector<FsInputEntry>& entries, std::uint64_t now,
                                        const PathResolver& resolve)
{
    std::vector<FsEvent> events;
    for (const auto& entry : entries) {
        if (!entry.enabled || entry.path.empty())
            continue;
        auto checked = last_checked.find(entry.id);
        if (!is_due(entry, checked == last_checked.end() ? 0 : checked->second, now))
            continue;
        last_checked[entry.id] = now;

        // Stays empty when the path does not resolve, so a watcher that already has a snapshot
        // then reports its earlier files as deleted, if it tracks deletions.
        Signature current;
        if (auto path = resolve(entry)) {
            unresolved_.erase(entry.id);
            current = entry.kind == "file" ? file_signature(*path) : dir_signature(*path);
        } else if (unresolved_.insert(entry.id).second) {
            log::line("fs_inputs", path.error().to_string());
        }

        auto held = snapshots.find(entry.id);
        if (held == snapshots.end()) {
            snapshots.emplace(entry.id, std::move(current));
            continue;
        }
        Signature before = std::exchange(held->second, std::move(current));
        add_differences(entry, before, held->second, events);
    }
    return events;
}

void FsWatchState::clear()
{
    snapshots.clear();
    last_checked.clear();
    unresolved_.clear();
}

}  // namespace pelunox::fs_inputs
