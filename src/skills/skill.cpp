/*
 * Turns a skill's folder into a Skill record and that record into JSON. parse_skill reads SKILL.md
 * through read_skill_file, lets its frontmatter win over values worked out from the folder, and
 * leaves the state at its defaults for the catalogue to fill. Reads that must stay inside the
 * folder go through open_skill_file, which holds the folder by descriptor and walks from there
 * with openat2, or checks the path by name on kernels without that call. Failures come back as
 * nullopt, or as -1 from the open functions, so one broken folder costs one skill.
 */
#include "skills/skill.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "core/text/utf8.hpp"
#include "skills/confine.hpp"
#include "skills/endpoints.hpp"
#include "skills/frontmatter.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A declared file that does not exist reads the same as one never declared, so a stale "server"
// entry does not make the skill interactive.
std::optional<fs::path> existing_file_in(const fs::path& dir, const std::optional<std::string>& entry)
{
    if (!entry || entry->empty())
        return std::nullopt;
    // Only a file really inside the folder: a "setup: ../../x" names none.
    auto joined = confine_to_skill(dir, *entry);
    if (!joined || !is_file(*joined))
        return std::nullopt;
    return *joined;
}

}  // namespace

std::optional<std::string> read_file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators stop at a read error just as they do at the end of the file, so only bad()
    // tells a cut-off text from a whole one.
    if (in.bad())
        return std::nullopt;
    return text;
}

namespace {

// Gives the kernel's own result, -1 with errno on failure. openat2 answers EAGAIN when a rename or
// mount elsewhere keeps it from proving that a walk stayed beneath its folder, so that is tried
// again like an interrupted call.
long open2(int at, const char* name, const open_how& how)
{
    for (;;) {
        long r = ::syscall(SYS_openat2, at, name, &how, sizeof how);
        if (r >= 0 || (errno != EAGAIN && errno != EINTR))
            return r;
    }
}

}  // namespace

int open_skill_folder(const fs::path& dir)
{
    open_how how{};
    // O_PATH gives a handle to walk from, not one to read. O_NOFOLLOW covers just the last name of
    // the path, so links in the parent folders are still followed.
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(open2(AT_FDCWD, dir.c_str(), how));
}

int open_skill_file_at(int folder, std::string_view relative)
{
    // RESOLVE_BENEATH refuses absolute paths, so "/docs/a.md" has to become "docs/a.md" first.
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    // One walk from the held folder, which the kernel keeps beneath it: a
    // link (or a folder on the way swapped for one) that leads out of it, a
    // ".." past it or a magic link fails the open itself.
    open_how how{};
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the caller
    // could look at the file's type.
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel rejects an empty name, so "" or "/" opens the folder itself as ".".
    const std::string name(relative.empty() ? std::string_view(".") : relative);
    return static_cast<int>(open2(folder, name.c_str(), how));
}

