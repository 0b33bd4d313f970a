/*
 * Opens, creates and describes a git repository through libgit2. init, discover and clone obtain a
 * raw handle and pass it to with_objects_loaded, which wraps it in an AgentRepo that owns it,
 * gives it the configuration git would read, and loads the object database before it is returned.
 * init and discover refuse SHA-256 repositories before that step. When opening fails, discover
 * reads the repository's config file itself to give a more exact reason. The query methods then
 * work on that one handle and its configuration.
 */
#include "agent-core/src/repo.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/content_filter.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/libgit2_api.hpp"

namespace pelunox::agent_core {

namespace {

// Strips the prefix as often as it is repeated: "refs/heads/refs/heads/x" gives "x". Any other
// name, such as "refs/remotes/origin/main", comes back whole.
std::string without_heads_prefix(std::string name)
{
    static constexpr std::string_view prefix = "refs/heads/";
    size_t start = 0;
    while (std::string_view(name).substr(start).starts_with(prefix))
        start += prefix.size();
    return name.substr(start);
}

bool reference_exists(git_repository* repo, const char* name)
{
    git_reference* ref = nullptr;
    if (git2().reference_lookup(&ref, repo, name) != 0)
        return false;
    git2().reference_free(ref);
    return true;
}

// Whether the repository at `git_dir` keeps SHA-256 object ids (its config
// sets extensions.objectformat), which the libgit2 the engine is built
// against cannot read.
bool declares_sha256(const std::filesystem::path& git_dir)
{
    std::ifstream in(git_dir / "config");
    std::string section;
    for (std::string line; std::getline(in, line);) {
        std::string text;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text.starts_with("[")) {
            section = text;
            continue;
        }
        if (section.starts_with("[extensions") && text == "objectformat=sha256")
            return true;
    }
    return false;
}

// The common git folder of a git folder: the one its "commondir" file
// names (a linked worktree's), else itself.
std::filesystem::path common_dir_of(const std::filesystem::path& git_dir)
{
    std::ifstream in(git_dir / "commondir");
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        return git_dir;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // A linked worktree at /r/.git/worktrees/w usually names "../..", which gives
    // /r/.git/worktrees/w/../.., the main git folder.
    const std::filesystem::path named(line);
    return named.is_absolute() ? named : git_dir / named;
}

bool env_truthy(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return false;
    std::string text;
    for (const char* c = v; *c; ++c)
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return text == "true" || text == "yes" || text == "on" || text == "1";
}

// The settings GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>
// give, as the text of a config file; empty when there are none. A key
// without a dot is left out (git refuses it), as the engine's own reader
// leaves it out.
std::string environment_config_text()
{
    const char* count_text = std::getenv("GIT_CONFIG_COUNT");
    if (!count_text || !*count_text)
        return {};
    char* end = nullptr;
    const long count = std::strtol(count_text, &end, 10);
    // The whole value must be a number: "2x" stops at x and gives no settings.
    if (!end || *end != '\0')
        return {};
    // Quoting keeps characters such as "#" or leading spaces part of the value; backslash and
    // quote are escaped so that they do not end it.
    auto quoted = [](std::string_view text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else
                out += c;
        }
        return out + '"';
    };
    std::string out;
    for (long i = 0; i < count && i < 1000; ++i) {
        const char* key = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
        const char* value = std::getenv(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
        const std::string_view name = key ? key : "";
        // The first dot ends the section and the last one starts the variable name; what lies
        // between is the subsection and may hold dots. "remote.origin.url" with value x becomes
        // [remote "origin"] and url = "x"; "core.bare" has one dot and no subsection.
        const size_t dot = name.find('.'), last = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || last + 1 == name.size())
            continue;
        out += "[" + std::string(name.substr(0, dot));
        if (dot != last)
            out += " " + quoted(name.substr(dot + 1, last - dot - 1));
        out += "]\n\t" + std::string(name.substr(last + 1)) + " = " + quoted(value ? value : "") + "\n";
    }
    return out;
}

