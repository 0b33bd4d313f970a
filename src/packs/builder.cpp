#include "packs/builder.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 19> kSkippedFolders = {
    ".git", ".hg", ".svn", "node_modules", ".venv", "venv", "env", "__pycache__", "dist", "build",
    "target", ".next", ".nuxt", ".cache", ".pelunox", ".idea", ".vscode", "vendor", ".fresh-test"};

constexpr std::array<std::string_view, 33> kEligibleExtensions = {
    "md", "txt", "json", "toml", "yaml", "yml", "csv", "tsv", "html", "htm", "css", "js",
    "mjs", "cjs", "ts", "tsx", "jsx", "vue", "py", "rb", "go", "rs", "java", "sh",
    "bash", "zsh", "sql", "svg", "xml", "ini", "cfg", "conf", "gitignore"};

// Whether `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

// A linked entry may be used when it resolves inside the walked root and,
// for a folder, does not lead back to the folder being walked or above it.
bool link_allowed(const fs::path& entry, const fs::path& root, const fs::path& dir, bool folder)
{
    std::error_code ec;
    const auto target = fs::canonical(entry, ec);
    if (ec)
        return false;
    const auto croot = fs::canonical(root, ec);
    if (ec || !within(target, croot))
        return false;
    if (!folder)
        return true;
    const auto cdir = fs::canonical(dir, ec);
    return !ec && !within(cdir, target);
}

// "files/<prefix>/<path below root>", forward slashes only.
std::string archive_path(const fs::path& root, const fs::path& file, std::string_view prefix)
{
    std::string rel = file.lexically_relative(root).generic_string();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return "files/" + std::string(prefix) + "/" + utf8_lossy(rel);
}

}  // namespace

void PackBuilder::add_file(std::string path, std::string bytes)
{
    const std::uint64_t size = bytes.size();
    if (size <= kMaxPackFile && total_ + size <= kMaxPackTotal) {
        total_ += size;
        files_.emplace_back(std::move(path), std::move(bytes));
    } else {
        skipped_.push_back(std::move(path));
    }
}

Result<BuiltPack> PackBuilder::finish() &&
{
    std::vector<ArchiveItem> items;
    items.reserve(files_.size() + 1);
    items.emplace_back("pack.json", manifest_.to_json().dump(2));
    for (auto& f : files_)
        items.push_back(std::move(f));
    auto archive = TRY(build_zip(items));
    return BuiltPack{std::move(archive), std::move(skipped_)};
}

bool eligible_pack_file(std::string_view name)
{
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && !(dot == 0 && name.find('.', 1) == std::string_view::npos);
    if (!has_extension)
        return name.starts_with('.') && !name.starts_with("..");
    const std::string ext = ascii_lower(name.substr(dot + 1));
    return std::find(kEligibleExtensions.begin(), kEligibleExtensions.end(), ext) != kEligibleExtensions.end();
}

bool credential_pack_file(std::string_view name)
{
    constexpr std::array<std::string_view, 5> kCredentialNames = {".netrc", ".npmrc", ".pypirc", ".pgpass",
                                                                   ".git-credentials"};
    if (name == ".env" || name.starts_with(".env."))
        return true;
    if (std::find(kCredentialNames.begin(), kCredentialNames.end(), name) != kCredentialNames.end())
        return true;
    // Private keys: SSH's "id_rsa", "id_ed25519" ... have no extension.
    if (name.starts_with("id_") && name.find('.') == std::string_view::npos)
        return true;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    return ext == "pem" || ext == "key";
}

bool skipped_pack_folder(std::string_view name)
{
    return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

void walk(const fs::path& root, const fs::path& dir, std::string_view prefix, PackBuilder& builder,
          std::size_t& counter, int depth)
{
    if (depth > kMaxWalkDepth || counter >= kMaxWalkFiles)
        return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code kind_ec;
        const bool link = entry.is_symlink(kind_ec);
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(kind_ec)) {
            if (skipped_pack_folder(name) || (link && !link_allowed(entry.path(), root, dir, true)))
                continue;
            walk(root, entry.path(), prefix, builder, counter, depth + 1);
            continue;
        }
        if (counter >= kMaxWalkFiles)
            return;
        if (credential_pack_file(name)) {
            builder.withhold(archive_path(root, entry.path(), prefix));
            continue;
        }
        if (!eligible_pack_file(name) || (link && !link_allowed(entry.path(), root, dir, false)))
            continue;
        const auto size = entry.file_size(kind_ec);
        if (kind_ec || size > kMaxPackFile)
            continue;
        auto text = stores::read_text_file(entry.path());
        if (!text || !*text)
            continue;
        builder.add_file(archive_path(root, entry.path(), prefix), std::move(**text));
        ++counter;
    }
}

std::size_t collect_workspace_files(const fs::path& folder, std::string_view prefix, PackBuilder& builder)
{
    std::size_t counter = 0;
    walk(folder, folder, prefix, builder, counter, 0);
    return counter;
}

}  // namespace pelunox::packs
