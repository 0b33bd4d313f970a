// The ways a user's repository can be configured, against the operations
// that read or write its working folder. Every cell is checked against git
// itself: the same status before and after (`--porcelain=v2 -uall`), the
// same bytes and mode of every working file as git's own run of the same
// operation on a copy of the folder, refs and HEAD where they stood,
// `git fsck --full` clean, and an agent commit that changes exactly the
// paths git's status lists.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/text/utf8.hpp"
#include "fresh_process.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitOutput;
using test::GitRepo;

// What stands at each path of a folder (".git" left out at its top): a
// file's mode and bytes, a link's target.
using Files = std::map<std::string, std::string>;

Files files_of(const fs::path& root, const fs::path& skip = {})
{
    Files out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        std::string rel = p.lexically_relative(root).native();
        if (rel == ".git" || (!skip.empty() && p == skip)) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "link " + fs::read_symlink(p).native();
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = std::string((st.st_mode & 0100) ? "exec " : "file ") + test::read_text(p);
        }
    }
    return out;
}

// A long-running filter speaking git's filter protocol: rot13 both ways, or
// one of the ways a filter can decline or break, as its first argument
// says. With a second argument it notes there when it starts and ends and
// each request it gets. "delay" takes each path named "slow..." that a
// smudge lets it answer later to answer later, and hands back one of them
// each time it is asked which it has ready; "delay-never" takes them and
// never has any ready.
constexpr const char* kProcessFilter = R"PY(import os, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
mode = sys.argv[1]
log = sys.argv[2] if len(sys.argv) > 2 else None
def note(text):
    if log:
        with open(log, "a") as f:
            f.write(text + "\n")
FLUSH = object()
def packet():
    head = inp.read(4)
    if len(head) < 4:
        raise SystemExit(0)
    n = int(head, 16)
    return FLUSH if n == 0 else inp.read(n - 4)
def lines():
    got = []
    while True:
        p = packet()
        if p is FLUSH:
            return got
        got.append(p.rstrip(b"\n").decode("utf-8", "surrogateescape"))
def send(data):
    out.write(b"%04x" % (len(data) + 4) + data)
def text(line):
    send(line.encode() + b"\n")
def flush():
    out.write(b"0000")
    out.flush()
rot = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                      b"NOPQRSTUVWXYZABCDEFGHIJKLMnopqrstuvwxyzabcdefghijklm")
note("start %d" % os.getpid())
try:
    if mode == "nostart":
        raise SystemExit(1)
    hello = lines()
    assert hello[0] == "git-filter-client" and "version=2" in hello[1:]
    text("git-filter-server")
    text("version=2")
    flush()
    offered = lines()
    caps = {"clean-only": ["clean"], "smudge-only": ["smudge"], "badcap": ["clean", "frobnicate"]}.get(mode, ["clean", "smudge", "delay"])
    for cap in caps:
        if cap == "frobnicate" or "capability=" + cap in offered:
            text("capability=" + cap)
    flush()
    held, ready = {}, []
    while True:
        meta = dict(line.split("=", 1) for line in lines())
        if meta["command"] == "list_available_blobs":
            out_now = ready[:1] if mode == "delay" else []
            del ready[:len(out_now)]
            note("list " + ",".join(out_now))
            for path in out_now:
                text("pathname=" + path)
            flush()
            text("status=success")
            flush()
            continue
        data = b""
        while True:
            p = packet()
            if p is FLUSH:
                break
            data += p
        path = meta["pathname"]
        if path in held and not data:
            data = held.pop(path)
            note("again " + path)
        elif meta.get("can-delay") == "1" and os.path.basename(path).startswith("slow") and mode.startswith("delay"):
            held[path] = data
            ready.append(path)
            note("delayed " + path)
            text("status=delayed")
            flush()
            continue
        else:
            note(meta["command"] + " " + path)
        if mode == "crash":
            raise SystemExit(3)
        if mode in ("error", "abort"):
            text("status=" + mode)
            flush()
            continue
        text("status=success")
        flush()
        answer = data.translate(rot)
        for at in range(0, len(answer), 65516):
            send(answer[at:at + 65516])
        flush()
        if mode == "late-error":
            text("status=error")
        flush()
finally:
    note("end %d" % os.getpid())
)PY";

// The command that runs the filter script (written beside the repository,
// outside its folder) in the mode.
std::string process_filter(const GitRepo& r, const std::string& mode, const fs::path& log = {})
{
    const fs::path script = r.path().parent_path() / "tools" / "filter.py";
    if (!fs::exists(script))
        test::write_text(script, kProcessFilter);
    std::string command = "python3 '" + script.string() + "' " + mode;
    if (!log.empty())
        command += " '" + log.string() + "'";
    return command;
}

// One configuration: builds the repository's history (main: first, second;
// side forks from first) and the user's uncommitted work on top.
struct Config {
    std::string name;
    // Extra "-c" settings every git command of this configuration takes
    // (the fixture pins core.autocrlf off otherwise).
    std::vector<std::string> git_settings;
    std::function<void(GitRepo&, const std::function<std::string(std::vector<std::string>)>&)> setup;
    // The file whose blob in an agent commit must be git's cleaned one.
    std::string filtered;
    // SHA-256 object ids, which the engine reads through its own reader and
    // its agent commits writes with its own writer: those answer as for any
    // other repository, every other write is refused, naming itself, and
    // writes nothing.
    bool sha256 = false;
    // What the agent's commit and a stash push refuse with, naming the
    // cause, where they cannot store the working folder as it stands.
    std::string refused_write = {};
    // A file whose local edit git's stash drops (its reset writes over a
    // file marked assume-unchanged) and ours keeps, with that edit.
    std::pair<std::string, std::string> stash_keeps = {};
    // Variables set (or, without a value, left out) for git and for the
    // engine alike, "{home}" standing for git's fixed home; with any, git
    // is not given core.autocrlf=false, so that it reads the user's and the
    // system's files as they are.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
};