// A file holding `text` that the library can read by path, kept in memory
// (the settings may carry a credential, which is never written to disk)
// for as long as the process lasts; one for each distinct text.
std::optional<std::string> memory_config_file(const std::string& text)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> files;
    std::lock_guard lock(mutex);
    if (auto it = files.find(text); it != files.end())
        return it->second;
    const int fd = ::memfd_create("git-config-environment", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    for (size_t done = 0; done < text.size();) {
        // write may take only part of the text, so the loop continues from done. On failure
        // nothing is recorded and the next call tries again.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    // The descriptor stays open, because the /proc path works only while it is. MFD_CLOEXEC keeps
    // it out of programs this process executes.
    return files.emplace(text, "/proc/self/fd/" + std::to_string(fd)).first->second;
}

// Gives the repository handle the configuration git would read, so that
// every operation through the library reads the same files as git (the
// library on its own keeps the user's files it found when it started, and
// does not know git's variables that name them).
void use_git_config(git_repository* repo)
{
    const char* path = git2().repository_path(repo);
    const char* common = git2().repository_commondir(repo);
    if (!path)
        return;
    const std::filesystem::path git_dir(path), common_dir(common ? common : path);
    bool worktree_config = false;
    {
        // The per-worktree file counts only if the shared config turns it on, so that config is
        // read alone first, before the combined one is built.
        git_config* own = nullptr;
        if (git2().config_open_ondisk(&own, (common_dir / "config").c_str()) == 0) {
            int on = 0;
            worktree_config = git2().config_get_bool(&on, own, "extensions.worktreeconfig") == 0 && on;
            git2().config_free(own);
        }
    }
    git_config* config = nullptr;
    if (git2().config_new(&config) != 0)
        return;
    for (const ConfigFile& file : git_config_files(git_dir, common_dir, worktree_config)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file.path, ec) && file.level != GIT_CONFIG_LEVEL_LOCAL)
            continue;
        // The last argument 0 forbids replacing a level already present, so each entry of the list
        // needs its own level. Passing repo lets conditional includes be evaluated.
        if (git2().config_add_file_ondisk(config, file.path.c_str(), static_cast<git_config_level_t>(file.level), repo,
                                          0) != 0) {
            git2().config_free(config);
            return;  // the library's own reading stands
        }
    }
    // Settings given through the environment come last, above every file,
    // as git reads them.
    if (const std::string text = environment_config_text(); !text.empty()) {
        // A failure here drops the whole new configuration instead of using it without the
        // environment's settings. The level above GIT_CONFIG_LEVEL_APP makes these settings win
        // over the worktree file.
        const std::optional<std::string> file = memory_config_file(text);
        if (!file ||
            git2().config_add_file_ondisk(config, file->c_str(),
                                          static_cast<git_config_level_t>(GIT_CONFIG_LEVEL_APP + 1), repo, 0) != 0) {
            git2().config_free(config);
            return;
        }
    }
    (void)git2().repository_set_config(repo, config);
    // The repository holds its own reference by now, so this releases only the local one.
    git2().config_free(config);
}

}  // namespace

// Lists the files from lowest to highest precedence, each with the libgit2 level that gives it
// that rank. Paths are returned whether or not they exist; use_git_config skips missing ones,
// apart from the repository's own config.
std::vector<ConfigFile> git_config_files(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir,
                                         bool worktree_config)
{
    std::vector<ConfigFile> out;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    if (!env_truthy("GIT_CONFIG_NOSYSTEM")) {
        const std::string system = env("GIT_CONFIG_SYSTEM");
        out.push_back({system.empty() ? std::filesystem::path("/etc/gitconfig") : std::filesystem::path(system),
                       GIT_CONFIG_LEVEL_SYSTEM});
    }
    // Once set, this variable replaces both the XDG file and ~/.gitconfig; set but empty means no
    // user file at all. It is read directly because env() returns the same empty string for unset
    // and empty.
    if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
        if (*global)
            out.push_back({global, GIT_CONFIG_LEVEL_GLOBAL});
    } else {
        const std::string xdg = env("XDG_CONFIG_HOME"), home = env("HOME");
        if (!xdg.empty())
            out.push_back({std::filesystem::path(xdg) / "git" / "config", GIT_CONFIG_LEVEL_XDG});
        else if (!home.empty())
            out.push_back({std::filesystem::path(home) / ".config" / "git" / "config", GIT_CONFIG_LEVEL_XDG});
        if (!home.empty())
            out.push_back({std::filesystem::path(home) / ".gitconfig", GIT_CONFIG_LEVEL_GLOBAL});
    }
    out.push_back({common_dir / "config", GIT_CONFIG_LEVEL_LOCAL});
    if (worktree_config)
        out.push_back({git_dir / "config.worktree", GIT_CONFIG_LEVEL_APP});
    return out;
}

