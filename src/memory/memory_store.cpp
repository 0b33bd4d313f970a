#include "memory/memory_store.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::memory {

namespace fs = std::filesystem;

std::filesystem::path memory_file(const fs::path& dir, std::string_view id)
{
    return dir / (sanitize_id(id) + ".md");
}

std::vector<MemoryEntry> MemoryStore::load_dir(const fs::path& dir)
{
    std::vector<MemoryEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return out;
    for (const auto& item : it) {
        const fs::path& path = item.path();
        if (path.extension() != ".md")
            continue;
        std::string id = path.stem().string();
        if (!utf8_well_formed(id))
            continue;
        auto text = stores::read_text_file(path);
        if (!text || !*text || !utf8_well_formed(**text))
            continue;
        out.push_back(MemoryEntry::parse(std::move(id), **text));
    }
    return out;
}

Result<void> MemoryStore::save(const fs::path& dir, const MemoryEntry& entry)
{
    return stores::atomic_write_text(memory_file(dir, entry.id), entry.to_markdown());
}

Result<void> MemoryStore::save_new(const fs::path& dir, MemoryEntry& entry)
{
    const std::string base = sanitize_id(entry.id);
    const std::string text = entry.to_markdown();
    for (unsigned n = 1;; ++n) {
        std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
        if (TRY(stores::create_new_text(dir / (id + ".md"), text))) {
            entry.id = std::move(id);
            return ok();
        }
    }
}

bool MemoryStore::remove(const fs::path& dir, std::string_view id)
{
    std::error_code ec;
    return fs::remove(memory_file(dir, id), ec) && !ec;
}

}  // namespace pelunox::memory
