#include "tools/manager_folders.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "protect/protect.hpp"
#include "tools/codec.hpp"

namespace pelunox::tools {

namespace sfs = std::filesystem;

namespace {

// The browser's throwaway profiles: folders of the system's temporary folder
// with this prefix.
constexpr std::string_view kProfilePrefix = "pelunox-profile-";

bool inside(const sfs::path& path, const sfs::path& root) { return guard::starts_with_components(path, root); }

}  // namespace

sfs::path real_location(const sfs::path& path)
{
    std::error_code ec;
    sfs::path whole = path.is_absolute() ? path : sfs::absolute(path, ec);
    if (ec || !whole.is_absolute())
        return guard::normalize_join(std::nullopt, path);
    return guard::follow_links(whole);
}

ManagerFolders ManagerFolders::of(const sfs::path& data_dir, const std::optional<sfs::path>& working_dir)
{
    ManagerFolders f;
    // The most particular first: the first that holds a path names it.
    f.closed_.push_back({real_location(guard::policy_path()), "the manager's guard rules"});
    if (auto key = protect::key_file_path())
        f.closed_.push_back({real_location(key->parent_path()), "the manager's protection key and API credential"});
    // Its own process: its environment, memory and open files.
    f.closed_.push_back({sfs::path("/proc") / std::to_string(::getpid()), "the manager's own process"});
    if (!data_dir.empty()) {
        const sfs::path data = real_location(data_dir);
        f.closed_.push_back({data, "the manager's own data"});
        std::error_code ec;
        for (const auto& e : sfs::directory_iterator(data / "config" / "ai", ec)) {
            auto name = e.path().filename().string();
            std::error_code kind;
            if ((name == "skills" || name.starts_with("skills-")) && e.is_directory(kind) && !e.is_symlink(kind))
                f.open_.push_back(real_location(e.path()));
        }
        if (working_dir && !working_dir->empty()) {
            const sfs::path work = real_location(*working_dir);
            const sfs::path config = data / "config";
            const bool holds_closed = std::any_of(f.closed_.begin(), f.closed_.end(), [&](const Closed& c) {
                return c.path != data && inside(c.path, work);
            });
            if (inside(work, data) && work != data && !inside(work, config) && !inside(config, work) && !holds_closed)
                f.open_.push_back(work);
        }
    }
    return f;
}

const ManagerFolders::Closed* ManagerFolders::holding(const sfs::path& real) const
{
    for (const auto& c : closed_)
        if (inside(real, c.path))
            return &c;
    return nullptr;
}

bool ManagerFolders::closed(const sfs::path& real) const
{
    for (const auto& open : open_)
        if (inside(real, open))
            return false;
    if (holding(real))
        return true;
    std::error_code ec;
    static const sfs::path temp = real_location(sfs::temp_directory_path(ec));
    if (inside(real, temp) && real != temp) {
        auto first = *real.lexically_relative(temp).begin();
        if (first.string().starts_with(kProfilePrefix))
            return true;
    }
    return false;
}

std::optional<std::string> ManagerFolders::reason(const sfs::path& path, bool write) const
{
    const sfs::path real = real_location(path);
    const std::string shown = codec::lossy_utf8(real.string());
    auto said = [&](const std::string& whose, const sfs::path& folder) {
        std::string where = folder == real ? std::string() : fmt::format(" ({})", codec::lossy_utf8(folder.string()));
        return fmt::format("{} is {}{}: the model's tools never {} it, under any policy", shown, whose, where,
                           write ? "change" : "read");
    };
    // Inside a skills' folder (not the folder itself, for a change): open.
    for (const auto& open : open_)
        if (inside(real, open) && (!write || real != open))
            return std::nullopt;
    if (const Closed* c = holding(real))
        return said(c->whose, c->path);
    if (closed(real))
        return said("a browser profile of the manager's", real);
    if (write)
        for (const auto& c : closed_)
            if (inside(c.path, real))
                return fmt::format("{} holds {} ({}): the model's tools never change it, under any policy", shown,
                                   c.whose, codec::lossy_utf8(c.path.string()));
    return std::nullopt;
}

}  // namespace pelunox::tools