// Returns the reason the format is refused, or nothing. The file is first scanned into the version
// and the extension names, which are then judged together, because the version decides whether
// extensions count.
std::optional<std::string> unsupported_format(const std::filesystem::path& git_dir)
{
    // Read as git reads its own config for this check: the repository's
    // file alone, names of sections and keys in any case.
    std::ifstream in(common_dir_of(git_dir) / "config");
    // Without a repositoryformatversion line, or without a config file, the repository counts as
    // version 0.
    std::string section, version = "0";
    std::vector<std::string> extensions;
    for (std::string line; std::getline(in, line);) {
        std::string text;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            if (!quoted && (c == '#' || c == ';'))
                break;
            if (c != ' ' && c != '\t' && c != '\r')
                text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (text.starts_with("[")) {
            // A key may follow the header on the same line: "[core] repositoryformatversion = 1"
            // leaves section "core" and text "repositoryformatversion=1".
            const size_t close = text.find(']');
            section = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            text = close == std::string::npos ? std::string() : text.substr(close + 1);
            if (text.empty())
                continue;
        }
        const std::string key = text.substr(0, text.find('='));
        if (section == "core" && key == "repositoryformatversion" && text.size() > key.size())
            version = text.substr(key.size() + 1);
        else if (section == "extensions" && !key.empty())
            extensions.push_back(key);
    }
    if (version != "0" && version != "1")
        return "unsupported repository format version " + version;
    if (version == "0")
        return std::nullopt;  // git reads no extension of a version 0 repository
    // The names were lowered while reading, so an entry in kKnownExtensions matches only if it is
    // lower case.
    for (const std::string& name : extensions)
        if (std::find(std::begin(kKnownExtensions), std::end(kKnownExtensions), std::string_view(name)) ==
            std::end(kKnownExtensions))
            return "unsupported repository extension '" + name + "'";
    return std::nullopt;
}

// Recognises a refusal by the start of its text, or by the whole text for SHA-256, so the wording
// here and in unsupported_format must change together. Text put in front of a message would stop
// it matching.
bool is_format_refusal(std::string_view error)
{
    return error == sha256_unsupported || error.starts_with("unsupported repository extension '") ||
           error.starts_with("unsupported repository format version ");
}

Result<AgentRepo> AgentRepo::init(const std::filesystem::path& path)
{
    TRY(ensure_libgit2());
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to create directory " + path.string()));
    // Checked before repository_init, which would otherwise open an existing repository there;
    // path / ".git" covers a normal one and path itself a bare one.
    if (declares_sha256(path / ".git") || declares_sha256(path))
        return fail(std::string(sha256_unsupported));
    git_repository* repo = nullptr;
    if (git2().repository_init(&repo, path.c_str(), 0) != 0)
        return fail(git_error_with_context("failed to initialize repository at " + path.string()));
    return with_objects_loaded(repo, "failed to initialize repository at " + path.string());
}

Result<AgentRepo> AgentRepo::discover(const std::filesystem::path& path)
{
    TRY(ensure_libgit2());
    // Opened from the path itself, as git finds it: the nearest ".git" above
    // it, a folder or a "gitdir:" file (relative or absolute), and the
    // working folder is the one holding that ".git", wherever the git folder
    // lies. Opening the git folder directly would take its parent instead.
    std::error_code ec;
    const std::filesystem::path start =
        std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec) ? path.parent_path() : path;
    git_repository* repo = nullptr;
    if (git2().repository_open_ext(&repo, start.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) == 0) {
        // The library takes any object format for its own: SHA-256 ids are
        // refused here.
        const std::filesystem::path git_dir = git2().repository_path(repo);
        if (!declares_sha256(common_dir_of(git_dir)))
            return with_objects_loaded(repo, "no repository found at " + path.string());
        git2().repository_free(repo);
        return fail(std::string(sha256_unsupported));
    }
    // Opening failed. Only the git folder is looked up now, so that an unsupported format can be
    // reported as such instead of as no repository.
    git_buf found = GIT_BUF_INIT;
    std::filesystem::path git_dir;
    if (git2().repository_discover(&found, path.c_str(), 1, nullptr) == 0)
        git_dir = found.ptr ? found.ptr : "";
    git2().buf_dispose(&found);
    if (!git_dir.empty() && declares_sha256(common_dir_of(git_dir)))
        return fail(std::string(sha256_unsupported));
    if (!git_dir.empty())
        if (auto refused = unsupported_format(git_dir))
            return fail(std::move(*refused));
    return fail(git_error_with_context("no repository found at " + path.string()));
}

Result<AgentRepo> AgentRepo::with_objects_loaded(git_repository* repo, std::string context)
{
    // Wrapped before loading, so that the destructor frees the handle when loading fails.
    AgentRepo opened(repo);
    if (auto loaded = load_object_database(opened.raw()); !loaded)
        return fail(Error(loaded.error()).with_context(std::move(context)));
    return opened;
}

// Takes ownership of the handle. The configuration is set here, before the object database is
// loaded or any other method runs. Each instance built this way creates its own FilterProcesses.
AgentRepo::AgentRepo(git_repository* repo) : repo_(repo), filter_processes_(std::make_shared<FilterProcesses>())
{
    use_git_config(repo_);
}

