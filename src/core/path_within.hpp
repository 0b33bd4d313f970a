#pragma once
// Whether one path lies below another, compared component by component (a
// sibling whose name merely begins with the same text is not inside), and
// the part of a path below a folder.

#include <filesystem>
#include <optional>

namespace pelunox {

// The part of `inner` below `outer` (empty when they are the same), or none
// when `inner` does not lie there. A trailing separator of `outer` counts
// for nothing. The paths are compared as they are spelled.
std::optional<std::filesystem::path> path_part_under(const std::filesystem::path& outer,
                                                     const std::filesystem::path& inner);

inline bool path_is_under(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    return path_part_under(outer, inner).has_value();
}

}  // namespace pelunox
