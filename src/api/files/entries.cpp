#include "api/files/entries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "api/files/listing.hpp"
#include "core/text/utf8.hpp"
#include "platform/process.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

bool exists_following(const fs::path& path)
{
    struct stat meta {};
    return stat_path(path, meta) == 0;
}

Answer bare_error(unsigned status, std::string_view message)
{
    Json body = Json::object();
    body["error"] = std::string(message);
    return {status, std::move(body)};
}

Answer path_answer(const fs::path& path)
{
    Json rest = Json::object();
    rest["path"] = path_text(path);
    return fs_ok(std::move(rest));
}

}  // namespace

Answer fs_create_file(std::string_view folder, std::string_view name_in)
{
    std::string name = trimmed(name_in);
    if (!fs_valid_name(name))
        return fs_bad("Invalid file name");
    fs::path target = fs::path(std::string(folder)) / name;
    std::string taken = "'" + utf8_lossy(name) + "' already exists";
    if (exists_following(target))
        return fs_bad(taken);
    std::error_code ec;
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return fs_bad(taken);
        return fs_err("cannot create file: " + system_text(errno));
    }
    ::close(fd);
    return path_answer(target);
}

Answer create_directory(std::string_view parent_in, std::string_view name_in)
{
    std::string name = trimmed(name_in);
    if (name.empty())
        return bare_error(400, "Folder name is required");
    if (!fs_valid_name(name))
        return bare_error(400, "Invalid folder name");
    fs::path parent = parent_in.empty() ? home_folder() : fs::path(std::string(parent_in));
    fs::path target = parent / name;
    if (::mkdir(target.c_str(), 0777) != 0)
        return bare_error(500, system_text(errno));
    return path_answer(target);
}

Answer fs_rename(std::string_view path_in, std::string_view name_in)
{
    std::string name = trimmed(name_in);
    if (!fs_valid_name(name))
        return fs_bad("Invalid name");
    fs::path path{std::string(path_in)};
    if (!exists_following(path))
        return fs_bad("Item no longer exists");
    // "a/b/" names b.
    fs::path entry = path.filename().empty() && path.has_relative_path() ? path.parent_path() : path;
    if (!entry.has_relative_path())
        return fs_bad("Invalid path");
    fs::path target = entry.parent_path() / name;
    if (target != entry && exists_following(target))
        return fs_bad("'" + utf8_lossy(name) + "' already exists");
    if (::rename(entry.c_str(), target.c_str()) != 0)
        return fs_err("cannot rename: " + system_text(errno));
    return path_answer(target);
}

Answer fs_delete(std::string_view path_in)
{
    fs::path path{std::string(path_in)};
    struct stat meta {};
    if (lstat_path(path, meta) != 0)
        return fs_bad("Item no longer exists");
    std::error_code ec;
    if (S_ISDIR(meta.st_mode))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec)
        return fs_err("cannot delete: " + ec.message());
    return fs_ok();
}

Result<void> fs_open_with_os(const fs::path& path)
{
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec)
        target = path;
    platform::SpawnOptions o;
    o.program = "xdg-open";
    o.args = {target.string()};
    o.stdin_mode = platform::Stdio::Null;
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::Process::spawn(o);
    if (!child)
        return fail("failed to open file: " + child.error().to_string());
    // Nobody waits for the application; a thread reaps the opener.
    std::thread([p = std::move(*child)]() mutable { (void)p.reap(); }).detach();
    return ok();
}

Answer fs_open(std::string_view path_in)
{
    fs::path path{std::string(path_in)};
    if (!exists_following(path))
        return fs_bad("File no longer exists");
    if (auto opened = fs_open_with_os(path); !opened)
        return fs_err(opened.error().message());
    return fs_ok();
}

}  // namespace pelunox::api::files