// The source is left with a null handle, which repository_free ignores in its destructor.
AgentRepo::AgentRepo(AgentRepo&& other) noexcept
    : repo_(std::exchange(other.repo_, nullptr)), filter_processes_(std::move(other.filter_processes_))
{
}

AgentRepo& AgentRepo::operator=(AgentRepo&& other) noexcept
{
    // Without the self check the handle would be freed and then kept as a dangling pointer.
    if (this != &other) {
        git2().repository_free(repo_);
        repo_ = std::exchange(other.repo_, nullptr);
        filter_processes_ = std::move(other.filter_processes_);
    }
    return *this;
}

AgentRepo::~AgentRepo() { git2().repository_free(repo_); }

// Opens the repository a second time instead of sharing the handle, so the result has its own
// configuration and FilterProcesses and can outlive this one.
Result<AgentRepo> AgentRepo::clone() const
{
    // A linked worktree is opened through its working directory's ".git"
    // file, so the second handle sees the same HEAD.
    const char* workdir = git2().repository_workdir(repo_);
    git_repository* repo = nullptr;
    if (git2().repository_open(&repo, workdir ? workdir : git2().repository_path(repo_)) != 0)
        return fail(git_error_with_context("no repository found at " + git_dir().string()));
    return with_objects_loaded(repo, "no repository found at " + git_dir().string());
}

std::filesystem::path AgentRepo::git_dir() const { return git2().repository_path(repo_); }

std::optional<std::filesystem::path> AgentRepo::workdir() const
{
    const char* dir = git2().repository_workdir(repo_);
    if (!dir)
        return std::nullopt;
    return std::filesystem::path(dir);
}

Result<types::Commit> AgentRepo::read_commit(std::string_view hex) const { return commit::read_commit(*this, hex); }

// The answer of branch::active_branch comes first, then HEAD's symbolic target. HEAD is looked up
// without resolving it, so a branch with no commit yet still gives its name, while a detached HEAD
// gives nothing.
std::optional<std::string> AgentRepo::current_branch() const
{
    if (auto active = branch::active_branch(*this))
        return active;
    git_reference* head = nullptr;
    if (git2().reference_lookup(&head, repo_, "HEAD") != 0)
        return std::nullopt;
    ReferencePtr owned(head);
    if (git2().reference_type(head) != GIT_REFERENCE_SYMBOLIC)
        return std::nullopt;
    return without_heads_prefix(git2().reference_symbolic_target(head));
}

// Tries the configured target, then an existing main, then an existing master. "main" is also the
// answer when none of these is found, so the returned branch need not exist.
std::string AgentRepo::default_branch() const
{
    git_config* config = nullptr;
    if (git2().repository_config(&config, repo_) == 0) {
        ConfigPtr owned(config);
        git_buf value = GIT_BUF_INIT;
        if (git2().config_get_string_buf(&value, config, "pelunox.project.targetRef") == 0) {
            std::string target(value.ptr, value.size);
            git2().buf_dispose(&value);
            if (!target.empty())
                return without_heads_prefix(std::move(target));
        }
    }
    if (reference_exists(repo_, "refs/heads/main"))
        return "main";
    if (reference_exists(repo_, "refs/heads/master"))
        return "master";
    return "main";
}

std::filesystem::path AgentRepo::common_dir() const
{
    const char* common = git2().repository_commondir(repo_);
    return common ? std::filesystem::path(common) : git_dir();
}

// A key set to an empty value gives an empty string; an unset one gives nothing.
std::optional<std::string> AgentRepo::config_value(const std::string& key) const
{
    git_config* config = nullptr;
    if (git2().repository_config(&config, repo_) != 0)
        return std::nullopt;
    ConfigPtr owned(config);
    git_buf value = GIT_BUF_INIT;
    if (git2().config_get_string_buf(&value, config, key.c_str()) != 0)
        return std::nullopt;
    std::string out(value.ptr ? value.ptr : "", value.size);
    git2().buf_dispose(&value);
    return out;
}

IgnoreFilter AgentRepo::base_ignore_rules() const
{
    // A bare repository has no working folder, so its git folder takes that place.
    const std::filesystem::path top = workdir().value_or(git_dir());
    return IgnoreFilter::load_exclude(common_dir(), IgnoreFilter::user_file(config_value("core.excludesfile"), top));
}

// Follows HEAD to the commit id, so an attached and a detached HEAD both work; a branch without
// commits gives nothing.
std::optional<std::string> AgentRepo::head_commit_id() const
{
    git_oid oid;
    if (git2().reference_name_to_id(&oid, repo_, "HEAD") != 0)
        return std::nullopt;
    return from_git_oid(&oid).hex();
}

}  // namespace pelunox::agent_core
