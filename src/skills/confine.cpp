#include "skills/confine.hpp"

#include <fmt/format.h>

#include "core/path_within.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

Result<fs::path> confine_to_skill(const fs::path& root, std::string_view relative)
{
    auto escapes = [&] { return fail(fmt::format("Path '{}' escapes the skill directory.", relative)); };
    std::string_view rest = relative;
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);

    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec)
        base = fs::absolute(root, ec);
    fs::path current = base;
    bool missing = false;  // a component did not exist: the rest is new
    for (const auto& part : fs::path(std::string(rest))) {
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || part.has_root_directory())
            return escapes();
        fs::path next = current / part;
        if (missing) {
            current = std::move(next);
            continue;
        }
        auto status = fs::symlink_status(next, ec);
        if (ec || !fs::exists(status)) {
            missing = true;
            current = std::move(next);
            continue;
        }
        if (fs::is_symlink(status)) {
            // A link must lead to something that exists inside the folder.
            fs::path target = fs::canonical(next, ec);
            if (ec || !path_is_under(base, target))
                return escapes();
            current = std::move(target);
            continue;
        }
        current = std::move(next);
    }
    if (!path_is_under(base, current))
        return escapes();
    return current;
}

}  // namespace pelunox::skills
