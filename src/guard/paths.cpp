/*
 * Turns command words into paths and decides whether one location lies inside another. The
 * containment check takes both sides down one route: join to a base if one is given, walk the
 * links on disk if the path is absolute, normalise lexically, then compare. Nothing is cached
 * between calls, so an answer reflects the file system as it was during that call.
 */
#include "guard/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/path_within.hpp"

namespace pelunox::guard {

fs::path resolve(std::string_view word, const std::optional<fs::path>& home, const std::optional<fs::path>& base)
{
    if (word.starts_with("~/"))
        return home ? *home / fs::path(std::string(word.substr(2))) : fs::path(std::string(word));
    if (word == "~")
        return home ? *home : fs::path("~");
    fs::path p{std::string(word)};
    if (p.is_absolute() || !base)
        return p;
    return *base / p;
}

fs::path normalize_join(const std::optional<fs::path>& base, const fs::path& path)
{
    fs::path joined = (path.is_absolute() || !base) ? path : *base / path;
    fs::path out = joined.root_path();
    size_t kept = 0;  // normal components in `out`
    for (const auto& part : joined.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // With nothing kept, ".." is dropped, so "/../a" gives "/a" and the root is never
            // removed.
            if (kept > 0) {
                out = out.parent_path();
                --kept;
            }
            continue;
        }
        out /= part;
        ++kept;
    }
    return out;
}

fs::path follow_links(const fs::path& path)
{
    // The components still to walk, the next one last.
    std::vector<fs::path> todo;
    for (const auto& c : path.relative_path())
        todo.push_back(c);
    std::reverse(todo.begin(), todo.end());
    fs::path done = path.root_path().empty() ? fs::path("/") : path.root_path();
    int links = 0;
    while (!todo.empty()) {
        fs::path c = std::move(todo.back());
        todo.pop_back();
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / c;
        struct stat st {};
        // As the kernel, which gives up after 40 links.
        if (links < 40 && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                ++links;
                // A relative target starts from the directory holding the link, which `done` still
                // names. For /a/l/x with l pointing to ../b, `done` goes /a, /, /b, /b/x.
                if (target.is_absolute())
                    done = target.root_path();
                const fs::path rest = target.relative_path();
                std::vector<fs::path> parts(rest.begin(), rest.end());
                for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                    todo.push_back(*it);
                continue;
            }
        }
        // A missing component fails lstat and is kept as a plain name, so paths not yet created
        // resolve too.
        done = std::move(next);
    }
    return done;
}

fs::path real_path(const std::optional<fs::path>& base, const fs::path& path)
{
    fs::path joined = (path.is_absolute() || !base) ? path : *base / path;
    if (!joined.is_absolute())
        return normalize_join(std::nullopt, joined);
    // Links go first: if l points to /x/y, then /a/l/.. is /x, while cutting ".." lexically would
    // give /a.
    return normalize_join(std::nullopt, follow_links(joined));
}

bool path_within(const fs::path& path, const fs::path& root, const std::optional<fs::path>& base)
{
    return path_is_under(real_path(std::nullopt, root), real_path(base, path));
}

}  // namespace pelunox::guard
