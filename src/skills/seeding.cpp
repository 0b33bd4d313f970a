#include "skills/seeding.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "skills/setup_doc.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> program_dir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

bool is_dir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Same path, compared component by component.
bool same_path(const fs::path& a, const fs::path& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

Result<void> io_failure(const std::error_code& ec, const fs::path& p)
{
    return fail(fmt::format("{}: {}", p.string(), ec.message()));
}

}  // namespace

std::optional<fs::path> find_tavrin_catalogue()
{
    if (const char* env = getenv("PELUNOX_TAVRIN_SKILLS"); env && *env && utf8_well_formed(env)) {
        if (is_dir(env))
            return fs::path(env);
    }
    // Only the program's own place is searched: a catalogue found in the
    // working folder could be anybody's, and its skills' servers start at
    // boot.
    auto dir = program_dir();
    if (!dir)
        return std::nullopt;
    for (const fs::path& base : {*dir, *dir / ".."}) {
        for (const char* candidate : {"tavrin/skills/skills", "../tavrin/skills/skills", "../../tavrin/skills/skills"}) {
            fs::path p = base / candidate;
            if (is_dir(p))
                return p;
        }
    }
    return std::nullopt;
}

Result<void> copy_dir(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec)
        return io_failure(ec, from);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return io_failure(ec, from);
        const fs::path& source = it->path();
        fs::path target = to / source.filename();
        auto status = it->symlink_status(ec);
        if (ec)
            return io_failure(ec, source);
        if (fs::is_directory(status)) {
            if (source.filename() == "env")
                continue;
            fs::create_directories(target, ec);
            if (ec)
                return io_failure(ec, target);
            TRY(copy_dir(source, target));
            continue;
        }
        if (fs::is_symlink(status))
            fs::copy_symlink(source, target, ec);
        else
            fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return io_failure(ec, source);
    }
    return ok();
}

unsigned seed_from_catalogue(SkillManager& manager, const fs::path& data_dir, const fs::path& catalogue)
{
    if (!same_path(manager.dir(), data_dir / "config" / "ai" / "skills"))
        return 0;
    std::error_code ec;
    fs::directory_iterator it(catalogue, ec);
    if (ec)
        return 0;
    unsigned copied = 0;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec))
            continue;
        std::string name = it->path().filename().string();
        if (!utf8_well_formed(name))
            continue;
        fs::path dest = manager.dir() / name;
        if (fs::exists(fs::symlink_status(dest / "SKILL.md", entry_ec)))
            continue;
        if (!fs::exists(fs::symlink_status(dest, entry_ec))) {
            // A new skill is copied beside its place and moved in whole, so
            // a failed copy never leaves half a skill in the catalogue.
            fs::path staging = manager.dir() / (".seeding-" + name);
            fs::remove_all(staging, entry_ec);
            fs::create_directories(staging, entry_ec);
            if (!copy_dir(it->path(), staging)) {
                fs::remove_all(staging, entry_ec);
                continue;
            }
            fs::rename(staging, dest, entry_ec);
            if (entry_ec) {
                fs::remove_all(staging, entry_ec);
                continue;
            }
        } else {
            fs::create_directories(dest, entry_ec);
            if (!copy_dir(it->path(), dest))
                continue;
        }
        generate_setup_md(dest);
        ++copied;
    }
    manager.reload();
    return copied;
}

unsigned seed_tavrin(SkillManager& manager, const fs::path& data_dir)
{
    auto catalogue = find_tavrin_catalogue();
    if (!catalogue)
        return 0;
    return seed_from_catalogue(manager, data_dir, *catalogue);
}

}  // namespace pelunox::skills
