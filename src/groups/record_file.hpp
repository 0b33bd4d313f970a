#pragma once
// The record-map files of a room (notes, task cards, events): reading treats
// an unreadable file as empty; writing first sets such a file aside, so the
// user's content survives a save that starts from the empty map.

#include <filesystem>
#include <map>
#include <string>

#include "core/error.hpp"
#include "stores/files.hpp"

namespace pelunox::groups {

template <typename T>
std::map<std::string, T> read_record_map(const std::filesystem::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return {};
    auto map = stores::parse_json_map<T>(**text);
    if (!map)
        return {};
    return std::move(*map);
}

// Sets the file aside when it exists and does not hold a readable map.
template <typename T>
void set_aside_unreadable(const std::filesystem::path& path, std::string_view what)
{
    auto text = stores::read_text_file(path);
    if (!text) {
        stores::set_aside_corrupt(path, std::string(what) + ": " + text.error().to_string());
        return;
    }
    if (!*text)
        return;
    auto map = stores::parse_json_map<T>(**text);
    if (!map)
        stores::set_aside_corrupt(path, std::string(what) + ": " + map.error().to_string());
}

template <typename T>
Result<void> write_record_map(const std::filesystem::path& path, const std::map<std::string, T>& map,
                              std::string_view what)
{
    set_aside_unreadable<T>(path, what);
    return stores::save_json_map(path, map);
}

}  // namespace pelunox::groups