// The process's variables set for a while, as they were put back after.
class EnvironmentScope {
public:
    explicit EnvironmentScope(const std::vector<std::pair<std::string, std::optional<std::string>>>& vars)
    {
        for (const auto& [name, value] : vars) {
            const char* was = std::getenv(name.c_str());
            saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
    ~EnvironmentScope()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Cell {
    const Config& config;
    GitRepo repo;
    std::unique_ptr<EnvironmentScope> environment;
    std::string first, second, side;

    explicit Cell(const Config& c) : config(c)
    {
        if (!c.environment.empty()) {
            // What git runs with, the engine runs with too.
            std::vector<std::pair<std::string, std::optional<std::string>>> vars = {
                {"HOME", repo.home().string()},
                {"XDG_CONFIG_HOME", (repo.home() / ".config").string()},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CONFIG_GLOBAL", "/dev/null"},
                {"GIT_CONFIG_SYSTEM", std::nullopt}};
            for (auto [name, value] : c.environment) {
                if (value)
                    if (auto at = value->find("{home}"); at != std::string::npos)
                        value->replace(at, 6, repo.home().string());
                vars.emplace_back(name, value);
                repo.set_env(name, value);
            }
            repo.pin_autocrlf(false);
            environment = std::make_unique<EnvironmentScope>(vars);
        }
        if (c.sha256) {
            fs::remove_all(repo.path() / ".git");
            git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
        }
        first = commit("first", {{"a.txt", "1\n"}, {"keep.txt", "k\n"}, {"sub/b.txt", "b\n"},
                                 {".gitignore", "*.log\n"}});
        git({"checkout", "-qb", "side"});
        side = commit("side", {{"side.txt", "s\n"}, {"a.txt", "side\n"}});
        git({"checkout", "-q", "main"});
        second = commit("second", {{"a.txt", "2\n"}});
        config.setup(repo, [this](std::vector<std::string> args) { return git(std::move(args)); });
        // The work every configuration carries: an edit of a file both
        // branches share, and an untracked file.
        append("keep.txt", "edited\n");
        repo.write("notes.txt", "untracked\n");
    }

    std::vector<std::string> with_settings(std::vector<std::string> args) const
    {
        std::vector<std::string> out;
        for (const auto& s : config.git_settings)
            out.insert(out.end(), {"-c", s});
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    std::string git(std::vector<std::string> args) const { return repo.git(with_settings(std::move(args))); }
    GitOutput run(std::vector<std::string> args) const { return repo.run(with_settings(std::move(args))); }
    std::string commit(const std::string& message, std::initializer_list<std::pair<std::string, std::string>> files)
    {
        for (const auto& [rel, text] : files)
            repo.write(rel, text);
        git({"add", "-A"});
        git({"commit", "-qm", message});
        return repo.rev("HEAD");
    }
    void append(const std::string& rel, const std::string& text) const
    {
        repo.write(rel, test::read_text(repo.path() / rel) + text);
    }

    std::string root() const { return repo.path().string(); }
    std::string status() const { return git({"status", "--porcelain=v2", "-uall"}); }
    std::string refs() const { return git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"}) + git({"rev-parse", "HEAD"}) + run({"symbolic-ref", "-q", "HEAD"}).out; }
    Files files() const { return files_of(repo.path()); }
    // The user's own files in the folder above (where a separate git
    // folder may lie too).
    Files beside() const
    {
        Files out;
        for (const auto& e : fs::directory_iterator(repo.path().parent_path()))
            if (e.is_regular_file())
                out[e.path().filename().native()] = test::read_text(e.path());
        return out;
    }
    bool fsck_clean() const { return run({"fsck", "--full", "--no-dangling"}).status == 0; }
};

// A copy of the whole temporary folder in which git runs the operation the
// engine ran, so the two results can be compared.
struct GitTwin {
    test::TempDir dir;
    fs::path repo;

    explicit GitTwin(const Cell& c)
    {
        const fs::path from = c.repo.path().parent_path();
        if (std::system(("cp -a '" + from.string() + "/.' '" + dir.path().string() + "/'").c_str()) != 0)
            throw std::runtime_error("copy failed");
        repo = dir.path() / c.repo.path().filename();
        // An absolute "gitdir:" would lead the copy back to the original.
        const fs::path dot_git = repo / ".git";
        if (fs::is_regular_file(fs::symlink_status(dot_git))) {
            std::string text = test::read_text(dot_git);
            const std::string was = from.string();
            if (auto at = text.find(was); at != std::string::npos)
                text.replace(at, was.size(), dir.path().string());
            test::write_text(dot_git, text);
        }
    }
    // git in the copy; whether it succeeded.
    bool git(const Cell& c, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-C", repo.string()});
        return c.run(std::move(args)).status == 0;
    }
    Files files() const { return files_of(repo); }
};

std::set<std::string> status_paths(const Cell& c)
{
    std::set<std::string> out;
    std::istringstream in(c.git({"status", "--porcelain", "-uall", "-z", "--no-renames"}));
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.size() > 3)
            out.insert(entry.substr(3));
    return out;
}

// Writes every tracked file again as the configuration checks it out.
void rewrite_checkout(const std::function<std::string(std::vector<std::string>)>& git)
{
    git({"rm", "-rq", "--cached", "."});
    git({"reset", "-q", "--hard"});
}

// History for a sparse checkout: folders and names that patterns tell
// apart, on main and on side, some only on one of them.
void sparse_history(GitRepo& r, const std::function<std::string(std::vector<std::string>)>& git)
{
    git({"checkout", "-q", "side"});
    r.write("far/side.txt", "side only, far\n");
    r.write("far/deeper/y.txt", "side only, deeper\n");
    r.write("top.md", "side only, top\n");
    git({"add", "-A"});
    git({"commit", "-qm", "side's far"});
    git({"checkout", "-q", "main"});
    r.write("far/away.txt", "far\n");
    r.write("far/deeper/x.txt", "deeper\n");
    r.write("sub/doc.md", "doc\n");
    git({"add", "-A"});
    git({"commit", "-qm", "far"});
}

std::vector<Config> configurations()
{
    std::vector<Config> rows = {
        {"plain", {}, [](GitRepo&, const auto&) {}, ""},
        {"gitdir file, relative, git folder beside",
         {},
         [](GitRepo& r, const auto&) {
             fs::rename(r.path() / ".git", r.path().parent_path() / "app.git");
             test::write_text(r.path() / ".git", "gitdir: ../app.git\n");
             test::write_text(r.path().parent_path() / "a.txt", "the user's own file above\n");
         },
         ""},
        {"gitdir file, absolute",
         {},
         [](GitRepo& r, const auto&) {
             const fs::path to = r.path().parent_path() / "elsewhere" / "app.git";
             fs::create_directories(to.parent_path());
             fs::rename(r.path() / ".git", to);
             test::write_text(r.path() / ".git", "gitdir: " + to.string() + "\n");
             test::write_text(r.path().parent_path() / "keep.txt", "above\n");
         },
         ""},
        {"executable bit set",
         {},
         [](GitRepo& r, const auto&) {
             fs::permissions(r.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
         },
         ""},
        {"core.fileMode off",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "core.fileMode", "false"});
             fs::permissions(r.path() / "keep.txt", fs::perms::owner_exec, fs::perm_options::add);
         },
         ""},
        {"tracked file deleted", {}, [](GitRepo& r, const auto&) { fs::remove(r.path() / "sub/b.txt"); }, ""},
        {"tracked ignore file deleted", {}, [](GitRepo& r, const auto&) { fs::remove(r.path() / ".gitignore"); }, ""},
        {"case-only rename",
         {},
         [](GitRepo& r, const auto&) { fs::rename(r.path() / "sub/b.txt", r.path() / "sub/B.txt"); },
         ""},
        {"names that are not UTF-8",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("caf\xe9.txt", "latin-1 name\n");
             git({"add", "caf\xe9.txt"});
             git({"commit", "-qm", "latin-1"});
             r.write("caf\xe9.txt", "edited\n");
             r.write("\xff\xfe-new.txt", "untracked, not UTF-8\n");
         },
         ""},
        {"core.autocrlf=true",
         {"core.autocrlf=true"},
         [](GitRepo& r, const auto& git) {
             // A file committed with CRLF before (by a git without the
             // setting): git leaves its endings be.
             r.write("dos.txt", "one\r\ntwo\r\n");
             r.git({"add", "dos.txt"});
             r.git({"commit", "-qm", "dos"});
             git({"config", "core.autocrlf", "true"});
             rewrite_checkout(git);
         },
         ""},
        {"* text eol=crlf",
         {},
         [](GitRepo& r, const auto& git) {
             r.write(".gitattributes", "* text eol=crlf\n");
             git({"add", ".gitattributes"});
             git({"commit", "-qm", "attributes"});
             rewrite_checkout(git);
         },
         ""},
        {"* text=auto with eol=crlf and a binary file",
         {},
         [](GitRepo& r, const auto& git) {
             r.write(".gitattributes", "* text=auto eol=crlf\n");
             r.write("blob.dat", std::string("bin\0ary\r\n", 10));
             git({"add", ".gitattributes", "blob.dat"});
             git({"commit", "-qm", "attributes"});
             rewrite_checkout(git);
             r.write("blob.dat", std::string("bin\0ary\r\nmore\n", 15));
         },
         ""},
        {"clean and smudge filter",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"});
             git({"config", "filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec"},
        {"long-running process filter, required",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "filter.rotp.process", process_filter(r, "rot")});
             git({"config", "filter.rotp.required", "true"});
             r.write(".gitattributes", "*.sec filter=rotp\n");
             r.write("secret.sec", "Plain Secret\n");
             r.write("sub/more.sec", "Another\n");
             git({"add", ".gitattributes", "secret.sec", "sub/more.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec"},
        {"long-running process filter, not required, declining every path",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "filter.rotp.process", process_filter(r, "error")});
             r.write(".gitattributes", "*.sec filter=rotp\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "the clean filter 'rotp' of secret.sec failed: its process answered error"},
        {"a clean and smudge filter, not required, whose clean fails",
         {},
         [](GitRepo& r, const auto& git) {
             // HEAD holds the filter's output; the edited file would go in
             // as plaintext were the failure passed over, as git passes it.
             git({"config", "filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"});
             git({"config", "filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             r.write("other.sec", "Untouched Secret\n");
             git({"add", ".gitattributes", "secret.sec", "other.sec"});
             git({"commit", "-qm", "secret"});
             // Unchanged, and not racily so (written in the same instant as
             // the index, which a coarse clock allows): the index vouches
             // for it, and its filter is not run.
             fs::last_write_time(r.path() / "other.sec", fs::last_write_time(r.path() / "other.sec") - std::chrono::seconds(10));
             git({"update-index", "-q", "--refresh"});
             git({"config", "filter.rot.clean", "false"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "the clean filter 'rot' of secret.sec failed: exited with 1"},
        {"core.autocrlf=true in ~/.gitconfig",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("dos.txt", "one\r\ntwo\r\n");
             git({"add", "dos.txt"});
             git({"commit", "-qm", "dos"});
             test::write_text(r.home() / ".gitconfig", "[core]\n\tautocrlf = true\n");
             rewrite_checkout(git);
         },
         "",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", std::nullopt}}},
        {"a filter in ~/.gitconfig through includeIf gitdir",
         {},
         [](GitRepo& r, const auto& git) {
             test::write_text(r.home() / ".gitconfig", "[includeIf \"gitdir:repo/\"]\n\tpath = filters.inc\n"
                                                       "[includeIf \"gitdir:elsewhere/\"]\n\tpath = broken.inc\n");
             test::write_text(r.home() / "filters.inc", "[filter \"rot\"]\n\tclean = tr A-Za-z N-ZA-Mn-za-m\n"
                                                        "\tsmudge = tr A-Za-z N-ZA-Mn-za-m\n");
             test::write_text(r.home() / "broken.inc", "[filter \"rot\"]\n\tclean = false\n");
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", std::nullopt}}},
        {"a filter in $XDG_CONFIG_HOME/git/config, ~/.gitconfig including a file",
         {},
         [](GitRepo& r, const auto& git) {
             test::write_text(r.home() / "xdg" / "git" / "config",
                              "[filter \"rot\"]\n\tclean = tr A-Za-z N-ZA-Mn-za-m\n\tsmudge = tr A-Za-z N-ZA-Mn-za-m\n");
             test::write_text(r.home() / ".gitconfig", "[include]\n\tpath = ~/more.inc\n");
             test::write_text(r.home() / "more.inc", "[core]\n\tfileMode = false\n");
             fs::permissions(r.path() / "keep.txt", fs::perms::owner_exec, fs::perm_options::add);
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", std::nullopt}, {"XDG_CONFIG_HOME", "{home}/xdg"}}},
        {"a filter and core.fileMode=false given by GIT_CONFIG_COUNT and its pairs",
         {},
         [](GitRepo& r, const auto& git) {
             fs::permissions(r.path() / "keep.txt", fs::perms::owner_exec, fs::perm_options::add);
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "",
         {},
         {{"GIT_CONFIG_COUNT", "3"},
          {"GIT_CONFIG_KEY_0", "filter.rot.clean"},
          {"GIT_CONFIG_VALUE_0", "tr A-Za-z N-ZA-Mn-za-m"},
          {"GIT_CONFIG_KEY_1", "Filter.rot.Smudge"},
          {"GIT_CONFIG_VALUE_1", "tr A-Za-z N-ZA-Mn-za-m"},
          {"GIT_CONFIG_KEY_2", "core.fileMode"},
          {"GIT_CONFIG_VALUE_2", "false"}}},
        {"core.autocrlf=true in the system file GIT_CONFIG_SYSTEM names",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("dos.txt", "one\r\ntwo\r\n");
             git({"add", "dos.txt"});
             git({"commit", "-qm", "dos"});
             test::write_text(r.home() / "system.gitconfig", "[core]\n\tautocrlf = true\n");
             rewrite_checkout(git);
         },
         "",
         false,
         "",
         {},
         {{"GIT_CONFIG_NOSYSTEM", std::nullopt}, {"GIT_CONFIG_SYSTEM", "{home}/system.gitconfig"}}},
        {"GIT_CONFIG_GLOBAL naming the user's file, GIT_CONFIG_NOSYSTEM leaving the system's out",
         {},
         [](GitRepo& r, const auto& git) {
             // The files the variables leave out would break the filter.
             test::write_text(r.home() / ".gitconfig", "[filter \"rot\"]\n\tclean = false\n");
             test::write_text(r.home() / "system.gitconfig", "[filter \"rot\"]\n\tclean = false\n");
             test::write_text(r.home() / "chosen.gitconfig", "[filter \"rot\"]\n\tclean = tr A-Za-z N-ZA-Mn-za-m\n"
                                                             "\tsmudge = tr A-Za-z N-ZA-Mn-za-m\n");
             r.write(".gitattributes", "*.sec filter=rot\n");
             r.write("secret.sec", "Plain Secret\n");
             git({"add", ".gitattributes", "secret.sec"});
             git({"commit", "-qm", "secret"});
             r.write("secret.sec", "Plain Secret\nand more\n");
         },
         "secret.sec",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", "{home}/chosen.gitconfig"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_SYSTEM", "{home}/system.gitconfig"}}},
        // The user's own ignore files, each where git looks for it: the
        // files they name neither listed nor committed, as git leaves
        // them out.
        {"core.excludesFile in the repository's config, absolute",
         {},
         [](GitRepo& r, const auto& git) {
             test::write_text(r.home() / "my-ignore", ".env\nbuild/\n");
             git({"config", "core.excludesFile", (r.home() / "my-ignore").string()});
             r.write(".env", "API_KEY=sk-not-for-a-commit\n");
             r.write("build/out.o", "object\n");
         },
         ""},
        {"core.excludesFile in ~/.gitconfig, with ~",
         {},
         [](GitRepo& r, const auto&) {
             test::write_text(r.home() / ".gitconfig", "[core]\n\texcludesFile = ~/ignores/global\n");
             test::write_text(r.home() / "ignores" / "global", ".env\n*.o\n");
             r.write(".env", "API_KEY=sk-not-for-a-commit\n");
             r.write("build/out.o", "object\n");
         },
         "",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", std::nullopt}}},
        {"core.excludesFile relative, in the system file",
         {},
         [](GitRepo& r, const auto&) {
             test::write_text(r.home() / "system.gitconfig", "[core]\n\texcludesFile = sub/.my-ignores\n");
             r.write("sub/.my-ignores", "*.o\n");
             r.write("build/out.o", "object\n");
         },
         "",
         false,
         "",
         {},
         {{"GIT_CONFIG_NOSYSTEM", std::nullopt}, {"GIT_CONFIG_SYSTEM", "{home}/system.gitconfig"}}},
        {"git's default ignore file in $XDG_CONFIG_HOME",
         {},
         [](GitRepo& r, const auto&) {
             test::write_text(r.home() / "xdg" / "git" / "ignore", ".env\nbuild/\n");
             r.write(".env", "API_KEY=sk-not-for-a-commit\n");
             r.write("build/out.o", "object\n");
         },
         "",
         false,
         "",
         {},
         {{"XDG_CONFIG_HOME", "{home}/xdg"}}},
        {"git's default ignore file in ~/.config, $XDG_CONFIG_HOME unset",
         {},
         [](GitRepo& r, const auto&) {
             test::write_text(r.home() / ".config" / "git" / "ignore", ".env\n");
             // Where XDG_CONFIG_HOME would lead, were it read: not this.
             test::write_text(r.home() / "xdg" / "git" / "ignore", "*.txt\n");
             r.write(".env", "API_KEY=sk-not-for-a-commit\n");
         },
         "",
         false,
         "",
         {},
         {{"XDG_CONFIG_HOME", std::nullopt}}},
        {"ignore sources in git's precedence",
         {},
         [](GitRepo& r, const auto& git) {
             // core.excludesFile (lowest) ignores what info/exclude takes
             // back, info/exclude what a .gitignore takes back, and a
             // folder's .gitignore beats the top one; a core.excludesFile
             // in the repository wins over the default file, which is not
             // read then.
             test::write_text(r.home() / ".config" / "git" / "ignore", "*.txt\n");
             test::write_text(r.home() / "user-ignore", "*.env\n*.o\nsecret*\n");
             git({"config", "core.excludesFile", "~/user-ignore"});
             test::write_text(r.path() / ".git" / "info" / "exclude", "!kept.env\n*.tmp\n!sub/b.tmp\n");
             r.write("sub/.gitignore", "!keep.tmp\nsecret-here\n");
             r.write(".env", "API_KEY=sk-not-for-a-commit\n");
             r.write("kept.env", "taken back by info/exclude\n");
             r.write("out.o", "object\n");
             r.write("scratch.tmp", "tmp\n");
             r.write("sub/keep.tmp", "taken back by a .gitignore\n");
             r.write("sub/b.tmp", "taken back by info/exclude\n");
             r.write("sub/secret-here", "ignored twice\n");
             r.write("secret-top", "ignored by the user's file\n");
             r.write("notes-top.txt", "the default file is not read\n");
         },
         "",
         false,
         "",
         {},
         {{"GIT_CONFIG_GLOBAL", std::nullopt}}},
        {"core.symlinks=false, a link checked out as a file holding its target",
         {},
         [](GitRepo& r, const auto& git) {
             fs::create_symlink("keep.txt", r.path() / "inner-link");
             git({"add", "inner-link"});
             git({"commit", "-qm", "link"});
             git({"config", "core.symlinks", "false"});
             rewrite_checkout(git);
         },
         ""},
        {"core.ignoreCase=true, a case-only rename",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "core.ignoreCase", "true"});
             fs::rename(r.path() / "sub/b.txt", r.path() / "sub/B.txt");
         },
         ""},
        {"core.fileMode off, a file made executable and not edited",
         {},
         [](GitRepo& r, const auto& git) {
             git({"config", "core.fileMode", "false"});
             fs::permissions(r.path() / "sub/b.txt", fs::perms::owner_exec, fs::perm_options::add);
         },
         ""},
        {"core.autocrlf=input, a file committed with CRLF",
         {"core.autocrlf=input"},
         [](GitRepo& r, const auto& git) {
             r.write("dos.txt", "one\r\ntwo\r\n");
             r.git({"add", "dos.txt"});
             r.git({"commit", "-qm", "dos"});
             git({"config", "core.autocrlf", "input"});
         },
         ""},
        {"a file marked skip-worktree holding a local override",
         {},
         [](GitRepo& r, const auto& git) {
             git({"update-index", "--skip-worktree", "sub/b.txt"});
             r.write("sub/b.txt", "local secret\n");
         },
         ""},
        {"a file marked assume-unchanged holding a local edit",
         {},
         [](GitRepo& r, const auto& git) {
             git({"update-index", "--assume-unchanged", "sub/b.txt"});
             r.write("sub/b.txt", "local edit\n");
         },
         "",
         false,
         "",
         {"sub/b.txt", "file local edit\n"}},
        {"LFS-style pointer without the filter installed",
         {},
         [](GitRepo& r, const auto& git) {
             r.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
             r.write("data.bin", "version https://git-lfs.github.com/spec/v1\n"
                                 "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
                                 "size 12345\n");
             git({"add", ".gitattributes", "data.bin"});
             git({"commit", "-qm", "pointer"});
         },
         ""},
        {"sparse checkout, cone",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("far/away.txt", "outside the cone\n");
             r.write("far/deeper/x.txt", "outside too\n");
             git({"add", "far"});
             git({"commit", "-qm", "far"});
             git({"sparse-checkout", "set", "--cone", "sub"});
         },
         ""},
        {"sparse checkout, patterns without a cone",
         {},
         [](GitRepo& r, const auto& git) {
             sparse_history(r, git);
             // Anchored and not, folders only, and re-inclusion both ways.
             git({"sparse-checkout", "set", "--no-cone", "/*", "!/far/", "/far/deeper/", "!*.md"});
         },
         ""},
        {"sparse checkout, unanchored patterns without a cone",
         {},
         [](GitRepo& r, const auto& git) {
             sparse_history(r, git);
             git({"sparse-checkout", "set", "--no-cone", "*.txt", "!far/", "deeper/"});
         },
         ""},
        {"shallow clone",
         {},
         [](GitRepo& r, const auto& git) {
             const fs::path clone = r.path().parent_path() / "clone";
             git({"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + r.path().string(), clone.string()});
             git({"-C", clone.string(), "branch", "-q", "side", "origin/side"});
             fs::remove_all(r.path() / ".git");
             fs::rename(clone / ".git", r.path() / ".git");
             fs::remove_all(clone);
             git({"reset", "-q", "--hard"});
         },
         ""},
        {"replace ref",
         {},
         [](GitRepo&, const auto& git) {
             // second grafted onto a commit no branch holds
             auto line = [](std::string text) { return text.substr(0, text.find('\n')); };
             const std::string first = line(git({"rev-parse", "HEAD~1"}));
             const std::string extra = line(git({"commit-tree", first + "^{tree}", "-p", first, "-m", "extra"}));
             git({"replace", "--graft", "HEAD", extra});
         },
         ""},
        {"SHA-256 object ids", {}, [](GitRepo&, const auto&) {}, "", true},
        {"SHA-256 object ids, packed with deltas, packed refs, index version 4",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("big.txt", std::string(20000, 'x') + "\n");
             git({"add", "big.txt"});
             git({"commit", "-qm", "big"});
             r.write("big.txt", std::string(20000, 'x') + "y\n");
             git({"commit", "-qam", "bigger"});
             git({"gc", "-q", "--aggressive"});
             git({"update-index", "--index-version", "4"});
         },
         "",
         true},
        {"symlinks in and out of the tree",
         {},
         [](GitRepo& r, const auto& git) {
             fs::create_symlink("keep.txt", r.path() / "inner-link");
             git({"add", "inner-link"});
             git({"commit", "-qm", "link"});
             fs::create_symlink("/etc/hostname", r.path() / "outer-link");
         },
         ""},
    };
    // The same configurations in a repository with SHA-256 object ids.
    const std::set<std::string> in_sha256 = {"gitdir file, relative, git folder beside",
                                             "executable bit set",
                                             "core.fileMode off",
                                             "tracked file deleted",
                                             "case-only rename",
                                             "names that are not UTF-8",
                                             "core.autocrlf=true",
                                             "* text eol=crlf",
                                             "* text=auto with eol=crlf and a binary file",
                                             "LFS-style pointer without the filter installed",
                                             "sparse checkout, cone",
                                             "shallow clone",
                                             "replace ref",
                                             "symlinks in and out of the tree"};
    const size_t before = rows.size();
    for (size_t i = 0; i < before; ++i)
        if (in_sha256.contains(rows[i].name)) {
            Config c = rows[i];
            c.name = "SHA-256 object ids, " + c.name;
            c.sha256 = true;
            rows.push_back(std::move(c));
        }
    if (rows.size() - before != in_sha256.size())  // a renamed row would drop out silently
        throw std::logic_error("a configuration named for SHA-256 is missing");
    return rows;
}

// Indexes whose cached tree (which the status takes HEAD's side from)
// vouches for some folders and not others, or is missing.
std::vector<Config> cached_tree_configurations()
{
    return {
        {"a staged change in one folder",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("sub/b.txt", "staged\n");
             git({"add", "sub/b.txt"});
         },
         ""},
        {"a staged deletion",
         {},
         [](GitRepo&, const auto& git) { git({"rm", "-q", "sub/b.txt"}); },
         ""},
        {"a staged deletion kept on disk",
         {},
         [](GitRepo&, const auto& git) { git({"rm", "-q", "--cached", "sub/b.txt"}); },
         ""},
        {"a staged new folder",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("fresh/deep/n.txt", "new\n");
             r.write("fresh/m.txt", "new too\n");
             git({"add", "fresh"});
         },
         ""},
        {"a staged change, then the file edited again",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("sub/b.txt", "staged\n");
             git({"add", "sub/b.txt"});
             r.write("sub/b.txt", "b\n");
         },
         ""},
        {"HEAD moved back with the index kept",
         {},
         [](GitRepo& r, const auto& git) {
             r.write("sub/later.txt", "later\n");
             git({"add", "-A"});
             git({"commit", "-qm", "later"});
             git({"reset", "-q", "--soft", "HEAD~2"});
         },
         ""},
        {"an index written without a cached tree",
         {},
         [](GitRepo& r, const auto& git) {
             const std::string listing = git({"ls-files", "-s"});
             fs::remove(r.path() / ".git/index");
             r.run({"update-index", "--index-info"}, listing);
             git({"update-index", "-q", "--refresh"});
         },
         ""},
    };
}

// In git's copy, the files of the commit checked out that its index lists
// (not skip-worktree) and the disk lacks, written from the commit.
bool restore_missing(const Cell& c, const GitTwin& twin)
{
    std::istringstream in(c.git({"-C", twin.repo.string(), "ls-files", "-v", "-z"}));
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.size() < 3 || entry[0] == 'S' || entry[0] == 's')
            continue;
        const std::string rel = entry.substr(2);
        std::error_code ec;
        if (fs::symlink_status(twin.repo / rel, ec).type() == fs::file_type::not_found &&
            !twin.git(c, {"checkout", "-q", "HEAD", "--", rel}))
            return false;
    }
    return true;
}

// The operations, each run by the engine and (where git has the same
// operation) by git on a copy; `expect` checks the cell.
struct Operation {
    std::string name;
    std::function<void(Cell&)> check;
};

void same_as_before(const Cell& c, const std::string& status, const Files& files, const Files& beside,
                    const std::string& refs)
{
    EXPECT_EQ(c.status(), status);
    EXPECT_EQ(c.files(), files);
    EXPECT_EQ(c.beside(), beside);
    EXPECT_EQ(c.refs(), refs);
    EXPECT_TRUE(c.fsck_clean());
}

std::vector<Operation> operations()
{
    return {
        {"status",
         [](Cell& c) {
             Json ours = git_status(c.root());
             ASSERT_EQ(ours["ok"], true) << ours.dump();
             EXPECT_EQ(ours["root"], c.root());
             std::vector<std::string> theirs;
             std::istringstream in(c.git({"status", "--porcelain", "-uall", "-z", "--no-renames"}));
             for (std::string entry; std::getline(in, entry, '\0');) {
                 if (entry.size() < 4)
                     continue;
                 std::string xy = entry.substr(0, 2);
                 std::string code = xy == "??" ? "?" : std::string(1, xy[1] == ' ' ? xy[0] : xy[1]);
                 theirs.push_back(code + " " + utf8_lossy(entry.substr(3)));
             }
             std::sort(theirs.begin(), theirs.end());
             EXPECT_EQ(status_lines(ours), theirs);
         }},
        {"folder diff",
         [](Cell& c) {
             Json ours = git_diff(c.root(), "");
             ASSERT_EQ(ours["ok"], true) << ours.dump();
             std::istringstream in(c.git({"diff", "HEAD", "--name-only", "-z", "--no-renames"}));
             for (std::string rel; std::getline(in, rel, '\0');)
                 if (!rel.empty() && fs::is_regular_file(fs::symlink_status(c.repo.path() / rel)))
                     EXPECT_NE(ours["diff"].get<std::string>().find(utf8_lossy(rel)), std::string::npos) << rel;
         }},
        {"log",
         [](Cell& c) {
             Json ours = git_log(c.root());
             ASSERT_EQ(ours["ok"], true) << ours.dump();
             // The view spans HEAD and every branch.
             std::set<std::string> hashes, theirs;
             for (const auto& e : ours["commits"])
                 hashes.insert(e["hash"].get<std::string>());
             std::istringstream in(c.git({"log", "-30", "--format=%H", "HEAD", "--branches"}));
             for (std::string line; std::getline(in, line);)
                 theirs.insert(line);
             EXPECT_EQ(hashes, theirs);
         }},
        {"folder log",
         [](Cell& c) {
             Json ours = git_log(c.root() + "/sub");
             ASSERT_EQ(ours["ok"], true) << ours.dump();
             std::vector<std::string> hashes, theirs;
             for (const auto& e : ours["commits"])
                 hashes.push_back(e["hash"].get<std::string>());
             std::istringstream in(c.git({"log", "-30", "--format=%H", "HEAD", "--branches", "--", "sub"}));
             for (std::string line; std::getline(in, line);)
                 theirs.push_back(line);
             EXPECT_EQ(hashes, theirs);
         }},
        {"commit",
         [](Cell& c) {
             const std::string status = c.status();
             const Files files = c.files(), beside = c.beside();
             const std::set<std::string> changed = status_paths(c);
             if (!c.config.refused_write.empty()) {
                 const std::string refs = c.refs(), agent_refs = c.git({"for-each-ref", "refs/agent"});
                 auto made = commit_all(c.root(), "agent commit");
                 ASSERT_FALSE(made);
                 EXPECT_NE(made.error().message().find(c.config.refused_write), std::string::npos)
                     << made.error().message();
                 EXPECT_EQ(c.git({"for-each-ref", "refs/agent"}), agent_refs);
                 same_as_before(c, status, files, beside, refs);
                 return;
             }
             auto made = commit_all(c.root(), "agent commit");
             ASSERT_TRUE(made) << made.error().message();
             ASSERT_TRUE(made->has_value());
             std::istringstream in(c.git({"diff", "--name-only", "-z", "--no-renames", "HEAD", **made}));
             std::set<std::string> committed;
             for (std::string rel; std::getline(in, rel, '\0');)
                 if (!rel.empty())
                     committed.insert(rel);
             EXPECT_EQ(committed, changed);
             if (!c.config.filtered.empty())
                 EXPECT_EQ(c.git({"rev-parse", **made + ":" + c.config.filtered}),
                           c.git({"hash-object", "--path", c.config.filtered, c.config.filtered}));
             EXPECT_EQ(c.status(), status);
             EXPECT_EQ(c.files(), files);
             EXPECT_EQ(c.beside(), beside);
             EXPECT_TRUE(c.fsck_clean());
         }},
        {"checkout round trip",
         [](Cell& c) {
             const std::string status = c.status(), refs = c.refs();
             const Files files = c.files(), beside = c.beside();
             GitTwin twin(c);
             // Compared with git's on the other branch too, not only back.
             const bool git_there = twin.git(c, {"checkout", "-q", "side"});
             const Files twin_there = twin.files();
             const bool git_did = git_there && twin.git(c, {"checkout", "-q", "main"});
             const Json there = git_checkout(c.root(), "side", false, {});
             if (git_did && there["ok"] == true)
                 EXPECT_EQ(c.files(), twin_there);
             const Json back = there["ok"] == true ? git_checkout(c.root(), "main", false, {}) : Json();
             if (!git_did) {
                 EXPECT_EQ(there["ok"], false) << there.dump();
             } else {
                 EXPECT_EQ(there["ok"], true) << there.dump();
                 EXPECT_EQ(back["ok"], true) << back.dump();
                 EXPECT_EQ(twin.files(), files);
             }
             same_as_before(c, status, files, beside, refs);
         }},
        {"stash push and pop",
         [](Cell& c) {
             const std::string status = c.status(), refs = c.refs();
             const Files files = c.files(), beside = c.beside();
             GitTwin twin(c);
             if (!c.config.refused_write.empty()) {
                 const Json pushed = git_stash(c.root(), "push", std::string("wip"));
                 EXPECT_EQ(pushed["ok"], false) << pushed.dump();
                 EXPECT_NE(pushed.value("error", std::string()).find(c.config.refused_write), std::string::npos)
                     << pushed.dump();
                 same_as_before(c, status, files, beside, refs);
                 return;
             }
             ASSERT_TRUE(twin.git(c, {"stash", "push", "-q", "-m", "wip"}) && twin.git(c, {"stash", "pop", "-q"}));
             const Json pushed = git_stash(c.root(), "push", std::string("wip"));
             ASSERT_EQ(pushed["ok"], true) << pushed.dump();
             const Json popped = git_stash(c.root(), "pop", {});
             ASSERT_EQ(popped["ok"], true) << popped.dump();
             EXPECT_EQ(c.status(), status);
             // As git's own stash leaves them (which writes a text file
             // back with the line endings it checks files out with).
             Files expected = twin.files();
             if (!c.config.stash_keeps.first.empty())
                 expected[c.config.stash_keeps.first] = c.config.stash_keeps.second;
             EXPECT_EQ(c.files(), expected);
             EXPECT_EQ(c.beside(), beside);
             EXPECT_TRUE(c.fsck_clean());
         }},
        {"restore",
         [](Cell& c) {
             const std::string status = c.status(), refs = c.refs();
             const Files files = c.files(), beside = c.beside();
             GitTwin twin(c);
             // git's checkout of the commit, which carries what the user
             // changed where HEAD and the commit agree, then every file of
             // the commit's tree that is still missing (and that a sparse
             // checkout does not keep off disk) written back: a restore
             // puts the commit's files back.
             const bool git_did = twin.git(c, {"checkout", "-q", "--detach", c.first}) && restore_missing(c, twin);
             auto restored = restore_commit(c.root(), c.first);
             if (!git_did) {
                 EXPECT_FALSE(restored);
                 same_as_before(c, status, files, beside, refs);
                 return;
             }
             ASSERT_TRUE(restored) << restored.error().message();
             EXPECT_EQ(c.files(), twin.files());
             EXPECT_EQ(c.beside(), beside);
             EXPECT_EQ(c.refs(), refs);
             EXPECT_TRUE(c.fsck_clean());
         }},
    };
}

// Each write on a repository the engine cannot write: refused with a
// sentence that names the operation, and nothing written.
void refused(Cell& c, const std::string& op)
{
    const std::string status = c.status(), refs = c.refs();
    const Files files = c.files();
    // Every byte of the git folder too.
    const Files git_folder = files_of(c.repo.path() / ".git");
    const std::string head = c.git({"rev-parse", "HEAD"});
    std::vector<std::pair<std::string, std::string>> answers;  // what it names, its error
    auto error_of = [](const Json& j) { return j["ok"] == false ? j.value("error", std::string()) : std::string(); };
    if (op == "checkout round trip") {
        answers.emplace_back("git checkout", error_of(git_checkout(c.root(), "side", false, {})));
    } else if (op == "stash push and pop") {
        answers.emplace_back("git stash push", error_of(git_stash(c.root(), "push", std::string("wip"))));
        answers.emplace_back("git stash pop", error_of(git_stash(c.root(), "pop", {})));
    } else if (op == "restore") {
        auto restored = restore_commit(c.root(), head.substr(0, 64));
        answers.emplace_back("git restore", restored ? std::string() : restored.error().message());
        answers.emplace_back("git restore preview", error_of(git_restore_preview(c.root(), head.substr(0, 64))));
    }
    ASSERT_FALSE(answers.empty()) << op;
    for (const auto& [names, error] : answers)
        EXPECT_EQ(error, names + " refused: SHA-256 repositories are not supported");
    EXPECT_EQ(c.status(), status);
    EXPECT_EQ(c.files(), files);
    EXPECT_EQ(files_of(c.repo.path() / ".git"), git_folder);
    EXPECT_EQ(c.refs(), refs);
    EXPECT_TRUE(c.fsck_clean());
}

TEST(GitConfigurations, EveryOperationAgreesWithGit)
{
    const std::vector<Config> configs = configurations();
    const std::vector<Operation> ops = operations();
    for (const Config& config : configs)
        for (const Operation& op : ops) {
            SCOPED_TRACE(config.name + " x " + op.name);
            Cell cell(config);
            const std::string status = cell.status();
            if (config.sha256 && op.name != "status" && op.name != "folder diff" && op.name != "log" &&
                op.name != "folder log" && op.name != "commit") {
                refused(cell, op.name);
                continue;
            }
            op.check(cell);
            if (op.name != "restore")
                EXPECT_EQ(cell.status(), status);
        }
}

// A SHA-1 repository's log and status come from the
// engine's own reader where it reads all the repository holds, and from
// the library otherwise: in every configuration both answer byte for byte
// alike, for the working folder, a folder in it and a file.
TEST(GitConfigurations, TheOwnReaderAnswersAsTheLibraryDoes)
{
    struct Serve {
        ~Serve() { sha256::serve_sha1_views(true, true); }
    } serve;
    const std::vector<std::pair<std::string, std::function<Json(const std::string&)>>> views = {
        {"status", [](const std::string& p) { return git_status(p); }},
        {"log", [](const std::string& p) { return git_log(p); }},
    };
    std::vector<Config> configs = configurations();
    for (Config& c : cached_tree_configurations())
        configs.push_back(std::move(c));
    for (const Config& config : configs) {
        if (config.sha256)
            continue;
        SCOPED_TRACE(config.name);
        Cell cell(config);
        auto compare = [&](const std::string& when) {
            for (const std::string& path : {cell.root(), cell.root() + "/sub", cell.root() + "/keep.txt"})
                for (const auto& [name, view] : views) {
                    sha256::serve_sha1_views(false, false);
                    const std::string library = view(path).dump();
                    sha256::serve_sha1_views(true, true);
                    EXPECT_EQ(view(path).dump(), library) << name << " of " << path << " " << when;
                }
        };
        compare("before an agent commit");
        // The agent's branch is one more tip of the log.
        if (auto made = commit_all(cell.root(), "agent commit"); made && *made)
            compare("after an agent commit");
    }
}

// A status whose index vouches for only part of HEAD's tree lists what
// git's does.
TEST(GitConfigurations, AStatusBesideAPartlyValidCachedTreeAgreesWithGit)
{
    const Operation status = operations().front();
    ASSERT_EQ(status.name, "status");
    // The view compares the working folder with HEAD, where git's lists
    // the index's side too: a file whose staged change the working folder
    // takes back reads as git's does not.
    const std::set<std::string> unlike_git = {"a staged deletion kept on disk",
                                              "a staged change, then the file edited again"};
    for (const Config& config : cached_tree_configurations()) {
        if (unlike_git.contains(config.name))
            continue;
        SCOPED_TRACE(config.name);
        Cell cell(config);
        status.check(cell);
        Config sha256 = config;
        sha256.sha256 = true;
        Cell other(sha256);
        status.check(other);
    }
}

// A status and a log of a plain SHA-1 repository in a process that has not
// loaded the library leave it unloaded; those the own reader refuses (a
// configured filter) load it and still answer.
TEST(GitConfigurations, TheViewsOfAPlainRepositoryLoadNoLibrary)
{
    if (maps_libgit2()) {
        // Asked again of a new process of this test alone, which has not.
        expect_passes_in_a_fresh_process("GitConfigurations.TheViewsOfAPlainRepositoryLoadNoLibrary");
        return;
    }
    struct Row {
        const char* name;
        bool filter;
        bool loads;
    };
    for (const Row& row : {Row{"plain", false, false}, Row{"a configured filter", true, true}}) {
        SCOPED_TRACE(row.name);
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-qm", "first"});
        repo.write("a.txt", "2\n");
        if (row.filter)
            repo.git({"config", "filter.rot.clean", "cat"});
        const std::string answer = answer_of_a_child([&] {
            std::string said(5, '-');
            said[0] = maps_libgit2() ? 'y' : 'n';
            const Json status = git_status(repo.path().string());
            said[1] = status["status"].size() == 1 ? 'y' : 'n';
            said[2] = maps_libgit2() ? 'y' : 'n';
            const Json log = git_log(repo.path().string());
            said[3] = log["commits"].size() == 1 ? 'y' : 'n';
            said[4] = maps_libgit2() ? 'y' : 'n';
            return said;
        });
        ASSERT_EQ(answer.size(), 5u) << "the child ended without its answer";
        ASSERT_EQ(answer[0], 'n');
        EXPECT_EQ(answer[1], 'y') << "the status";
        EXPECT_EQ(answer[2], row.loads ? 'y' : 'n') << "after the status";
        EXPECT_EQ(answer[3], 'y') << "the log";
        EXPECT_EQ(answer[4], row.loads ? 'y' : 'n') << "after the log";
    }
}

// A filter the repository requires but this machine cannot run: git refuses
// to add the file, and so does the agent's commit, naming the filter, with
// nothing written; the status still reads the file as changed.
TEST(GitConfigurations, ARequiredFilterThatCannotRunRefusesTheCommit)
{
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> config;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"not configured", {{"filter.vault.required", "true"}}, "is required but not configured (filter.vault.clean)"},
        {"its command fails", {{"filter.vault.required", "true"}, {"filter.vault.clean", "exit 3"}}, "failed: exited with 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commit("first", {{".gitattributes", "*.key filter=vault\n"}, {"a.txt", "a\n"}});
        for (const auto& kv : c.config)
            repo.git({"config", kv[0], kv[1]});
        repo.write("id.key", "plain secret\n");
        EXPECT_NE(repo.run({"add", "id.key"}).status, 0);  // git refuses it too
        const std::string refs = repo.git({"for-each-ref"});

        auto made = commit_all(repo.path().string(), "agent commit");
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().message().find("the clean filter 'vault' of id.key " + c.says), std::string::npos)
            << made.error().message();
        EXPECT_EQ(repo.git({"for-each-ref"}), refs);
        EXPECT_EQ(test::read_text(repo.path() / "id.key"), "plain secret\n");
        EXPECT_EQ(status_lines(git_status(repo.path().string())), porcelain_lines(repo));
        EXPECT_EQ(repo.run({"fsck", "--full"}).status, 0);
    }
}

// A long-running filter that declines or breaks in each of the ways its
// protocol allows, required and not: the agent's commit refuses the files
// where git's add refuses them, naming the filter, and otherwise stores the
// blobs git stores; every process it started has ended when it returns.
TEST(GitConfigurations, ALongRunningFilterIsTakenAsGitTakesIt)
{
    const std::vector<std::string> modes = {"rot",   "clean-only", "smudge-only", "error",  "abort",
                                            "crash", "late-error", "nostart",     "badcap"};
    for (const std::string& mode : modes)
        for (const bool required : {true, false}) {
            SCOPED_TRACE(mode + (required ? ", required" : ", not required"));
            GitRepo repo;
            repo.commit("first", {{".gitattributes", "*.key filter=vault\n"}, {"a.txt", "a\n"}});
            const fs::path log = repo.path().parent_path() / "filter.log";
            repo.git({"config", "filter.vault.process", process_filter(repo, mode, log)});
            if (required)
                repo.git({"config", "filter.vault.required", "true"});
            repo.write("id.key", "Plain Secret\n");
            repo.write("sub/big.key", std::string(200'000, 'x') + "Tail\n");
            const std::vector<std::string> paths = {"id.key", "sub/big.key"};

            // git's add, in a copy of the repository.
            test::TempDir twin;
            ASSERT_EQ(std::system(("cp -a '" + repo.path().string() + "' '" + twin.path().string() + "/r'").c_str()), 0);
            const bool git_added = repo.run({"-C", (twin.path() / "r").string(), "add", "-A"}).status == 0;
            std::map<std::string, std::string> git_blobs;
            if (git_added)
                for (const std::string& rel : paths)
                    git_blobs[rel] = repo.git({"-C", (twin.path() / "r").string(), "rev-parse", ":" + rel});
            fs::remove(log);

            // Where an optional filter failed, git stores the bytes as they
            // are (for a filter that encrypts, the plaintext): the agent's
            // commit refuses instead, naming the filter. A filter that
            // offers no clean is no failure.
            bool passed_through = false;
            if (git_added && mode != "smudge-only")
                for (const std::string& rel : paths)
                    passed_through = passed_through ||
                                     git_blobs[rel] == repo.git({"hash-object", "--no-filters", rel});
            const std::string refs = repo.git({"for-each-ref"});
            auto made = commit_all(repo.path().string(), "agent commit");
            if (!git_added || passed_through) {
                ASSERT_FALSE(made);
                EXPECT_NE(made.error().message().find("the clean filter 'vault' of "), std::string::npos)
                    << made.error().message();
                EXPECT_NE(made.error().message().find(" failed: its process "), std::string::npos)
                    << made.error().message();
                EXPECT_EQ(repo.git({"for-each-ref"}), refs);
            } else {
                ASSERT_TRUE(made) << made.error().message();
                ASSERT_TRUE(made->has_value());
                for (const std::string& rel : paths)
                    EXPECT_EQ(repo.git({"rev-parse", **made + ":" + rel}), git_blobs[rel]) << rel;
            }
            EXPECT_EQ(test::read_text(repo.path() / "id.key"), "Plain Secret\n");
            EXPECT_EQ(repo.run({"fsck", "--full"}).status, 0);

            // Each process started was stopped, and none is left.
            std::istringstream in(test::read_text(log));
            std::vector<std::string> started, ended;
            for (std::string line; std::getline(in, line);) {
                if (line.starts_with("start "))
                    started.push_back(line.substr(6));
                else if (line.starts_with("end "))
                    ended.push_back(line.substr(4));
            }
            EXPECT_FALSE(started.empty());
            std::sort(started.begin(), started.end());
            std::sort(ended.begin(), ended.end());
            EXPECT_EQ(started, ended);
            for (const std::string& pid : started)
                EXPECT_NE(::kill(std::stoi(pid), 0), 0) << pid;
        }
}

// One process serves every path of an operation, and a checkout writes each
// file through it as git's does.
TEST(GitConfigurations, OneLongRunningFilterServesAWholeOperation)
{
    GitRepo repo;
    const fs::path log = repo.path().parent_path() / "filter.log";
    repo.git({"config", "filter.vault.process", process_filter(repo, "rot", log)});
    repo.commit("first", {{".gitattributes", "*.key filter=vault\n"}, {"a.key", "Alpha\n"}, {"b.key", "Beta\n"},
                          {"c/d.key", "Delta\n"}});
    repo.git({"checkout", "-qb", "side"});
    repo.commit("side", {{"a.key", "Side Alpha\n"}, {"b.key", "Side Beta\n"}});
    repo.git({"checkout", "-q", "main"});
    EXPECT_EQ(repo.git({"show", "HEAD:a.key"}), "Nycun\n");  // git stored it cleaned
    fs::remove(log);

    const Json there = git_checkout(repo.path().string(), "side", false, {});
    ASSERT_EQ(there["ok"], true) << there.dump();
    EXPECT_EQ(test::read_text(repo.path() / "a.key"), "Side Alpha\n");
    EXPECT_EQ(test::read_text(repo.path() / "b.key"), "Side Beta\n");
    EXPECT_EQ(test::read_text(repo.path() / "c/d.key"), "Delta\n");
    const std::string noted = test::read_text(log);
    EXPECT_EQ(porcelain_lines(repo), std::vector<std::string>{});

    std::istringstream in(noted);
    std::vector<std::string> lines;
    std::set<std::string> pids;
    size_t requests = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("start "))
            pids.insert(line.substr(6));
        else if (!line.starts_with("end "))
            ++requests;
        lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("end ")) << lines.back();
    // One process for the whole checkout, which served every path.
    EXPECT_EQ(pids.size(), 1u) << noted;
    EXPECT_GE(requests, 3u) << noted;
}

// A checkout through a long-running filter that takes some files to answer
// later: each such file is asked for again once the filter lists it ready,
// as git asks, and the checkout ends as git's does: the same files, the
// same requests. A filter that never lists them ready leaves them deleted
// in git's checkout, which succeeds all the same; here they are asked for
// once more without leave to wait, and written.
TEST(GitConfigurations, ACheckoutWaitsForTheFilesAFilterDelays)
{
    struct Row {
        std::string mode;
        std::vector<std::string> git_loses;  // what git's own checkout leaves deleted
    };
    const std::vector<Row> rows = {{"delay", {}}, {"delay-never", {"slow1.key", "sub/slow2.key"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        GitRepo repo;
        repo.git({"config", "filter.vault.process", process_filter(repo, "rot")});
        repo.commit("first", {{".gitattributes", "*.key filter=vault\n"}, {"a.key", "Alpha\n"},
                              {"slow1.key", "Slow One\n"}, {"sub/slow2.key", "Slow Two\n"}, {"sub/z.key", "Zed\n"}});
        repo.git({"checkout", "-qb", "side"});
        const std::map<std::string, std::string> side = {{"a.key", "Side Alpha\n"},
                                                         {"slow1.key", "Side Slow One\n"},
                                                         {"sub/slow2.key", "Side Slow Two\n"},
                                                         {"sub/z.key", "Side Zed\n"}};
        for (const auto& [rel, text] : side)
            repo.write(rel, text);
        repo.git({"add", "-A"});
        repo.git({"commit", "-qm", "side"});
        repo.git({"checkout", "-q", "main"});
        const fs::path log = repo.path().parent_path() / "filter.log";
        repo.git({"config", "filter.vault.process", process_filter(repo, row.mode, log)});

        // git's checkout, in a copy of the repository, noting in a log of its own.
        test::TempDir twin;
        const fs::path copy = twin.path() / "r", git_log = twin.path() / "filter.log";
        ASSERT_EQ(std::system(("cp -a '" + repo.path().string() + "' '" + copy.string() + "'").c_str()), 0);
        repo.git({"-C", copy.string(), "config", "filter.vault.process", process_filter(repo, row.mode, git_log)});
        ASSERT_EQ(repo.run({"-C", copy.string(), "checkout", "-q", "side"}).status, 0);

        const Json there = git_checkout(repo.path().string(), "side", false, {});
        ASSERT_EQ(there["ok"], true) << there.dump();
        auto requests = [](const fs::path& file) {
            std::istringstream in(test::read_text(file));
            std::vector<std::string> out;
            for (std::string line; std::getline(in, line);)
                if (!line.starts_with("start ") && !line.starts_with("end "))
                    out.push_back(line);
            return out;
        };
        const std::vector<std::string> ours = requests(log), gits = requests(git_log);
        Files expected = files_of(copy);
        for (const std::string& rel : row.git_loses) {
            EXPECT_FALSE(expected.contains(rel)) << rel;
            expected[rel] = "file " + side.at(rel);
        }
        EXPECT_EQ(files_of(repo.path()), expected);
        EXPECT_EQ(test::read_text(repo.path() / "sub/slow2.key"), "Side Slow Two\n");
        EXPECT_EQ(porcelain_lines(repo), std::vector<std::string>{});
        EXPECT_EQ(repo.run({"fsck", "--full"}).status, 0);
        // The same requests in the same order as git's: each slow file
        // delayed, then listed ready and asked for again, one at a time,
        // until the filter lists none; then what it never listed asked for
        // with its bytes.
        std::vector<std::string> asked_again = gits;
        for (const std::string& rel : row.git_loses)
            asked_again.push_back("smudge " + rel);
        EXPECT_EQ(ours, asked_again);
        const std::string expected_again = row.git_loses.empty() ? "again sub/slow2.key" : "smudge sub/slow2.key";
        EXPECT_NE(std::find(ours.begin(), ours.end(), expected_again), ours.end());
    }
}


// The kinds of uncommitted change, staged and not, against the operations
// that write the working folder and git's index, each against git's own in
// the same state. Each change is made on a path both branches hold alike
// (sub/b.txt, which a checkout carries) and, where git tells the two apart,
// on one they hold differently (a.txt, or side's own side.txt), where git's
// checkout refuses: ours refuses too, naming the path, and writes nothing.
TEST(GitConfigurations, EveryKindOfChangeIsKeptAsGitKeepsIt)
{
    struct Change {
        std::string name;
        std::function<void(Cell&)> make;
        std::string path;  // what a refusal names
        // A local edit git's stash drops (its reset writes over a file
        // marked assume-unchanged) and ours keeps: no work is lost here.
        std::string stash_keeps = {};
    };
    auto staged_edit = [](const std::string& rel) {
        return [rel](Cell& c) {
            c.append(rel, "staged\n");
            c.git({"add", rel});
        };
    };
    auto staged_then_edited = [](const std::string& rel) {
        return [rel](Cell& c) {
            c.append(rel, "staged\n");
            c.git({"add", rel});
            c.append(rel, "then edited\n");
        };
    };
    auto staged_new = [](const std::string& rel) {
        return [rel](Cell& c) {
            c.repo.write(rel, "new, staged\n");
            c.git({"add", rel});
        };
    };
    const std::vector<Change> changes = {
        {"staged edit", staged_edit("sub/b.txt"), ""},
        {"staged edit where the branches differ", staged_edit("a.txt"), "a.txt"},
        {"staged new file", staged_new("sub/new.txt"), ""},
        {"staged new file the other branch holds", staged_new("side.txt"), "side.txt"},
        {"staged deletion, file kept", [](Cell& c) { c.git({"rm", "-q", "--cached", "sub/b.txt"}); }, ""},
        {"staged deletion where the branches differ", [](Cell& c) { c.git({"rm", "-q", "--cached", "a.txt"}); },
         "a.txt"},
        {"staged, then edited again", staged_then_edited("sub/b.txt"), ""},
        {"staged, then edited again, where the branches differ", staged_then_edited("a.txt"), "a.txt"},
        {"staged, then edited back", [](Cell& c) {
             c.repo.write("sub/b.txt", "staged\n");
             c.git({"add", "sub/b.txt"});
             c.repo.write("sub/b.txt", "b\n");
         }, ""},
        {"intent to add", [](Cell& c) {
             c.repo.write("sub/later.txt", "to be added\n");
             c.git({"add", "-N", "sub/later.txt"});
         }, ""},
        {"edit", [](Cell& c) { c.append("sub/b.txt", "edited\n"); }, ""},
        {"edit where the branches differ", [](Cell& c) { c.append("a.txt", "edited\n"); }, "a.txt"},
        {"chmod", [](Cell& c) { fs::permissions(c.repo.path() / "sub/b.txt", fs::perms::owner_exec, fs::perm_options::add); }, ""},
        {"delete", [](Cell& c) { fs::remove(c.repo.path() / "sub/b.txt"); }, ""},
        {"case rename", [](Cell& c) { fs::rename(c.repo.path() / "sub/b.txt", c.repo.path() / "sub/B.txt"); }, ""},
        {"untracked", [](Cell& c) { c.repo.write("sub/u.txt", "untracked\n"); }, ""},
        {"untracked where the other branch has a file", [](Cell& c) { c.repo.write("side.txt", "mine\n"); },
         "side.txt"},
        {"skip-worktree with a local override", [](Cell& c) {
             c.git({"update-index", "--skip-worktree", "sub/b.txt"});
             c.repo.write("sub/b.txt", "local secret\n");
         }, ""},
        {"assume-unchanged with a local edit", [](Cell& c) {
             c.git({"update-index", "--assume-unchanged", "sub/b.txt"});
             c.repo.write("sub/b.txt", "local edit\n");
         }, "", "sub/b.txt"},
    };
    // git's index as it lists it: each entry's mark (skip-worktree, assume-
    // unchanged), mode, blob and stage.
    auto index_of = [](const Cell& c, const fs::path& repo) {
        return c.git({"-C", repo.string(), "ls-files", "-s", "-v"});
    };
    auto status_in = [](const Cell& c, const fs::path& repo) {
        return c.git({"-C", repo.string(), "status", "--porcelain=v2", "-uall"});
    };
    auto same_everywhere = [&](const Cell& c, const GitTwin& twin) {
        EXPECT_EQ(c.files(), twin.files());
        EXPECT_EQ(index_of(c, c.repo.path()), index_of(c, twin.repo));
        EXPECT_EQ(c.status(), status_in(c, twin.repo));
        EXPECT_TRUE(c.fsck_clean());
    };
    // Some of the table's configurations, and an index of version 4 (which
    // the engine reads through the library).
    std::vector<Config> configs;
    for (const Config& c : configurations())
        if (c.name == "plain" || c.name == "gitdir file, relative, git folder beside" ||
            c.name == "core.autocrlf=true" || c.name == "clean and smudge filter" ||
            c.name == "sparse checkout, cone" || c.name == "core.fileMode off")
            configs.push_back(c);
    configs.push_back({"index version 4", {},
                       [](GitRepo&, const auto& git) { git({"update-index", "--index-version", "4"}); }, ""});
    ASSERT_EQ(configs.size(), 7u);
    for (const Config& config : configs)
        for (const Change& change : changes) {
            SCOPED_TRACE(config.name + ", " + change.name);
            {
                SCOPED_TRACE("checkout round trip");
                Cell c(config);
                change.make(c);
                const std::string status = c.status(), refs = c.refs(), index = index_of(c, c.repo.path());
                const Files files = c.files();
                GitTwin twin(c);
                const bool git_there = twin.git(c, {"checkout", "-q", "side"});
                const Json there = git_checkout(c.root(), "side", false, {});
                // Where git's checkout writes over the user's own file (a
                // sparse checkout's does), ours refuses, naming it.
                const bool git_lost_it = git_there && !change.path.empty() && files.contains(change.path) &&
                                         files_of(twin.repo)[change.path] != files.at(change.path);
                if (!git_lost_it)
                    ASSERT_EQ(there["ok"], git_there) << there.dump();
                if (!git_there || git_lost_it) {
                    EXPECT_EQ(there["ok"], false) << there.dump();
                    EXPECT_NE(there.value("error", std::string()).find(change.path), std::string::npos) << there.dump();
                    EXPECT_EQ(c.status(), status);
                    EXPECT_EQ(c.files(), files);
                    EXPECT_EQ(index_of(c, c.repo.path()), index);
                    EXPECT_EQ(c.refs(), refs);
                    continue;
                }
                same_everywhere(c, twin);
                ASSERT_TRUE(twin.git(c, {"checkout", "-q", "main"}));
                const Json back = git_checkout(c.root(), "main", false, {});
                ASSERT_EQ(back["ok"], true) << back.dump();
                same_everywhere(c, twin);
                EXPECT_EQ(c.status(), status);
                EXPECT_EQ(c.files(), files);
                EXPECT_EQ(c.refs(), refs);
            }
            {
                SCOPED_TRACE("stash push and pop");
                Cell c(config);
                change.make(c);
                GitTwin twin(c);
                const bool git_refused = c.run({"-C", twin.repo.string(), "stash", "push", "-q", "-m", "wip"}).status != 0;
                const bool git_pushed = !git_refused && c.git({"-C", twin.repo.string(), "stash", "list"}) != "";
                if (git_pushed)
                    ASSERT_TRUE(twin.git(c, {"stash", "pop", "-q"}));
                const Json pushed = git_stash(c.root(), "push", std::string("wip"));
                if (git_refused) {
                    // git cannot save an intent to add: neither can ours,
                    // which says so, naming the path, and writes nothing.
                    EXPECT_EQ(pushed["ok"], false) << pushed.dump();
                    EXPECT_NE(pushed.value("error", std::string()).find("sub/later.txt"), std::string::npos)
                        << pushed.dump();
                    same_everywhere(c, twin);
                    continue;
                }
                ASSERT_EQ(pushed["ok"], true) << pushed.dump();
                if (pushed["pushed"] == true) {
                    const Json popped = git_stash(c.root(), "pop", {});
                    ASSERT_EQ(popped["ok"], true) << popped.dump();
                }
                if (!change.stash_keeps.empty()) {
                    EXPECT_EQ(test::read_text(c.repo.path() / change.stash_keeps), "local edit\n");
                    test::write_text(twin.repo / change.stash_keeps, "local edit\n");
                }
                same_everywhere(c, twin);
            }
            {
                SCOPED_TRACE("restore");
                Cell c(config);
                change.make(c);
                const std::string refs = c.refs(), index = index_of(c, c.repo.path());
                GitTwin twin(c);
                const bool git_did = twin.git(c, {"checkout", "-q", "--detach", c.first}) && restore_missing(c, twin);
                auto restored = restore_commit(c.root(), c.first);
                ASSERT_EQ(restored.has_value(), git_did) << (restored ? "" : restored.error().message());
                if (restored)
                    EXPECT_EQ(c.files(), twin.files());
                else
                    EXPECT_NE(restored.error().message().find(change.path), std::string::npos)
                        << restored.error().message();
                // HEAD, the branches and the index stay.
                EXPECT_EQ(c.refs(), refs);
                EXPECT_EQ(index_of(c, c.repo.path()), index);
                EXPECT_TRUE(c.fsck_clean());
            }
        }
}

// A submodule moved to another commit, in a repository whose git folder
// lies elsewhere (a "gitdir:" file, a linked worktree) as in a plain one:
// the folder diff lists it as `git diff HEAD` does, its subproject lines
// included, and the status names it as git's does.
TEST(GitConfigurations, AChangedSubmoduleIsInTheFolderDiffAsInGit)
{
    struct Layout {
        std::string name;
        // Makes the superproject; answers the working folder to look at.
        std::function<fs::path(GitRepo& repo, const GitRepo& lib)> make;
    };
    auto add_submodule = [](const GitRepo& repo, const GitRepo& lib) {
        repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "vendor/lib"});
        repo.git({"commit", "-qm", "with a submodule"});
    };
    const std::vector<Layout> layouts = {
        {"plain",
         [&](GitRepo& repo, const GitRepo& lib) {
             add_submodule(repo, lib);
             return repo.path();
         }},
        {"gitdir file, git folder beside",
         [&](GitRepo& repo, const GitRepo& lib) {
             fs::rename(repo.path() / ".git", repo.path().parent_path() / "app.git");
             test::write_text(repo.path() / ".git", "gitdir: ../app.git\n");
             add_submodule(repo, lib);
             return repo.path();
         }},
        {"linked worktree",
         [&](GitRepo& repo, const GitRepo& lib) {
             add_submodule(repo, lib);
             const fs::path wt = repo.path().parent_path() / "wt";
             repo.git({"worktree", "add", "-q", "-b", "wt", wt.string()});
             repo.git({"-C", wt.string(), "-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
             return wt;
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        GitRepo lib, repo;
        lib.commit("lib", {{"lib.c", "int f;\n"}});
        repo.commit("top", {{"top.txt", "top\n"}});
        const fs::path root = layout.make(repo, lib);
        auto git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"-C", root.string()});
            return repo.git(args);
        };
        test::write_text(root / "vendor/lib/lib.c", "int g;\n");
        git({"-C", "vendor/lib", "commit", "-qam", "moved"});
        test::write_text(root / "top.txt", "edited\n");

        Json ours = git_diff(root.string(), "");
        ASSERT_EQ(ours["ok"], true) << ours.dump();
        const std::string text = ours["diff"].get<std::string>();
        std::set<std::string> listed;
        for (const auto& f : ours["files"])
            listed.insert(f.get<std::string>());
        std::set<std::string> theirs;
        std::istringstream names(git({"diff", "HEAD", "--name-only", "--no-renames"}));
        for (std::string line; std::getline(names, line);)
            theirs.insert(line);
        EXPECT_EQ(listed, theirs);
        // git's entry for the submodule, but for its abbreviated ids.
        std::istringstream entry(git({"diff", "HEAD", "--", "vendor/lib"}));
        size_t lines = 0;
        for (std::string line; std::getline(entry, line);)
            if (!line.starts_with("index ")) {
                ++lines;
                EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin\n" << text;
            }
        EXPECT_GE(lines, 6u);
        EXPECT_NE(text.find("+edited\n"), std::string::npos) << text;

        std::vector<std::string> status_theirs;
        std::istringstream in(git({"status", "--porcelain", "-uall", "-z", "--no-renames"}));
        for (std::string e; std::getline(in, e, '\0');)
            if (e.size() > 3)
                status_theirs.push_back(std::string(1, e[1] == ' ' ? e[0] : e[1]) + " " + e.substr(3));
        std::sort(status_theirs.begin(), status_theirs.end());
        EXPECT_EQ(status_lines(git_status(root.string())), status_theirs);
    }
}

// A sparse index (index.sparse=true, cone mode): git's index holds the
// folders outside the cone as folders. The views read it as git does (the
// folders' files neither deleted nor listed); every write is refused before
// anything is written, naming the setting: checkout (also of a virtual
// branch it would make), stash save (without a word of having saved) and
// pop (of a stash git made), restore and the agent's commit.
TEST(GitConfigurations, ASparseIndexIsReadAndNeverWrittenOver)
{
    const Config config{"index.sparse=true",
                        {},
                        [](GitRepo& r, const auto& git) {
                            r.write("far/away.txt", "outside the cone\n");
                            r.write("far/deeper/x.txt", "outside too\n");
                            git({"add", "far"});
                            git({"commit", "-qm", "far"});
                            git({"sparse-checkout", "set", "--cone", "--sparse-index", "sub"});
                        },
                        ""};
    Cell c(config);
    ASSERT_EQ(c.git({"config", "index.sparse"}), "true\n");
    ASSERT_NE(c.git({"ls-files", "--sparse"}).find("far/\n"), std::string::npos) << "not a sparse index";
    operations()[0].check(c);  // the status, against git's
    const Json diff = git_diff(c.root(), "");
    ASSERT_EQ(diff["ok"], true) << diff.dump();
    EXPECT_EQ(diff["diff"].get<std::string>().find("far/"), std::string::npos) << diff.dump();

    const std::string why = "git's index is a sparse index (index.sparse=true), which this engine does not write";
    // The agent's commit refuses before it makes its ignore file.
    fs::rename(c.repo.path() / ".gitignore", c.repo.path().parent_path() / "ignore-aside");
    const Files without_ignore = c.files();
    auto made = commit_all(c.root(), "agent commit");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message().find(why), std::string::npos) << made.error().message();
    EXPECT_EQ(c.files(), without_ignore);
    EXPECT_EQ(c.git({"for-each-ref", "refs/agent"}), "");
    fs::rename(c.repo.path().parent_path() / "ignore-aside", c.repo.path() / ".gitignore");

    // A stash of git's own for the pop to find, the work made again.
    c.git({"stash", "push", "-q", "-m", "git's own"});
    c.append("keep.txt", "edited again\n");
    const std::string status = c.status(), refs = c.refs();
    const Files files = c.files(), git_folder = files_of(c.repo.path() / ".git");
    auto error_of = [](const Json& j) { return j["ok"] == false ? j.value("error", std::string()) : j.dump(); };
    EXPECT_NE(error_of(git_checkout(c.root(), "side", false, {})).find(why), std::string::npos);
    // A virtual branch made and switched to: refused before it is made.
    EXPECT_NE(error_of(git_checkout(c.root(), "agent-side", true, {})).find(why), std::string::npos);
    const Json pushed = git_stash(c.root(), "push", std::string("wip"));
    EXPECT_NE(error_of(pushed).find(why), std::string::npos);
    EXPECT_EQ(pushed.dump().find("saved"), std::string::npos) << pushed.dump();
    EXPECT_NE(error_of(git_stash(c.root(), "pop", {})).find(why), std::string::npos);
    auto restored = restore_commit(c.root(), c.first);
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().message().find(why), std::string::npos) << restored.error().message();
    EXPECT_EQ(files_of(c.repo.path() / ".git"), git_folder);
    EXPECT_EQ(c.files(), files);
    EXPECT_EQ(c.status(), status);
    EXPECT_EQ(c.refs(), refs);
    EXPECT_TRUE(c.fsck_clean());
}

