#pragma once
// Whether one path lies under a folder, and the part of it below the folder:
// the one rule every caller judges by. Paths are compared component by
// component (a sibling whose name merely begins with the same text, "/a/bc"
// beside "/a/b", is not inside), exactly as the filesystem spells names
// (case counts), and a trailing separator on either side changes nothing.
// An empty path lies nowhere and holds nothing; an absolute path never lies
// under a relative folder nor the other way round.
//
// The fs::path forms fold "." and ".." by their text first (the lexical
// step). A caller that must follow symbolic links resolves both paths first
// (fs::canonical, fs::weakly_canonical, its own walk) and passes the results.
// The text form is for names that are already plain ("/"-separated, no
// ".."), such as canonical paths and a repository's names: a ".." in it is
// never judged inside.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelunox {

// The part of `inner` below `outer` (empty when they are the same folder),
// or none when `inner` does not lie there.
std::optional<std::filesystem::path> path_part_under(const std::filesystem::path& outer,
                                                     const std::filesystem::path& inner);

// `inner` is the folder `outer` itself or lies below it.
bool path_is_under(const std::filesystem::path& outer, const std::filesystem::path& inner);

// `inner` lies below the folder `outer`, and is not the folder itself.
bool path_is_strictly_under(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The text form: the rest of `inner` below `outer` without its leading
// separators and "." names (empty for the folder itself), or none.
std::optional<std::string_view> path_text_part_under(std::string_view outer, std::string_view inner);

inline bool path_text_is_under(std::string_view outer, std::string_view inner)
{
    return path_text_part_under(outer, inner).has_value();
}

}  // namespace pelunox
