/*
 * Reads and checks the manifest of an unpacked pack, and handles the workspace placeholders in its
 * JSON documents. rewrite_workspace_refs puts real ids in place of known keys; unresolved_refs
 * lists the keys still present, so run after a rewrite it yields those the map lacked.
 */
#include "packs/manifest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

Result<PackManifest> parse_manifest(const std::filesystem::path& pack_dir)
{
    auto text = stores::read_text_file(pack_dir / "pack.json");
    // An unreadable file and one that is not valid UTF-8 are reported the same way as a missing
    // one.
    if (!text || !*text || !utf8_well_formed(**text))
        return fail(Error("pack.json missing at archive root"));
    auto manifest = read_pack_record<PackManifest>(**text);
    if (!manifest)
        return fail(Error("invalid pack.json: " + manifest.error().message));
    if (manifest->format != 1)
        return fail(Error(fmt::format("unsupported pack format {} (expected 1)", manifest->format)));
    if (unicode_trim(manifest->id).empty() || unicode_trim(manifest->name).empty())
        return fail(Error("pack.json needs id and name"));
    return std::move(*manifest);
}

std::string workspace_ref(std::string_view key) { return std::string(kWorkspaceRefPrefix) + std::string(key); }

void rewrite_workspace_refs(Json& value, const std::map<std::string, std::string>& workspaces)
{
    if (value.is_string()) {
        // `s` refers to the string inside `value`, so it must not be used once `value` is
        // assigned.
        const auto& s = value.get_ref<const std::string&>();
        if (s.starts_with(kWorkspaceRefPrefix)) {
            auto it = workspaces.find(s.substr(kWorkspaceRefPrefix.size()));
            if (it != workspaces.end())
                value = it->second;
        }
    } else if (value.is_array() || value.is_object()) {
        for (auto& v : value)
            rewrite_workspace_refs(v, workspaces);
    }
}

void unresolved_refs(const Json& value, std::vector<std::string>& out)
{
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.starts_with(kWorkspaceRefPrefix)) {
            auto key = s.substr(kWorkspaceRefPrefix.size());
            // A key used in several places is listed once, and keys the caller already had in
            // `out` count as seen.
            if (std::find(out.begin(), out.end(), key) == out.end())
                out.push_back(std::move(key));
        }
    } else if (value.is_array() || value.is_object()) {
        for (const auto& v : value)
            unresolved_refs(v, out);
    }
}

}  // namespace pelunox::packs