namespace racy {

// The second part of a file's or the index's modification time.
int64_t mtime_s(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

void sleep_until(double when)
{
    while (now_s() < when)
        ::usleep(5'000);
}

// main (keep.txt "k"), side (keep.txt alike) and other (keep.txt "other"),
// main checked out by git, and then, in the very second git wrote its index
// (and keep.txt, through the checkout back from other), keep.txt edited to
// bytes of the same size: an entry git takes for racily clean, which it
// reads again at each look.
void edit_in_the_second_of_gits_index(const GitRepo& r)
{
    r.commit("first", {{"a.txt", "1\n"}, {"keep.txt", "k\n"}});
    r.git({"branch", "side"});
    r.git({"checkout", "-qb", "other"});
    r.commit("other", {{"keep.txt", "other\n"}});
    r.git({"checkout", "-q", "side"});
    r.commit("side", {{"side.txt", "s\n"}});
    r.git({"checkout", "-q", "main"});
    r.commit("second", {{"a.txt", "2\n"}});
    r.git({"checkout", "-q", "other"});
    for (int tries = 0;; ++tries) {
        ASSERT_LT(tries, 10) << "no checkout and edit within one second";
        // Early in a second, so the checkout and the edit share it.
        sleep_until(std::floor(now_s()) + 1.05);
        r.git({"checkout", "-q", "main"});
        r.write("keep.txt", "K\n");
        const int64_t index_s = mtime_s(r.path() / ".git/index");
        if (index_s == mtime_s(r.path() / "keep.txt") && index_s == int64_t(std::floor(now_s())))
            break;
        r.git({"checkout", "-q", "-f", "other"});
    }
    // The engine's write comes a second or more later.
    sleep_until(std::floor(now_s()) + 1.1);
}

}  // namespace racy

// A same-size edit made in the second of git's own index write, then an
// operation that writes git's index a second or more later: git still sees
// the edit (its status, `diff HEAD`), and its checkout of a branch that
// changes the file refuses rather than writing over it.
TEST(GitConfigurations, AnEditInTheSecondOfGitsIndexWriteStaysSeenByGit)
{
    const std::vector<std::pair<std::string, std::function<void(const GitRepo&)>>> operations = {
        {"checkout round trip",
         [](const GitRepo& r) {
             const std::string root = r.path().string();
             ASSERT_EQ(git_checkout(root, "side", false, {})["ok"], true);
             ASSERT_EQ(git_checkout(root, "main", false, {})["ok"], true);
         }},
        {"stash push and pop",
         [](const GitRepo& r) {
             const std::string root = r.path().string();
             ASSERT_EQ(git_stash(root, "push", std::string("wip"))["ok"], true);
             ASSERT_EQ(git_stash(root, "pop", {})["ok"], true);
         }},
        {"restore", [](const GitRepo& r) { ASSERT_TRUE(restore_commit(r.path().string(), r.rev("HEAD"))); }},
        {"agent commit",
         [](const GitRepo& r) {
             auto made = commit_all(r.path().string(), "agent commit");
             ASSERT_TRUE(made) << made.error().message();
         }},
        {"virtual branch switch",
         [](const GitRepo& r) {
             const std::string root = r.path().string();
             const Json there = git_checkout(root, "feature", true, {});
             ASSERT_EQ(there["ok"], true) << there.dump();
             const Json back = git_checkout(root, "main", false, {});
             ASSERT_EQ(back["ok"], true) << back.dump();
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        GitRepo r;
        racy::edit_in_the_second_of_gits_index(r);
        if (HasFatalFailure())
            return;
        operation(r);
        if (HasFatalFailure())
            continue;
        EXPECT_EQ(test::read_text(r.path() / "keep.txt"), "K\n");
        EXPECT_EQ(r.git({"status", "--porcelain", "--", "keep.txt"}), " M keep.txt\n");
        EXPECT_EQ(r.git({"diff", "HEAD", "--name-only"}), "keep.txt\n");
        const GitOutput checkout = r.run({"checkout", "-q", "other"});
        EXPECT_NE(checkout.status, 0);
        EXPECT_NE(checkout.err.find("would be overwritten"), std::string::npos) << checkout.err;
        EXPECT_EQ(test::read_text(r.path() / "keep.txt"), "K\n");
        EXPECT_EQ(r.fsck(), "");
    }
}

// git's record of a file as `ls-files --debug` prints it: "mtime s:ns size n".
std::string recorded_stat(const GitRepo& r, const std::string& rel)
{
    std::istringstream in(r.git({"ls-files", "--debug", "--", rel}));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (auto at = line.find("mtime: "); at != std::string::npos)
            out += "mtime " + line.substr(at + 7);
        if (auto at = line.find("size: "); at != std::string::npos)
            out += " size " + line.substr(at + 6, line.find('\t', at) - at - 6);
    }
    return out;
}

std::string disk_stat(const GitRepo& r, const std::string& rel)
{
    struct stat st {};
    if (::lstat((r.path() / rel).c_str(), &st) != 0)
        return "missing";
    return "mtime " + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + " size " +
           std::to_string(st.st_size);
}

// A clone's index records most of its files in the second it was written,
// so git trusts none of them until it has read them and written its index
// again. The agent's commit reads them and writes their stat data into the
// index, as git's `commit -a` does, for each file whose bytes are the blob
// the index records, and for no other: an edited file, one marked
// assume-unchanged, an intent to add and a file stamped later than the read
// keep their entries; git then trusts exactly the files it would itself,
// sees every change it saw before, and an edit made just after the commit.
// Index versions 2 and 4 (whose paths share prefixes) and an index with an
// untracked cache; a split index is left as it is.
TEST(GitConfigurations, TheAgentsCommitRefreshesTheIndexAsGitsCommitDoes)
{
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> setup;  // git commands in the clone
        bool refreshes;
    };
    const std::vector<Case> cases = {
        {"index version 2", {}, true},
        {"index version 4", {{"update-index", "--index-version", "4"}}, true},
        {"untracked cache", {{"config", "core.untrackedCache", "true"}, {"update-index", "--untracked-cache"}}, true},
        {"split index", {{"update-index", "--split-index"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo origin;
        origin.commit("first", {{".gitignore", "*.log\n"},
                                {"same.txt", "same\n"},
                                {"sub/deeper/same.txt", "deep\n"},
                                {"edited.txt", "old\n"},
                                {"staged.txt", "old\n"},
                                {"assumed.txt", "old\n"},
                                {"future.txt", "old\n"}});
        GitRepo r(false);
        r.git({"clone", "-q", origin.path().string(), "."});
        for (const auto& args : c.setup)
            r.git(args);
        r.write("edited.txt", "edited in the clone\n");
        r.write("staged.txt", "staged\n");
        r.git({"add", "staged.txt"});
        r.write("assumed.txt", "a local override\n");
        r.git({"update-index", "--assume-unchanged", "assumed.txt"});
        r.write("intent.txt", "to be added\n");
        r.git({"add", "-N", "intent.txt"});
        r.write("same.txt", "same\n");  // the same bytes again: a stamp the index no longer holds
        // Every file older than the read by more than the engine's margin.
        std::this_thread::sleep_for(std::chrono::milliseconds(2'300));
        // ...but one, stamped later than the read.
        const struct timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / "future.txt").c_str(), later, 0), 0);
        // Looked at without git's optional write of its index, which would
        // refresh it itself.
        const std::string status_before = r.git({"--no-optional-locks", "status", "--porcelain=v2", "-uall"});
        std::map<std::string, std::string> kept;
        for (const char* rel : {"edited.txt", "assumed.txt", "intent.txt"})
            kept[rel] = recorded_stat(r, rel);
        const std::string index_before = test::read_text(r.path() / ".git" / "index");
        const std::string entries_before = r.git({"ls-files", "-s", "-v"});

        auto made = commit_all(r.path().string(), "agent commit");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(made->has_value());

        // Trusted by git: its stamp recorded, and older than the index.
        struct stat index_st {};
        ASSERT_EQ(::stat((r.path() / ".git" / "index").c_str(), &index_st), 0);
        for (const char* rel : {"same.txt", "sub/deeper/same.txt", "staged.txt"}) {
            struct stat st {};
            ASSERT_EQ(::stat((r.path() / rel).c_str(), &st), 0);
            if (c.refreshes)
                EXPECT_TRUE(recorded_stat(r, rel) == disk_stat(r, rel) && st.st_mtim.tv_sec < index_st.st_mtim.tv_sec)
                    << rel << ": " << recorded_stat(r, rel) << " against " << disk_stat(r, rel);
        }
        // Kept as they were, or smudged (their size 0) as git smudges an
        // entry it has not checked that is racy against the new index.
        for (const auto& [rel, stat] : kept) {
            const std::string now = recorded_stat(r, rel);
            EXPECT_TRUE(now == stat || now == stat.substr(0, stat.rfind(' ')) + " 0") << rel << ": " << now;
        }
        // Later than the index: kept, or smudged as git smudges it, never
        // recorded as trusted (a split index is git's own, as it left it).
        if (c.refreshes)
            EXPECT_NE(recorded_stat(r, "future.txt"), disk_stat(r, "future.txt"));
        const std::string index_after = test::read_text(r.path() / ".git" / "index");
        if (!c.refreshes)
            EXPECT_EQ(index_after, index_before);
        // Only stat data changed: the entries, their order and every
        // extension stay, byte for byte the same size.
        EXPECT_EQ(index_after.size(), index_before.size());
        EXPECT_EQ(index_after.substr(0, 12), index_before.substr(0, 12));
        EXPECT_EQ(r.git({"ls-files", "-s", "-v"}), entries_before);
        EXPECT_NE(r.git({"ls-files", "-v"}).find("h assumed.txt\n"), std::string::npos);
        EXPECT_EQ(r.git({"status", "--porcelain=v2", "-uall"}), status_before);
        EXPECT_EQ(r.git({"-c", "core.untrackedCache=false", "status", "--porcelain=v2", "-uall"}), status_before);

        // A same-size edit right after the commit is seen.
        r.write("same.txt", "SAME\n");
        EXPECT_EQ(r.git({"status", "--porcelain", "--", "same.txt"}), " M same.txt\n");
        EXPECT_EQ(r.git({"diff", "HEAD", "--name-only", "--", "same.txt"}), "same.txt\n");
        EXPECT_EQ(r.fsck(), "");
    }
}

// The agent's commit in a clone it must read most of (every file stamped
// in the second of git's index write): many files, read by several threads
// at once, large ones (some read again, as their bytes are not all kept in
// memory, one too large to be read ahead), a link and a file a filter
// converts. The commit holds what git's own `add -A` takes, every object
// it names is stored, and git finds the folder as committed.
TEST(GitConfigurations, TheAgentsCommitOfAFreshCloneHoldsWhatGitAddTakes)
{
    Files first = {{".gitattributes", "*.crlf text\n"}, {"big/same.bin", std::string(6 << 20, 's')}};
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 60; ++f)
            first[fmt::format("d{}/f{:02}.txt", d, f)] = fmt::format("file {} of {}\n", f, d);
    GitRepo origin;
    for (const auto& [rel, bytes] : first)
        origin.write(rel, bytes);
    origin.commit("first");
    GitRepo r(false);
    r.git({"clone", "-q", origin.path().string(), "."});
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 60; f += 3)
            r.write(fmt::format("d{}/f{:02}.txt", d, f), fmt::format("edited {} of {}\n", f, d));
    for (int n = 0; n < 40; ++n)
        r.write(fmt::format("new/n{:02}.txt", n), fmt::format("new {}\n", n));
    for (int n = 0; n < 5; ++n)
        r.write(fmt::format("big/new{}.bin", n), std::string((7 << 20) + n, static_cast<char>('a' + n)));
    r.write("big/same.bin", std::string(6 << 20, 's'));
    r.write("big/larger.bin", std::string(9 << 20, 'l'));
    r.write("conv.crlf", "one\r\ntwo\r\n");
    fs::create_symlink("d0/f01.txt", r.path() / "link");

    auto made = commit_all(r.path().string(), "agent commit");
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(made->has_value());
    EXPECT_EQ(r.fsck(), "");
    r.git({"add", "-A"});
    EXPECT_EQ(r.git_line({"rev-parse", **made + "^{tree}"}), r.git_line({"write-tree"}));
    EXPECT_EQ(r.git({"diff", "--name-only", **made}), "");
    EXPECT_EQ(r.git({"cat-file", "-p", **made + ":conv.crlf"}), "one\ntwo\n");
}

}  // namespace
}  // namespace pelunox::git_internal::testing

