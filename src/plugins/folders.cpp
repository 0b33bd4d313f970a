#include "plugins/folders.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/text/utf8.hpp"

namespace pelunox::plugins {

namespace {

bool file_at(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool folder_at(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool has_md_extension(const fs::path& p) { return p.extension() == ".md"; }

// Markdown files directly inside a folder.
int count_md_inside(const fs::path& dir)
{
    int n = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) && has_md_extension(it->path()))
            ++n;
    }
    return n;
}

int count_components(const fs::path& dir)
{
    int n = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            fs::path beside = p.parent_path() / (p.filename().string() + ".md");
            if (file_at(p / "SKILL.md") || file_at(beside))
                n += 1;
            else
                n += count_md_inside(p);
        } else if (has_md_extension(p)) {
            n += 1;
        }
    }
    return n;
}

std::optional<fs::path> executable_dir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return std::nullopt;
    return exe.parent_path();
}

}  // namespace

Json content_components(const fs::path& plugin_dir)
{
    Json j = Json::object();
    j["skills"] = count_components(plugin_dir / "skills") + (file_at(plugin_dir / "SKILL.md") ? 1 : 0);
    j["commands"] = count_components(plugin_dir / "commands");
    j["agents"] = count_components(plugin_dir / "agents");
    j["hooks"] = (file_at(plugin_dir / "hooks" / "hooks.json") || folder_at(plugin_dir / "hooks")) ? 1 : 0;
    j["mcp"] = file_at(plugin_dir / ".mcp.json") ? 1 : 0;
    return j;
}

std::vector<fs::path> bundled_plugin_dirs()
{
    std::vector<fs::path> out;
    if (const char* env = std::getenv("PELUNOX_PLUGINS_DIR")) {
        std::string v(env);
        if (!v.empty() && utf8_well_formed(v) && folder_at(v))
            out.emplace_back(v);
    }
    auto add = [&](const fs::path& candidate) {
        if (!folder_at(candidate))
            return;
        std::error_code ec;
        fs::path canon = fs::canonical(candidate, ec);
        if (ec)
            canon = candidate;
        if (std::find(out.begin(), out.end(), canon) == out.end())
            out.push_back(canon);
    };
    // The working folder ships nothing: a manager started in a folder that
    // holds an "addons" folder (a download, a checkout) would install and
    // run the code it finds there.
    if (auto exe = executable_dir())
        for (const char* rel : {"../../../addons", "../../addons", "../addons"})
            add(*exe / rel);
    return out;
}

}  // namespace pelunox::plugins
