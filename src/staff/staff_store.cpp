#include "staff/staff_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fd_write.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "models/data_dir.hpp"
#include "staff/manifest.hpp"
#include "staff/names.hpp"
#include "stores/files.hpp"

namespace pelunox::staff {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) { return std::string(unicode_trim(text)); }

std::vector<Staff> sorted_by_name(std::vector<Staff> list)
{
    std::sort(list.begin(), list.end(), [](const Staff& a, const Staff& b) { return a.name < b.name; });
    return list;
}

std::string not_found(const std::string& name) { return fmt::format("staff '{}' not found", name); }

// A persona or brief text wished by a write: neither blank nor "<keep>".
bool replaces_text(const std::string& text)
{
    auto marker = unicode_trim(text);
    return !marker.empty() && marker != "<keep>";
}

Result<void> write_member_file(const fs::path& path, const std::string& text, const char* label)
{
    auto written = stores::atomic_write_text(path, text);
    if (!written)
        return fail(fmt::format("cannot write {}: {}", label, written.error().message()));
    return ok();
}

// A file of a member folder just made.
struct NewFile {
    fs::path path;
    std::string text;
    const char* label;
};

// Writes the files of a member folder just made and makes the member
// durable: each file is written whole under a temporary name and flushed,
// then the files are given their names in their order; then the member's
// folder and the staff folder are flushed. A crash at any point leaves each
// file whole or absent, and once this returns the member survives one.
//
// Every file is handed to the disk before the first flush is waited for, so
// that on a journaling file system one commit carries all of them, and one
// more the names: writing, flushing and naming each file in turn costs two
// commits per file, each of which also waits for whatever else the machine
// has written since the last.
Result<void> write_new_member_files(const fs::path& folder, const fs::path& staff_dir,
                                    const std::vector<NewFile>& files)
{
    struct Temp {
        std::string path;  // empty once named
        int fd = -1;
    };
    std::vector<Temp> temps;
    temps.reserve(files.size());
    auto failed = [&](const NewFile& file, int err) -> Result<void> {
        for (Temp& t : temps) {
            if (t.fd >= 0)
                ::close(t.fd);
            if (!t.path.empty())
                ::unlink(t.path.c_str());
        }
        return fail(fmt::format("cannot write {}: {}", file.label, std::strerror(err)));
    };
    for (const NewFile& file : files) {
        Temp& t = temps.emplace_back(Temp{file.path.string() + ".tmp.XXXXXX"});
        t.fd = ::mkostemp(t.path.data(), O_CLOEXEC);
        if (t.fd < 0) {
            int err = errno;
            t.path.clear();
            return failed(file, err);
        }
        if (!write_all(t.fd, file.text))
            return failed(file, errno ? errno : EIO);
        // Starts the write-out now, so that the file's blocks are placed
        // before the first flush commits.
        (void)::sync_file_range(t.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (::fsync(temps[i].fd) != 0)
            return failed(files[i], errno);
        int closed = ::close(temps[i].fd);
        temps[i].fd = -1;
        if (closed != 0)
            return failed(files[i], errno);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (::rename(temps[i].path.c_str(), files[i].path.c_str()) != 0)
            return failed(files[i], errno);
        temps[i].path.clear();
    }
    stores::sync_dir(folder);
    // The member's folder itself is flushed in the staff folder: the files
    // inside it were, but a crash could otherwise still lose the folder.
    stores::sync_dir(staff_dir);
    return ok();
}

}  // namespace

StaffStore::StaffStore(std::optional<fs::path> root) : root_(root ? std::move(*root) : models::resolve_data_dir())
{
    reload();
}

fs::path StaffStore::base_dir() const { return root_ / "config" / "ai" / "staff"; }

