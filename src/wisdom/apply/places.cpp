/*
 * Resolves where a proposal or revision acts and does the file work there. Company lookups all end
 * in company_of_session, fed with the session of the first evidence entry, and the memory services
 * are opened for the company found that way. The path helpers work on the text of a path without
 * asking the file system, while the file helpers turn operating system errors into a Result. Skill
 * files go through a temporary file and a rename, whereas write_file_text overwrites in place.
 */
#include "wisdom/apply/places.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "memory/scopes.hpp"
#include "skills/skill.hpp"
#include "stores/ids.hpp"
#include "wisdom/rules_hint.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::apply {

namespace {

tl::unexpected<Error> os_failure(const std::error_code& ec) { return fail(ec.message()); }

std::string first_session(const std::vector<EvidenceRef>& evidence)
{
    // Later evidence entries are ignored, and an empty list gives the empty session id.
    return evidence.empty() ? std::string() : evidence.front().session_id;
}

}  // namespace

Result<void> check_plain_name(std::string_view name)
{
    // A NUL is refused as well, because calls that take C strings would end the name there and act
    // on a shorter one.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return fail(fmt::format("`{}` is not a plain name: a rule or skill is named without folders", name));
    return {};
}

fs::path rule_path(std::string_view name) { return rules_dir() / (std::string(name) + ".md"); }

bool directly_in(const fs::path& path, const fs::path& folder)
{
    // Cleaning first makes "/r/sub/../a.md" count as "/r/a.md", which lies directly in "/r", while
    // "/r/sub/a.md" is refused because its parent is "/r/sub". A path ending in a slash has no
    // file name and is refused too.
    fs::path p = path.lexically_normal();
    if (!p.has_filename() || p.filename() == "." || p.filename() == "..")
        return false;
    return p.parent_path() == folder.lexically_normal();
}

std::string company_of_session(const WisdomServices& svc, std::string_view session_id)
{
    return memory::company_for_session(svc.data_dir, svc.sessions(), svc.workspaces(), session_id);
}

std::string company_of_evidence(const WisdomServices& svc, const std::vector<EvidenceRef>& evidence)
{
    return company_of_session(svc, first_session(evidence));
}

std::string company_of_proposal(const WisdomServices& svc, std::string_view proposal_id)
{
    std::string session;
    {
        // The inner scope drops the store lock before the sessions and workspaces are consulted.
        // An unknown proposal id leaves the session empty.
        auto store = svc.wisdom->lock();
        if (auto p = store->proposal(proposal_id))
            session = first_session(p->evidence);
    }
    return company_of_session(svc, session);
}

memory::MemoryService memory_svc(const WisdomServices& svc, const std::vector<EvidenceRef>& evidence)
{
    return memory::MemoryService::open_for(svc.data_dir, company_of_evidence(svc, evidence));
}

memory::MemoryService memory_svc_for_revision(const WisdomServices& svc, std::string_view proposal_id)
{
    return memory::MemoryService::open_for(svc.data_dir, company_of_proposal(svc, proposal_id));
}

std::string skill_name_from_path(const Revision& r)
{
    if (!r.target_path)
        return {};
    // For "/s/deploy/SKILL.md" the parent is "/s/deploy" and the result "deploy". A bare
    // "SKILL.md" has an empty parent and gives an empty name.
    fs::path folder = fs::path(*r.target_path).lexically_normal().parent_path();
    if (!folder.has_filename())
        return {};
    return folder.filename().string();
}

fs::path deleted_skill_folder(const WisdomServices& svc, std::string_view revision_id)
{
    return svc.data_dir / "ai" / "wisdom_deleted" / std::string(revision_id);
}

std::optional<std::string> read_file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    // An empty file sets the fail bit of ss, which is not tested, so it comes back as an empty
    // text and not as nothing.
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(ss).str();
}

Result<void> write_file_text(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so an error such as a full disk may appear only
    // here; the test below covers both the write and the close.
    out.close();
    if (!out)
        return fail(std::strerror(errno));
    return {};
}

std::optional<std::string> read_skill_text(const fs::path& folder, std::string_view name)
{
    return skills::read_skill_file(folder, name);
}

Result<void> write_skill_text(const fs::path& folder, std::string_view name, std::string_view text)
{
    std::error_code ec;
    // The error code is not read, since a folder that could not be made shows up as a failed open
    // below.
    fs::create_directories(folder, ec);
    // Later calls name their files relative to this descriptor, so swapping the folder's path
    // midway cannot redirect them.
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return fail(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    const std::string target(name);
    const std::string temp = fmt::format(".{}.tmp-{}", target, stores::new_id());
    // Takes the error number as an argument because unlinkat and close may overwrite errno before
    // the message is built.
    auto failed = [&](int err) {
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return fail(fmt::format("{}: {}", (folder / target).string(), std::strerror(err)));
    };
    // O_EXCL makes the call fail if the temporary name exists in any form, a link included.
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(errno);
    size_t done = 0;
    // One write may take only part of the text: if 4096 of 10000 bytes are accepted, the next
    // round starts at offset 4096. An interrupted call is repeated, and a result of 0 is reported
    // as EIO because errno says nothing then.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return failed(errno);
    // The rename replaces the name in one step, so a reader finds either the old text or the whole
    // new one.
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0)
        return failed(errno);
    ::close(dir);
    return {};
}

Result<void> create_parent_dirs(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return os_failure(ec);
    return {};
}

Result<void> remove_one_file(const fs::path& path)
{
    std::error_code ec;
    // Removing a missing file returns false without an error, so one is made here to let the
    // caller know nothing was removed.
    if (!fs::remove(path, ec) && !ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return os_failure(ec);
    return {};
}

Result<void> move_folder(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
        return os_failure(ec);
    fs::rename(from, to, ec);
    if (!ec)
        return {};
    // Only a move between file systems falls through to copying; other errors are returned with
    // the source still in place.
    if (ec != std::errc::cross_device_link)
        return os_failure(ec);
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return os_failure(ec);
    // The source goes only after the whole copy succeeded, so a failed copy does not lose it.
    fs::remove_all(from, ec);
    if (ec)
        return os_failure(ec);
    return {};
}

}  // namespace pelunox::wisdom::apply