namespace pelunox::git_internal::testing {
namespace {

// The agent's first commit in a clone starts from the tree git's index
// vouches for, and edits only what differs from the index's entries. Each
// row leaves the index as real git does and edits the folder; the commit
// holds what git's own `add -A` takes, names only stored objects, and is
// never built on a tree git's index no longer vouches for (an entry
// staged or set since the tree was cached) or one not stored whole.
TEST(GitConfigurations, TheAgentsFirstCommitBuildsOnlyOnATreeTheIndexStillVouchesFor)
{
    GitRepo origin;
    origin.write(".gitignore", "*.log\n");
    for (const char* folder : {"a", "b", "c/deep"})
        for (int f = 0; f < 4; ++f)
            origin.write(fmt::format("{}/f{}.txt", folder, f), fmt::format("{} {}\n", folder, f));
    origin.commit("first");

    struct Row {
        const char* name;
        std::function<void(const GitRepo&)> state;
    };
    const std::vector<Row> rows = {
        {"as cloned, then edits, a removal, new files, a file become a folder and a folder a file",
         [](const GitRepo& r) {
             r.write("a/f0.txt", "edited\n");
             fs::remove(r.path() / "b" / "f1.txt");
             r.write("b/new.txt", "new\n");
             fs::remove(r.path() / "a" / "f2.txt");
             r.write("a/f2.txt/inside.txt", "a folder now\n");
             fs::remove_all(r.path() / "c" / "deep");
             r.write("c/deep", "a file now\n");
             r.write("skipped.log", "ignored\n");
         }},
        {"one file staged by git add, its disk the same",
         [](const GitRepo& r) {
             r.write("a/f1.txt", "staged\n");
             r.git({"add", "a/f1.txt"});
         }},
        {"an entry set by update-index to the blob its file now holds",
         [](const GitRepo& r) {
             r.write("b/f2.txt", "set by hand\n");
             const std::string blob = r.git_line({"hash-object", "-w", "b/f2.txt"});
             r.git({"update-index", "--cacheinfo", "100644," + blob + ",b/f2.txt"});
         }},
        {"an intent to add, the tree written again after it",
         [](const GitRepo& r) {
             r.write("c/intended.txt", "intended\n");
             r.git({"add", "-N", "c/intended.txt"});
             r.git({"write-tree"});
         }},
        {"staged and written as a tree, then that tree's folder lost from the store",
         [](const GitRepo& r) {
             r.write("b/f0.txt", "staged, its tree loose\n");
             r.git({"add", "b/f0.txt"});
             r.git({"write-tree"});
             const std::string tree = r.git_line({"write-tree", "--prefix=b/"});
             ASSERT_EQ(tree.size(), 40u);
             fs::remove(r.path() / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
             r.write("a/f3.txt", "edited elsewhere\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GitRepo r(false);
        r.git({"clone", "-q", origin.path().string(), "."});
        // Entries older than the index, so that their stamps are trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(1'100));
        r.git({"update-index", "-q", "--refresh"});
        row.state(r);
        const std::string staged = r.git({"ls-files", "-s"});

        auto made = commit_all(r.path().string(), "agent commit");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(made->has_value());
        EXPECT_EQ(r.fsck(), "");
        EXPECT_EQ(r.git({"ls-files", "-s"}), staged);  // the index keeps its entries
        r.git({"add", "-A"});
        EXPECT_EQ(r.git_line({"rev-parse", **made + "^{tree}"}), r.git_line({"write-tree"}));
        EXPECT_EQ(r.git({"diff", "--name-only", **made}), "");
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing
