/*
 * Turns folders into zip archives held in memory, and archives back into folders. For writing,
 * zip_dir lets collect_dir read the tree into (archive path, bytes) items, and build_zip writes
 * them out with the folder entries their paths imply. Unpacking goes straight to unpack_zip under
 * the caller's limits. The contents of the whole tree sit in memory before the zip is begun.
 */
#include "packs/archive.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_writer.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

Result<void> extract_pack_bytes(std::string_view bytes, const fs::path& dir, const UnpackLimits& limits)
{
    UnpackRules rules;
    rules.limits = limits;
    rules.backslash_separates = true;
    return unpack_zip(bytes, dir, rules);
}

Result<std::string> build_zip(const std::vector<ArchiveItem>& items)
{
    ZipWriter zip;
    // Files share parents, so a folder is entered only if the archive lacks it. A refused folder
    // entry is ignored, and the files below it are still tried.
    auto add_folder = [&](const std::string& name) {
        if (!zip.has(name))
            (void)zip.add_folder(name);
    };
    for (const auto& [path, bytes] : items) {
        if (!path.empty() && path.back() == '/') {
            std::string folder = path;
            while (!folder.empty() && folder.back() == '/')
                folder.pop_back();
            add_folder(folder + "/");
            continue;
        }
        // For "a//b/c.txt" this enters "a/" and "a/b/": empty parts are dropped, while the file
        // entry keeps the path exactly as given.
        std::string prefix;
        size_t start = 0;
        while (true) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos)
                break;
            auto part = std::string_view(path).substr(start, slash - start);
            if (!part.empty()) {
                prefix += part;
                prefix += '/';
                add_folder(prefix);
            }
            start = slash + 1;
        }
        if (zip.has(path))
            continue;
        // A refused entry only leaves that entry out; an archive that cannot
        // be completed is an error (below).
        auto added = zip.add_file(path, bytes);
        // The text of the message is what tells a full archive from a single refused entry, so
        // this prefix has to match the writer's wording.
        if (!added && added.error().message().starts_with("archive too large"))
            return fail(added.error());
    }
    return zip.finish();
}

// Items gathered before a failure stay in `out`. A folder without files adds no item, so it does
// not show up in the archive.
Result<void> collect_dir(const fs::path& dir, const std::string& prefix, std::vector<ArchiveItem>& out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return fail(Error(fmt::format("read {}: {}", dir.string(), ec.message())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(Error(fmt::format("read {}: {}", dir.string(), ec.message())));
        const auto& entry = *it;
        const std::string name = utf8_lossy(entry.path().filename().string());
        const std::string archive_name = prefix.empty() ? name : prefix + "/" + name;
        std::error_code kind_ec;
        if (entry.is_symlink(kind_ec) && entry.is_directory(kind_ec))
            continue;  // a link to a folder may lead anywhere, or back up the tree
        if (entry.is_directory(kind_ec)) {
            TRY(collect_dir(entry.path(), archive_name, out));
            continue;
        }
        auto text = stores::read_text_file(entry.path());
        if (!text || !*text)
            return fail(Error(fmt::format("read {}: {}", entry.path().string(),
                                          text ? std::string("file vanished") : text.error().message())));
        out.emplace_back(archive_name, std::move(**text));
    }
    return {};
}

Result<std::string> zip_dir(const fs::path& dir)
{
    std::vector<ArchiveItem> items;
    TRY(collect_dir(dir, "", items));
    return build_zip(items);
}

}  // namespace pelunox::packs
