#include "secretary/orders/staff_folder.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/orders/brief.hpp"
#include "secretary/orders/texts.hpp"
#include "stores/files.hpp"

namespace pelunox::secretary::orders {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// Copies every entry of `from` into `to` (links as links, so nothing outside
// the folder is followed). Fails at the first entry that cannot be copied,
// naming it by its path inside the folder.
Result<void> copy_folder(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec)
        return fail(fmt::format("cannot migrate secretary {}: {}", from.string(), ec.message()));
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail(fmt::format("cannot migrate secretary {}: {}", from.string(), ec.message()));
        const fs::path rel = it->path().lexically_relative(from);
        const fs::path target = to / rel;
        const auto status = it->symlink_status(ec);
        if (!ec) {
            if (fs::is_symlink(status)) {
                fs::remove(target, ec);
                ec.clear();
                fs::copy_symlink(it->path(), target, ec);
            } else if (fs::is_directory(status)) {
                fs::create_directories(target, ec);
            } else {
                fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            }
        }
        if (ec)
            return fail(fmt::format("cannot migrate secretary {}: {}", rel.string(), ec.message()));
    }
    return ok();
}

// Moves the older folder into place; a rename across file systems (or onto
// a folder that exists) falls back to a whole copy.
Result<void> migrate(const fs::path& older, const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    ec.clear();
    fs::rename(older, folder, ec);
    if (!ec)
        return ok();
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec)
        return fail(fmt::format("cannot create secretary dir {}: {}", folder.string(), ec.message()));
    TRY(copy_folder(older, folder));
    fs::remove_all(older, ec);
    return ok();
}

}  // namespace

fs::path staff_folder(const fs::path& data_dir) { return data_dir / "config" / "ai" / "staff" / "secretary"; }
fs::path older_staff_folder(const fs::path& data_dir) { return data_dir / "ai" / "staff" / "secretary"; }

Result<void> ensure_staff_folder(const fs::path& data_dir, std::string_view boss_number)
{
    const fs::path folder = staff_folder(data_dir);
    if (present(folder / "staff.toml"))
        return ok();
    const fs::path older = older_staff_folder(data_dir);
    if (present(older / "staff.toml")) {
        TRY(migrate(older, folder));
        if (present(folder / "staff.toml"))
            return ok();
    }

    const fs::path state = folder / "state";
    std::error_code ec;
    fs::create_directories(state, ec);
    if (ec) {
        log::raw(fmt::format("PeluNox: cannot create secretary state dir {} \u2014 {}. Set PELUNOX_DATA_DIR or move "
                              "the app to a writable folder.",
                              state.string(), ec.message()));
        return fail(fmt::format("cannot create secretary state dir {}: {}. Set PELUNOX_DATA_DIR or move the app to "
                                "a writable folder.",
                                state.string(), ec.message()));
    }
    (void)stores::atomic_write_text(folder / "staff.toml", kStaffToml);
    (void)stores::atomic_write_text(folder / "persona.md", kPersona);
    (void)stores::atomic_write_text(folder / "brief.md", render_brief(boss_number));
    return ok();
}

Result<void> ensure_staff(const SecretaryManager& manager)
{
    return ensure_staff_folder(manager.data_dir(), manager.load().user_mobile);
}

}  // namespace pelunox::secretary::orders
