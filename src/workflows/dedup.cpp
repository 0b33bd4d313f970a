/*
 * Remembers string keys in a JSON file under the data root. A query for a key loads the whole
 * file, answers from it and, when the key is new, adds it with the current time and writes the
 * whole file back. Nothing stays in memory between calls, so each answer reflects the file as it
 * is then. Only that load-change-save takes the file's mutex; plain loading and counting do not
 * lock.
 */
#include "workflows/dedup.hpp"

#include <algorithm>
#include <vector>

#include "core/log.hpp"
#include "stores/file_mutex.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflows::dedup {

fs::path file_path(const fs::path& root) { return root / "data" / "dedup.json"; }

std::mutex& file_mutex(const fs::path& root) { return stores::file_mutex(file_path(root)); }

std::map<std::string, std::string> load(const fs::path& root)
{
    std::map<std::string, std::string> out;
    auto text = read_file_quietly(file_path(root));
    if (!text)
        return out;
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object())
        return out;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        // One value that is not text discards the entries already read too, so the next new key is
        // saved into a map that starts empty.
        if (!it.value().is_string())
            return {};
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return out;
}

bool seen(const fs::path& root, std::string_view key)
{
    // Held from load to save, so two threads asking for the same new key cannot both be told it is
    // new.
    std::lock_guard lock(file_mutex(root));
    auto map = load(root);
    if (map.contains(std::string(key)))
        return true;
    map.emplace(std::string(key), stores::now_iso());
    if (map.size() > kCapacity) {
        std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
        // Newest first by comparing the time texts, so the cut below drops the oldest; equal times
        // stay in key order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        entries.resize(kCapacity);
        map = {entries.begin(), entries.end()};
    }
    Json doc = Json::object();
    for (const auto& [k, v] : map)
        doc[k] = v;
    // A failed write is not fatal here: the key counts as new next time.
    if (auto saved = stores::atomic_write_text(file_path(root), to_pretty_json(doc)); !saved)
        log::linef("workflows", "cannot save dedup keys: {}", saved.error().to_string());
    return false;
}

std::size_t count(const fs::path& root) { return load(root).size(); }

Json stats(const fs::path& root)
{
    Json out = Json::object();
    out["entries"] = static_cast<std::uint64_t>(count(root));
    return out;
}

}  // namespace pelunox::workflows::dedup
