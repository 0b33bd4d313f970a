#pragma once
// Reading a whole state document of the debug store as its record. A file
// that is missing reads as absent; one that exists but is not the record
// (unreadable, not JSON, or written in another form) is set aside as
// "<name>.corrupt-<stamp>", never deleted, so the engine captures anew
// without losing what was there.

#include <filesystem>
#include <optional>
#include <string_view>

#include "debug/store.hpp"

namespace pelunox::debug {

// Renames the file to "<name>.corrupt-<stamp>" and says why on stderr.
void set_aside_stored(const std::filesystem::path& path, std::string_view reason);

// `T::from_json(const Json&)` gives Result<T>.
template <class T>
std::optional<T> read_stored(const DebugStore& store, const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    auto json = store.read_json(path);
    if (!json) {
        set_aside_stored(path, "not a JSON document");
        return std::nullopt;
    }
    auto record = T::from_json(*json);
    if (!record) {
        set_aside_stored(path, record.error().message());
        return std::nullopt;
    }
    return std::move(*record);
}

}  // namespace pelunox::debug