void StaffStore::reload()
{
    members_.clear();
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(base_dir(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        auto staff = load_manifest(folder / "staff.toml");
        if (!staff)
            continue;
        if (members_.contains(staff->name)) {
            log::linef("staff", "skipping {}: member '{}' is already loaded from {}", folder.string(), staff->name,
                       members_.at(staff->name).dir.string());
            continue;
        }
        std::string name = staff->name;
        members_.emplace(std::move(name), std::move(*staff));
    }
    tell_all_members();
}

void StaffStore::observe(std::weak_ptr<StaffObserver> observer)
{
    if (auto o = observer.lock()) {
        o->members_cleared();
        for (const auto& [name, s] : members_)
            o->member_changed(s);
        observers_.push_back(std::move(observer));
    }
}

void StaffStore::tell(const std::function<void(StaffObserver&)>& message)
{
    std::erase_if(observers_, [&](const std::weak_ptr<StaffObserver>& weak) {
        auto o = weak.lock();
        if (o)
            message(*o);
        return !o;
    });
}

void StaffStore::tell_all_members()
{
    if (observers_.empty())
        return;
    tell([&](StaffObserver& o) {
        o.members_cleared();
        for (const auto& [name, s] : members_)
            o.member_changed(s);
    });
}

std::optional<Staff> StaffStore::get(const std::string& name) const
{
    auto it = members_.find(name);
    if (it == members_.end())
        return std::nullopt;
    return it->second;
}

std::vector<Staff> StaffStore::list_for(const std::optional<std::string>& company) const
{
    std::vector<Staff> out;
    for (const auto& [name, s] : members_) {
        if (company) {
            const std::string& own = s.company.empty() ? std::string("default") : s.company;
            if (own != *company)
                continue;
        }
        out.push_back(s);
    }
    return sorted_by_name(std::move(out));
}

std::vector<Staff> StaffStore::for_workspace(const std::string& workspace) const
{
    std::vector<Staff> out;
    for (const auto& [name, s] : members_)
        if (s.assignment(workspace))
            out.push_back(s);
    return sorted_by_name(std::move(out));
}

void StaffStore::for_each(const std::function<void(const Staff&)>& visit) const
{
    for (const auto& [name, s] : members_)
        visit(s);
}

Result<Staff> StaffStore::member(const std::string& name) const
{
    auto s = get(name);
    if (!s)
        return fail(not_found(name));
    return std::move(*s);
}

std::optional<Staff> StaffStore::reread(const fs::path& folder, const std::string& name)
{
    auto staff = load_manifest(folder / "staff.toml");
    if (!staff || staff->name != name) {
        // The file says something else than was written: read them all, as
        // a start does.
        reload();
        return get(name);
    }
    members_.insert_or_assign(name, *staff);
    tell([&](StaffObserver& o) { o.member_changed(*staff); });
    return std::move(*staff);
}

Result<Staff> StaffStore::save_and_reload(const Staff& staff)
{
    TRY(save_manifest(staff));
    auto back = reread(staff.dir, staff.name);
    if (!back)
        return fail(fmt::format("staff '{}' not found after reload", staff.name));
    return std::move(*back);
}

Result<Staff> StaffStore::create(const StaffWriteRequest& request)
{
    std::string base_text = trimmed(request.name);
    if (base_text.empty())
        base_text = trimmed(request.title);
    const std::string base = staff_slug_normalize(base_text);

    // A name is taken by a loaded member and by any folder already on disk:
    // a new member never writes into a folder it did not make.
    auto taken = [&](const std::string& candidate) {
        std::error_code ec;
        return members_.contains(candidate) ||
               (valid_name(candidate) && fs::exists(fs::symlink_status(base_dir() / fs::path(candidate), ec)));
    };
    std::string name = base;
    for (int counter = 2; taken(name); ++counter)
        name = fmt::format("{}-{}", base, counter);
    if (!valid_name(name))
        return fail("invalid staff name \u2014 use letters (any language), numbers, '-' or '_' (built-in names are "
                    "reserved)");
    const fs::path folder = base_dir() / fs::path(name);
    {
        std::error_code ec;
        fs::create_directories(base_dir(), ec);
        if (!fs::create_directory(folder, ec))
            return fail("cannot create staff dir: " + (ec ? ec.message() : std::string("the folder already exists")));
    }
    std::error_code ec;
    fs::create_directories(folder / "state", ec);
    if (ec)
        return fail("cannot create state dir: " + ec.message());

    Staff s;
    s.name = name;
    s.title = trimmed(request.title);
    if (s.title.empty())
        s.title = name;
    s.company = models::normalize_company_id(request.company);
    s.model = trimmed(request.model);
    s.skills = request.skills.value_or(std::vector<std::string>{});
    s.assignments = request.assignments.value_or(std::vector<StaffAssignment>{});
    s.brief = default_brief();
    s.guard.scope = request.guard_scope.value_or(std::vector<std::string>{});
    s.guard.confirm_on = request.confirm_on.value_or(std::vector<std::string>{});
    s.enabled = request.enabled;
    s.dir = folder;

    // The folder is new (made just above), so there is no earlier file to
    // keep in it. The manifest is named last: a folder is a member once it
    // has one, and by then its other files are in place.
    TRY(write_new_member_files(
        folder, base_dir(),
        {{s.persona_path(), default_persona(s), "persona.md"},
         {s.brief_path(), unicode_blank(request.brief) ? default_brief_text(s) : request.brief, "brief.md"},
         {s.manifest_path(), manifest_text(s), "staff.toml"}}));
    auto back = reread(folder, name);
    if (!back)
        return fail("staff created but not found after reload");
    return std::move(*back);
}

Result<Staff> StaffStore::update(const std::string& name, const StaffWriteRequest& request)
{
    Staff s = TRY(member(name));
    if (!request.title.empty())
        s.title = trimmed(request.title);
    if (!request.model.empty())
        s.model = trimmed(request.model);
    // A list given replaces the stored one, an empty one included: that is
    // how the last entry of a list is removed.
    if (request.skills)
        s.skills = *request.skills;
    if (request.assignments)
        s.assignments = *request.assignments;
    if (request.guard_scope)
        s.guard.scope = *request.guard_scope;
    if (request.confirm_on)
        s.guard.confirm_on = *request.confirm_on;
    if (!unicode_blank(request.company))
        s.company = models::normalize_company_id(request.company);
    if (s.company.empty())
        s.company = "default";
    if (replaces_text(request.persona))
        TRY(write_member_file(s.persona_path(), request.persona, "persona.md"));
    if (replaces_text(request.brief))
        TRY(write_member_file(s.brief_path(), request.brief, "brief.md"));
    TRY(save_manifest(s));
    auto back = reread(s.dir, name);
    if (!back)
        return fail("staff updated but not found after reload");
    return std::move(*back);
}

Result<void> StaffStore::remove(const std::string& name)
{
    Staff s = TRY(member(name));
    std::error_code ec;
    fs::remove_all(s.dir, ec);
    if (ec)
        return fail("cannot remove staff dir: " + ec.message());
    members_.erase(name);
    tell([&](StaffObserver& o) { o.member_removed(name); });
    return ok();
}

Result<Staff> StaffStore::set_enabled(const std::string& name, bool enabled)
{
    Staff s = TRY(member(name));
    s.enabled = enabled;
    return save_and_reload(s);
}

Result<Staff> StaffStore::assign_workspace(const std::string& name, const std::string& workspace,
                                           const std::string& task, std::vector<std::string> channels, bool enabled)
{
    Staff s = TRY(member(name));
    if (unicode_blank(workspace))
        return fail("workspace id is required");
    auto it = std::find_if(s.assignments.begin(), s.assignments.end(),
                           [&](const StaffAssignment& a) { return a.workspace == workspace; });
    if (it != s.assignments.end()) {
        it->task = trimmed(task);
        it->channels = std::move(channels);
        it->enabled = enabled;
    } else {
        s.assignments.push_back({workspace, trimmed(task), std::move(channels), enabled});
    }
    return save_and_reload(s);
}

Result<Staff> StaffStore::unassign_workspace(const std::string& name, const std::string& workspace)
{
    Staff s = TRY(member(name));
    std::erase_if(s.assignments, [&](const StaffAssignment& a) { return a.workspace == workspace; });
    return save_and_reload(s);
}

size_t StaffStore::repoint_stale_models(const std::string& default_model,
                                        const std::function<bool(const std::string&)>& offered)
{
    std::vector<std::string> names;
    for (const auto& [name, s] : members_)
        names.push_back(name);
    size_t moved = 0;
    for (const auto& name : names) {
        Staff s = members_.at(name);
        if (s.model.empty() || offered(s.model))
            continue;
        std::string old = s.model;
        s.model = default_model;
        auto saved = save_manifest(s);
        if (!saved) {
            log::linef("staff", "failed to re-point '{}' to default: {}", name, saved.error().message());
            continue;
        }
        log::linef("staff", "model '{}' no longer available \u2014 staff '{}' re-pointed to default '{}'", old, name,
                   default_model);
        members_[name] = std::move(s);
        tell([&](StaffObserver& o) { o.member_changed(members_.at(name)); });
        ++moved;
    }
    return moved;
}

}  // namespace pelunox::staff
