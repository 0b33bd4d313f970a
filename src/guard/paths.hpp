#pragma once
// Paths as the guard reads them: command words turned into paths, lexical
// joining and normalising, and the real location of a path on the file
// system ("..", "." and symbolic links resolved) against which scopes and
// path rules are checked.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelunox::guard {

namespace fs = std::filesystem;

// "~/rest" becomes home/rest and "~" home (unchanged without a home); an
// absolute word, or any word without a base, stays as it is; anything else
// is joined to the base. Not normalised.
fs::path resolve(std::string_view word, const std::optional<fs::path>& home, const std::optional<fs::path>& base);
inline fs::path resolve_cmd_token(std::string_view word, const std::optional<fs::path>& home,
                                  const std::optional<fs::path>& base)
{
    return resolve(word, home, base);
}

// The path (joined to the base when it is relative and a base is given)
// rebuilt component by component: "." dropped, ".." removing the last
// component kept so far. The file system is not consulted.
fs::path normalize_join(const std::optional<fs::path>& base, const fs::path& path);

// An absolute path with every symbolic link along it followed, a dangling
// one to where it points (writing through it would make its target), "."
// and ".." resolved as the kernel resolves them.
fs::path follow_links(const fs::path& path);

// Where the path really leads: joined to the base, then every symbolic link
// (a dangling one too) and ".." resolved on the file system, the rest
// normalised lexically. Without a base a relative path is only normalised.
fs::path real_path(const std::optional<fs::path>& base, const fs::path& path);

// Whether the real location of the path (relative to the base) lies within
// the real location of the root.
bool path_within(const fs::path& path, const fs::path& root, const std::optional<fs::path>& base);

}  // namespace pelunox::guard