int open_skill_file(const fs::path& dir, std::string_view relative)
{
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    // The folder itself held, never a link to another: a name swapped for a
    // link after this leads nowhere.
    const int folder = open_skill_folder(dir);
    // ENOSYS alone leads to the check by name. Any other error is a real refusal and must not get
    // a second try by weaker means.
    if (folder < 0 && errno == ENOSYS) {
        // A kernel before openat2: judged by name, then opened without
        // following a link at the last step.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(dir, ec)))
            return -1;
        auto resolved = confine_to_skill(dir, relative);
        if (!resolved)
            return -1;
        return ::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (folder < 0)
        return -1;
    const int fd = open_skill_file_at(folder, relative);
    // close() may overwrite errno, and the caller is promised the errno of the open.
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return fd;
}

// Reads up to 64 KiB at a time until read() gives 0. An error midway drops what was already
// gathered, so the caller gets the whole file or nothing; an empty file gives an empty string, not
// nullopt.
std::optional<std::string> read_skill_file(const fs::path& dir, std::string_view relative)
{
    const int fd = open_skill_file(dir, relative);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    // A regular file only: a FIFO would never end, a device never stop.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

Json SkillState::to_json() const
{
    Json out = Json::object();
    out["status"] = status;
    out["error"] = error ? Json(*error) : Json(nullptr);
    out["port"] = port;
    out["setup_done"] = setup_done;
    out["updated_at"] = updated_at;
    return out;
}

// TRY leaves with the error at the first member that does not fit, so a half-filled state is never
// returned.
Result<SkillState> SkillState::from_json(const Json& value)
{
    FieldReader r(value);
    SkillState s;
    s.status = TRY(r.get<std::string>("status"));
    s.error = TRY(r.get_opt<std::string>("error"));
    s.port = TRY(r.get_or<uint16_t>("port", 0));
    s.setup_done = TRY(r.get_or<bool>("setup_done", false));
    s.updated_at = TRY(r.get_or<std::string>("updated_at", std::string()));
    return s;
}

bool Skill::has_config() const
{
    return is_file(dir / "config.json");
}

std::optional<fs::path> Skill::config_schema_path() const
{
    if (!has_config())
        return std::nullopt;
    return dir / "config.json";
}

// A missing file, broken JSON and a top-level array or number all give {}, so callers can look up
// keys without checking the kind first.
Json Skill::config_values() const
{
    auto text = read_skill_file(dir, "config.values.json");
    if (!text)
        return Json::object();
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

fs::path Skill::env_dir() const
{
    return dir / "env";
}

// Only composes the path; whether the environment has been built is for the caller to check.
fs::path Skill::venv_python() const
{
    return dir / "env" / ".venv" / "bin" / "python";
}

bool Skill::has_server() const
{
    if (interactive && server)
        return true;
    return has_endpoints(dir);
}

// Port 0 stands for no recorded port.
std::optional<std::string> Skill::server_url() const
{
    if (state.port == 0)
        return std::nullopt;
    return loopback_url(state.port);
}

// A recorded process that is known to be dead does not settle the matter: the embedded server is
// asked next. "server_url" rests on the recorded port alone, so it is null at port 0 even if
// "server_running" is true.
Json Skill::to_json(std::optional<bool> external_alive) const
{
    std::vector<std::string> endpoints = endpoint_names(dir);
    bool running = pid.has_value() && external_alive.value_or(true);
    if (!running)
        running = embedded_running_url(embedded_key(dir, name)).has_value();

    Json out = Json::object();
    out["name"] = name;
    out["description"] = description;
    out["env"] = env;
    out["version"] = version;
    out["interactive"] = interactive;
    // The same rule as has_server(), applied to the endpoint list already fetched above.
    out["has_server"] = (interactive && server) || !endpoints.empty();
    out["server_entry"] = server ? Json(server->string()) : Json(nullptr);
    out["status"] = state.status;
    out["error"] = state.error ? Json(*state.error) : Json(nullptr);
    out["port"] = state.port;
    auto url = server_url();
    out["server_url"] = url ? Json(*url) : Json(nullptr);
    out["server_running"] = running;
    out["builtin_endpoints"] = endpoints;
    out["setup_done"] = state.setup_done;
    out["has_config"] = has_config();
    out["has_adapter"] = adapter.has_value();
    out["adapter_interfaces"] = adapter ? adapter->interface_names() : std::vector<std::string>{};
    out["updated_at"] = state.updated_at;
    out["dir"] = dir.string();
    return out;
}

std::string detect_env(const fs::path& dir)
{
    if (is_file(dir / "requirements.txt") || is_file(dir / "setup.py") || is_file(dir / "pyproject.toml"))
        return "python";
    if (auto text = read_skill_file(dir, "SKILL.md")) {
        if (text->find("pip install") != std::string::npos || text->find("python") != std::string::npos)
            return "python";
    }
    if (is_file(dir / "package.json"))
        return "node";
    return "none";
}

std::optional<Skill> parse_skill(const fs::path& dir)
{
    auto text = read_skill_file(dir, "SKILL.md");
    if (!text || !utf8_well_formed(*text))
        return std::nullopt;
    Frontmatter fm = parse_frontmatter(*text);

    Skill s;
    s.name = fm.name;
    if (s.name.empty()) {
        // A path with a trailing slash has an empty filename: "skills/pdf/" gives "", and its
        // parent_path "skills/pdf" then gives "pdf".
        std::string folder = dir.filename().string();
        if (folder.empty())
            folder = dir.parent_path().filename().string();
        s.name = !folder.empty() && utf8_well_formed(folder) ? folder : "skill";
    }
    s.description = fm.description.empty() ? "Custom skill" : fm.description;
    s.env = fm.env.empty() ? detect_env(dir) : fm.env;
    s.version = frontmatter_version(*text);
    s.setup = existing_file_in(dir, fm.setup);
    s.server = existing_file_in(dir, fm.server);
    s.interactive = fm.interactive || s.server.has_value();
    // Runs after the name is settled, since validate takes it. A rejected manifest costs the skill
    // its adapter, not its place in the catalogue.
    if (auto adapter = WebAdapter::load(dir)) {
        auto valid = adapter->validate(dir, s.name);
        if (valid)
            s.adapter = std::move(*adapter);
        else
            log::warn("skills", fmt::format("{}: adapter.json rejected: {}", s.name, valid.error().message()));
    }
    s.dir = dir;
    return s;
}

}  // namespace pelunox::skills
