#include "guard/paths.hpp"

#include <string>
#include <vector>

namespace pelunox::guard {

namespace {

std::vector<fs::path> components(const fs::path& p)
{
    std::vector<fs::path> out;
    for (const auto& part : p)
        if (!part.empty())
            out.push_back(part);
    return out;
}

}  // namespace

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

fs::path real_path(const std::optional<fs::path>& base, const fs::path& path)
{
    fs::path joined = (path.is_absolute() || !base) ? path : *base / path;
    if (!joined.is_absolute())
        return normalize_join(std::nullopt, joined);
    std::error_code ec;
    fs::path r = fs::weakly_canonical(joined, ec);
    if (ec)
        return normalize_join(std::nullopt, joined);
    return normalize_join(std::nullopt, r);
}

bool starts_with_components(const fs::path& path, const fs::path& root)
{
    auto p = components(path);
    auto r = components(root);
    if (r.size() > p.size())
        return false;
    for (size_t i = 0; i < r.size(); ++i)
        if (p[i] != r[i])
            return false;
    return true;
}

bool path_within(const fs::path& path, const fs::path& root, const std::optional<fs::path>& base)
{
    return starts_with_components(real_path(base, path), real_path(std::nullopt, root));
}

}  // namespace pelunox::guard
