/*
 * Reads a TOML file into a StaffManifest, starting from the struct's defaults and overwriting the
 * members that are present. A file that cannot be opened or parsed, or that holds a wrong type,
 * yields nothing rather than a partial manifest.
 */
#include "personas/staff_manifest.hpp"

#include <fstream>
#include <sstream>

#include <toml++/toml.h>

namespace pelunox::personas {

namespace {

// A string member: absent keeps the default; another type refuses the file.
bool read_string(const toml::table& t, const char* key, std::string& out)
{
    auto node = t.get(key);
    if (!node)
        return true;
    auto s = node->value<std::string>();
    if (!node->is_string() || !s)
        return false;
    out = *s;
    return true;
}

}  // namespace

std::optional<StaffManifest> load_staff_manifest(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    toml::table t;
    try {
        t = toml::parse(ss.str(), path.string());
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    StaffManifest m;
    // The presence test is separate because read_string accepts an absent key.
    if (!t.get("name") || !read_string(t, "name", m.name))
        return std::nullopt;
    if (!read_string(t, "title", m.title) || !read_string(t, "company", m.company) ||
        !read_string(t, "brief", m.brief))
        return std::nullopt;
    if (auto node = t.get("enabled")) {
        // value<bool> would also convert an integer, so the type is checked first: enabled = 1
        // refuses the file.
        if (!node->is_boolean())
            return std::nullopt;
        m.enabled = node->value<bool>().value_or(true);
    }
    m.dir = path.parent_path();
    return m;
}

}  // namespace pelunox::personas
