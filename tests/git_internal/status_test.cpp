// Working-tree status on a table of real repositories, checked against
// `git status --porcelain` wherever the two agree by design.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "fresh_process.hpp"
#include "git_fixture.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"
#include "git_internal/status.hpp"
#include "support/path_under_table.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

struct StatusCase {
    std::string name;
    std::function<void(const GitRepo&)> setup;
    std::string subfolder;  // the path asked for, below the repository
    std::vector<std::string> expected;
    bool like_git;  // git's porcelain agrees
};

TEST(GitStatus, FixturesAgainstGit)
{
    const std::vector<StatusCase> cases = {
        {"new file", [](const GitRepo& r) { r.write("new.txt", "n\n"); }, "", {"? new.txt"}, true},
        {"edited", [](const GitRepo& r) { r.write("a.txt", "changed\n"); }, "", {"M a.txt"}, true},
        {"deleted", [](const GitRepo& r) { fs::remove(r.path() / "a.txt"); }, "", {"D a.txt"}, true},
        {"ignored folder",
         [](const GitRepo& r) {
             r.commit("ignore", {{".gitignore", "build/\n"}});
             r.write("build/out.o", "x");
             r.write("build/deep/more.o", "x");
         },
         "",
         {},
         true},
        {"tracked but ignored",
         [](const GitRepo& r) {
             r.commit("log", {{"keep.log", "1\n"}});
             r.commit("ignore", {{".gitignore", "*.log\n"}});
             r.write("keep.log", "2\n");
             r.write("fresh.log", "x\n");
         },
         "",
         {"M keep.log"},
         true},
        {"ignore files in nested folders, one of them a link",
         [](const GitRepo& r) {
             r.write("sub/.gitignore", "*.a\n");
             r.write("sub/deeper/.gitignore", "!keep.a\n");  // read after its parent's, so it wins
             for (const char* f : {"sub/x.a", "sub/deeper/keep.a", "sub/deeper/other.a"})
                 r.write(f, "");
             r.write("rules", "*.d\n");
             r.write("linked/y.d", "");
             fs::create_symlink("../rules", r.path() / "linked/.gitignore");  // git reads no link
         },
         "",
         {"? linked/.gitignore", "? linked/y.d", "? rules", "? sub/.gitignore", "? sub/deeper/.gitignore",
          "? sub/deeper/keep.a"},
         true},
        {"ignore file beside a .git that is no repository",
         [](const GitRepo& r) {
             r.write("plain/.git/HEAD", "ref: refs/heads/main\n");
             r.write("plain/.git/config", "[core]\n");
             r.write("plain/.gitignore", "*.x\n");
             r.write("plain/a.x", "");
             r.write("plain/b.txt", "");
         },
         "",
         {"? plain/.gitignore", "? plain/b.txt"},
         true},
        {"ignored folder holding a tracked file and an ignore file",
         [](const GitRepo& r) {
             r.commit("build", {{"build/keep.txt", "1\n"}, {"build/.gitignore", "!*.o\n"}});
             r.commit("ignore", {{".gitignore", "build/\n"}});
             r.write("build/keep.txt", "2\n");
             r.write("build/new.o", "x");  // the folder's own rule cannot take it back
             r.write("build/deep/more.txt", "x");
         },
         "",
         {"M build/keep.txt"},
         true},
        {"subfolder",
         [](const GitRepo& r) {
             r.write("sub/in.txt", "i\n");
             r.write("top.txt", "t\n");
             r.write("a.txt", "edited\n");
         },
         "sub",
         {"? sub/in.txt"},
         true},
        {"deleted outside the subfolder",
         [](const GitRepo& r) {
             r.write("sub/in.txt", "i\n");
             fs::remove(r.path() / "a.txt");
         },
         "sub",
         {"? sub/in.txt"},
         true},
        {"deleted inside the subfolder, a whole folder deleted outside it",
         [](const GitRepo& r) {
             r.commit("more", {{"sub/gone.txt", "g\n"}, {"sub/kept.txt", "k\n"}, {"other/x.txt", "x\n"},
                               {"subway/y.txt", "y\n"}});
             fs::remove(r.path() / "sub/gone.txt");
             fs::remove_all(r.path() / "other");
             fs::remove(r.path() / "subway/y.txt");
         },
         "sub",
         {"D sub/gone.txt"},
         true},
        {"a whole subfolder deleted, asked of a folder in it",
         [](const GitRepo& r) {
             r.commit("more", {{"sub/deep/gone.txt", "g\n"}, {"sub/top.txt", "t\n"}});
             fs::remove_all(r.path() / "sub/deep");
             fs::remove(r.path() / "a.txt");
         },
         "sub",
         {"D sub/deep/gone.txt"},
         true},
    };
    // Both readers of a SHA-1 repository: the engine's own and the library.
    struct Serve {
        ~Serve() { sha256::serve_sha1_views(true, true); }
    } serve;
    std::vector<std::pair<bool, const StatusCase*>> runs;
    for (const bool own : {true, false})
        for (const auto& c : cases)
            runs.emplace_back(own, &c);
    for (const auto& [own, at] : runs) {
        const StatusCase& c = *at;
        SCOPED_TRACE(c.name + (own ? " (own reader)" : " (library)"));
        sha256::serve_sha1_views(own, own);
        GitRepo repo;
        repo.commit("first", {{"a.txt", "a\n"}});
        c.setup(repo);
        fs::path asked = c.subfolder.empty() ? repo.path() : repo.path() / c.subfolder;
        Json answer = git_status(asked.string());
        EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "repo", "root", "status"}));
        EXPECT_EQ(answer["root"], repo.path().string());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(status_lines(answer), expected);
        if (c.like_git) {
            EXPECT_EQ(status_lines(answer),
                      porcelain_lines(repo, c.subfolder.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"--", c.subfolder}));
        }
        for (const auto& e : answer["status"]) {
            EXPECT_EQ(keys_of(e), (std::vector<std::string>{"path", "rel", "code", "folder"}));
            EXPECT_EQ(e["path"], (repo.path() / e["rel"].get<std::string>()).string());
            EXPECT_EQ(e["folder"], false);
        }
    }
}

TEST(GitStatus, RepositoriesOfEveryShape)
{
    // No commits yet: every file is new, nothing is "A".
    GitRepo fresh;
    fresh.write("one.txt", "1");
    fresh.write("dir/two.txt", "2");
    Json answer = git_status(fresh.path().string());
    EXPECT_EQ(status_lines(answer), (std::vector<std::string>{"? dir/two.txt", "? one.txt"}));
    EXPECT_EQ(status_lines(answer), porcelain_lines(fresh));

    // A file path: the whole repository, no restriction.
    fresh.write("dir/three.txt", "3");
    EXPECT_EQ(status_lines(git_status((fresh.path() / "one.txt").string())).size(), 3u);

    // A folder holding a repository one level below answers for it.
    answer = git_status(fresh.path().parent_path().string());
    EXPECT_EQ(answer["repo"], true);
    EXPECT_EQ(answer["root"], fresh.path().string());

    // A bare repository: found, its git folder as root, nothing to list.
    GitRepo bare(false);
    bare.git({"init", "-q", "--bare", "."});
    answer = git_status(bare.path().string());
    EXPECT_EQ(answer["repo"], true);
    EXPECT_EQ(answer["root"], bare.path().string());
    EXPECT_EQ(answer["status"], Json::array());

    // Nothing anywhere.
    test::TempDir empty;
    answer = git_status(empty.path().string());
    EXPECT_EQ(answer.dump(), R"({"ok":true,"repo":false,"root":"","status":[]})");
}

// The shared rows laid in a repository and asked for: a folder lists what
// git lists for it (a sibling sharing the prefix, or the name in another
// case, stays out; a link in it is listed where it stands), a file the whole
// repository.
TEST(GitStatus, TheRowsOfPathsUnderAFolder)
{
    GitRepo repo;
    pelunox::test::PathTree tree(repo.path());
    repo.write("top.txt", "t\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "rows"});
    repo.write("box/new.txt", "n\n");
    repo.write("box/sub/new.txt", "n\n");
    repo.write("boxc/new.txt", "n\n");
    repo.write("Box/new.txt", "n\n");
    repo.write("box/in.txt", "changed\n");
    for (const auto& row : pelunox::test::path_rows()) {
        if (row.relative)
            continue;
        SCOPED_TRACE(row.what);
        const fs::path p = tree.path(row);
        const auto lines = status_lines(git_status(p.string()));
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            EXPECT_EQ(lines, porcelain_lines(repo));
            continue;
        }
        const std::string rel = fs::relative(p, repo.path()).string();
        EXPECT_EQ(lines, porcelain_lines(repo, {"--", rel})) << rel;
    }
}

// A working folder of thousands of files, all below one folder, which the
// status states on several threads: the ignore files of nested folders
// still bind only their own folders, and every kind of change is listed
// as git lists it, by both readers, for the whole and for a folder.
TEST(GitStatus, AWorkingFolderStatedOnSeveralThreadsListsWhatGitLists)
{
    GitRepo repo;
    for (int m = 0; m < 30; ++m)
        for (int p = 0; p < 10; ++p)
            for (int f = 0; f < 10; ++f)
                repo.write("app/mod" + std::to_string(m) + "/pkg" + std::to_string(p) + "/f" + std::to_string(f) + ".txt",
                           "x\n");
    repo.write(".gitignore", "*.log\n");
    repo.write("app/mod3/.gitignore", "build/\n!keep.log\n");
    repo.write("app/mod3/pkg2/.gitignore", "*.tmp\n");
    repo.write("top.txt", "t\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "many"});
    repo.write("app/mod5/pkg1/f1.txt", "y\n");  // the same size
    repo.write("app/mod6/pkg2/f2.txt", "longer\n");
    fs::remove(repo.path() / "app/mod7/pkg3/f3.txt");
    fs::remove_all(repo.path() / "app/mod8/pkg4");
    fs::permissions(repo.path() / "app/mod10/pkg0/f0.txt", fs::perms::owner_exec, fs::perm_options::add);
    repo.write("app/mod11/staged.txt", "s\n");
    repo.git({"add", "app/mod11/staged.txt"});
    for (const char* rel : {"app/mod9/new.txt", "app/mod3/keep.log", "app/mod3/other.log", "app/mod3/build/out.txt",
                            "app/mod3/pkg2/x.tmp", "app/mod4/pkg2/x.tmp", "app/new-folder/deep/n.txt"})
        repo.write(rel, "n\n");
    struct Serve {
        ~Serve() { sha256::serve_sha1_views(true, true); }
    } serve;
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own reader" : "library");
        sha256::serve_sha1_views(own, own);
        const std::vector<std::string> whole = status_lines(git_status(repo.path().string()));
        EXPECT_EQ(whole, porcelain_lines(repo));
        EXPECT_EQ(whole.size(), 19u);
        for (const std::string folder : {"app/mod3", "app/mod8"})
            EXPECT_EQ(status_lines(git_status((repo.path() / folder).string())),
                      porcelain_lines(repo, {"--", folder}))
                << folder;
    }
}

// A large tracked file edited in place (its size kept) whose id the engine
// remembers once it has settled: each status, in this process or a new
// one, reads it as it stands, never as it stood when remembered.
TEST(GitStatus, ALargeFileEditedInPlaceReadsAsItStands)
{
    GitRepo repo;
    const std::string original(2 << 20, 'a');
    repo.commit("big", {{"big.bin", original}});
    auto edited = [&](size_t at) {
        std::string bytes = original;
        bytes[at] = 'b';
        return bytes;
    };
    auto in_new_process = [&] {
        return answer_of_a_child([&] { return Json(status_lines(git_status(repo.path().string()))).dump(); });
    };
    struct Step {
        std::string name;
        std::string bytes;
        bool settle;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {"edited, just now", edited(1000), false, {"M big.bin"}},
        {"edited, settled", edited(1000), true, {"M big.bin"}},
        {"edited elsewhere", edited(5000), false, {"M big.bin"}},
        {"back as committed", original, false, {}},
        {"back as committed, settled", original, true, {}},
        {"edited once more", edited(9000), false, {"M big.bin"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (test::read_text(repo.path() / "big.bin") != step.bytes)
            repo.write("big.bin", step.bytes);
        if (step.settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        EXPECT_EQ(status_lines(git_status(repo.path().string())), step.expected);
        EXPECT_EQ(status_lines(git_status(repo.path().string())), porcelain_lines(repo));
        EXPECT_EQ(in_new_process(), Json(step.expected).dump());
    }
}

// One process, while git rewrites its index between statuses: each status
// answers from the index as it stands then, never from an earlier read.
TEST(GitStatus, FollowsGitsIndexAsGitRewritesIt)
{
    GitRepo repo;
    repo.commit("first", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    repo.write("0.txt", "new\n");  // sorts before every tracked path
    repo.write("b.txt", "B\n");
    struct Step {
        std::string name;
        std::vector<std::string> git;
        std::vector<std::string> expected;
        std::string edit = {};  // a file given new content first
    };
    const std::vector<Step> steps = {
        {"as written", {}, {"? 0.txt", "M b.txt"}},
        {"told of the new file", {"add", "0.txt"}, {"A 0.txt", "M b.txt"}},
        {"everything staged", {"add", "-A"}, {"A 0.txt", "M b.txt"}},
        {"committed", {"commit", "-qm", "second"}, {}},
        {"edited in place to the same size, and staged", {"add", "a.txt"}, {"M a.txt"}, "a.txt"},
        {"committed again", {"commit", "-qm", "third"}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.edit.empty())
            repo.write(step.edit, "A\n");
        if (!step.git.empty())
            repo.git(step.git);
        Json answer = git_status(repo.path().string());
        std::vector<std::string> expected = step.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(status_lines(answer), expected);
        EXPECT_EQ(status_lines(answer), porcelain_lines(repo));
    }
}

// A file written in place through a shared mapping, its size kept and its
// modification time set back: writes through a mapping already written to
// move neither time, so its stamp can stay what it was when the engine
// last read it. Each status and folder diff is git's, the one after the
// bytes went back to the committed ones included (git reads the file
// again: its index never held that stamp, as it holds the stamps of
// unchanged files only).
TEST(GitStatus, AFileWrittenThroughASharedMappingIsReadAsGitReadsIt)
{
    GitRepo repo;
    repo.commit("first", {{"f.txt", "aaaa\n"}, {"g.txt", "g\n"}});
    const fs::path file = repo.path() / "f.txt";
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    char* bytes = static_cast<char*>(map);
    auto set_times_back = [&] {
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    auto same_as_git = [&](const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(status_lines(git_status(repo.path().string())), porcelain_lines(repo));
        // The folder diff lists its files through the engine's comparison.
        std::vector<std::string> listed, theirs;
        const Json diff = git_diff(repo.path().string(), "");
        for (const auto& f : diff["files"])
            listed.push_back(f.get<std::string>());
        std::istringstream in(repo.git({"diff", "HEAD", "--name-only"}));
        for (std::string line; std::getline(in, line);)
            theirs.push_back(line);
        EXPECT_EQ(listed, theirs);
    };
    std::memcpy(bytes, "bbbb", 4);
    set_times_back();
    // Long enough unchanged that the engine remembers the id it reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    same_as_git("edited through the mapping");
    same_as_git("again, from what was remembered");
    std::memcpy(bytes, "aaaa", 4);
    same_as_git("the committed bytes back, the times unmoved");
    // Written again with its time set back, which moves its change time.
    std::memcpy(bytes, "cccc", 4);
    set_times_back();
    same_as_git("edited again, its time set back");
    ::munmap(map, 5);
}

// A page of a shared mapping already dirty takes more writes without moving
// the file's times, until the kernel writes it back: a status that read the
// file after the first write (long enough after it for the engine to keep
// the id it read) must not answer from that id for the bytes after the next
// write, in either order (the committed bytes first, or last), however long
// the kernel keeps pages dirty. git, whose
// index never held the stamp the first write gave, reads the file again at
// each look; so must the views, and the agent's commit takes what git takes.
TEST(GitStatus, ASecondWriteToADirtyPageOfAMappingIsSeenAsGitSeesIt)
{
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"aaaa", "bbbb"},  // the committed bytes written again, then others
        {"bbbb", "aaaa"},  // others, then the committed bytes back
    };
    for (const auto& [first, then] : orders) {
        SCOPED_TRACE(first + " then " + then);
        GitRepo repo;
        repo.commit("first", {{"f.txt", "aaaa\n"}, {"g.txt", "g\n"}});
        const fs::path file = repo.path() / "f.txt";
        const int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        char* bytes = static_cast<char*>(map);
        std::memcpy(bytes, first.data(), 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        // The engine's status alone: git's would write its index anew with
        // the stamp the first write gave, and then trust it (as it would
        // trust it for any write that moves no time).
        EXPECT_EQ(status_lines(git_status(repo.path().string())),
                  first == "aaaa" ? std::vector<std::string>() : std::vector<std::string>{"M f.txt"});
        // To the same page, dirty still unless the read wrote it back.
        std::memcpy(bytes, then.data(), 4);
        EXPECT_EQ(status_lines(git_status(repo.path().string())), porcelain_lines(repo));
        const Json diff = git_diff(repo.path().string(), "");
        EXPECT_EQ(diff["files"].size(), then == "aaaa" ? 0u : 1u) << diff.dump();
        auto made = commit_all(repo.path().string(), "agent commit");
        ASSERT_TRUE(made) << made.error().message();
        if (made->has_value())
            EXPECT_EQ(repo.git_line({"rev-parse", **made + ":f.txt"}), repo.git_line({"hash-object", "f.txt"}));
        else
            EXPECT_EQ(repo.git_line({"rev-parse", "HEAD:f.txt"}), repo.git_line({"hash-object", "f.txt"}));
        ::munmap(map, 5);
    }
}

// A shared mapping of a file, writable, held by this process or by another
// one; `write` puts four bytes at its start.
class HeldMapping {
public:
    HeldMapping(const fs::path& file, bool in_child)
    {
        if (!in_child) {
            map_ = open_map(file);
            return;
        }
        // The child maps the file and then writes what each line names.
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(to[1]);
            ::close(from[0]);
            char* map = open_map(file);
            char bytes[4];
            char ok = map ? '+' : '-';
            (void)!::write(from[1], &ok, 1);
            while (map && ::read(to[0], bytes, 4) == 4) {
                std::memcpy(map, bytes, 4);
                (void)!::write(from[1], &ok, 1);
            }
            ::_exit(0);
        }
        ::close(to[0]);
        ::close(from[1]);
        to_ = to[1];
        from_ = from[0];
        char ok = 0;
        if (child_ < 0 || ::read(from_, &ok, 1) != 1 || ok != '+')
            child_ = -1;
    }
    ~HeldMapping()
    {
        if (map_)
            ::munmap(map_, 5);
        if (child_ > 0) {
            ::close(to_);
            ::waitpid(child_, nullptr, 0);
            ::close(from_);
        }
    }
    bool held() const { return map_ || child_ > 0; }
    void write(const std::string& four)
    {
        if (map_) {
            std::memcpy(map_, four.data(), 4);
            return;
        }
        char ok = 0;
        ASSERT_EQ(::write(to_, four.data(), 4), 4);
        ASSERT_EQ(::read(from_, &ok, 1), 1);
    }

private:
    static char* open_map(const fs::path& file)
    {
        const int fd = ::open(file.c_str(), O_RDWR);
        if (fd < 0)
            return nullptr;
        void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);  // the mapping keeps the file open for writing
        return map == MAP_FAILED ? nullptr : static_cast<char*>(map);
    }
    char* map_ = nullptr;
    pid_t child_ = -1;
    int to_ = -1, from_ = -1;
};

// The agent's commit reads a changed file and remembers its id for its
// stamp; a second write through a mapping to the page the first dirtied
// moves no time, so the next commit must still find it changed, whichever
// process holds the mapping (only a file nobody holds open for writing is
// read without its pages written back first).
TEST(GitStatus, TheAgentsCommitSeesASecondWriteToADirtyPageOfAMappingHeldAnywhere)
{
    auto row = [](bool in_child) {
        SCOPED_TRACE(in_child ? "mapped by another process" : "mapped by this one");
        GitRepo repo;
        repo.commit("first", {{"f.txt", "aaaa\n"}, {"g.txt", "g\n"}});
        HeldMapping mapping(repo.path() / "f.txt", in_child);
        ASSERT_TRUE(mapping.held());
        mapping.write("bbbb");
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        for (const std::string bytes : {"bbbb", "cccc"}) {
            SCOPED_TRACE(bytes);
            if (bytes != "bbbb")
                mapping.write(bytes);  // to the same page, dirty unless written back
            auto made = commit_all(repo.path().string(), "agent commit " + bytes);
            ASSERT_TRUE(made) << made.error().message();
            ASSERT_TRUE(made->has_value());
            EXPECT_EQ(repo.git({"rev-parse", **made + ":f.txt"}), repo.git({"hash-object", "--stdin"}, bytes + "\n"));
        }
    };
    row(false);
    row(true);
}

// A file staged with git, then written again through a shared mapping with
// its stamp unmoved: git reads it again only while its entry is racily
// clean (the file's time not older than the index's, in whole seconds) and
// otherwise takes the blob its index records. The agent's commit takes
// what git's own `add -u` takes, in both windows; also when it had read the
// file once it had stood still, while git still took it for racily clean
// (an id read from such a file is not remembered for its stamp).
TEST(GitStatus, ARacilyCleanFileIsReadAgainAsGitReadsIt)
{
    using std::chrono::duration_cast;
    struct Window {
        std::string name;
        bool racy;
        bool read_before;  // an agent's commit read the file, settled, before the last write
    };
    const std::vector<Window> windows = {
        {"its time in the index's second", true, false},
        {"the same, read by an earlier commit once it had stood still", true, true},
        {"its time older than the index", false, false},
    };
    for (const auto& [name, racy, read_before] : windows) {
        SCOPED_TRACE(name);
        bool done = false;
        // A second boundary passed between the file's time and git's index,
        // or the system wrote the mapped page out meanwhile (which moves the
        // file's times): made again.
        for (int attempt = 0; attempt < 10 && !done; ++attempt) {
            GitRepo repo;
            repo.commit("first", {{"f.txt", "aaaa\n"}, {"g.txt", "g\n"}});
            const fs::path file = repo.path() / "f.txt";
            const int fd = ::open(file.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ::close(fd);
            ASSERT_NE(map, MAP_FAILED);
            char* bytes = static_cast<char*>(map);
            // From the start of a second, for git's index to be written in it.
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto next_second = std::chrono::seconds(duration_cast<std::chrono::seconds>(now).count() + 1);
            std::this_thread::sleep_for(next_second - now + std::chrono::milliseconds(1));
            std::memcpy(bytes, "bbbb", 4);
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(next_second.count() - (racy ? 0 : 10)), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            repo.git({"add", "f.txt"});
            struct stat index {
            }, before{}, after{};
            ASSERT_EQ(::stat((repo.path() / ".git/index").c_str(), &index), 0);
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            if (read_before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2200));
                auto first = commit_all(repo.path().string(), "agent commit");
                ASSERT_TRUE(first && first->has_value());
                EXPECT_EQ(repo.git({"rev-parse", **first + ":f.txt"}), repo.git({"hash-object", "--stdin"}, "bbbb\n"));
            }
            // The page is written already: no time moves, unless the
            // earlier commit's read had the page written back (so that this
            // write moves the times, and git reads the file again too).
            std::memcpy(bytes, "cccc", 4);
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            ::munmap(map, 5);
            const bool same_second = index.st_mtim.tv_sec == before.st_mtim.tv_sec;
            const bool moved = before.st_mtim.tv_nsec != after.st_mtim.tv_nsec ||
                               before.st_ctim.tv_sec != after.st_ctim.tv_sec ||
                               before.st_ctim.tv_nsec != after.st_ctim.tv_nsec;
            if (same_second != racy || (moved && !read_before))
                continue;
            done = true;

            const std::string taken = racy || moved ? "cccc\n" : "bbbb\n";
            auto made = commit_all(repo.path().string(), "agent commit");
            ASSERT_TRUE(made) << made.error().message();
            ASSERT_TRUE(made->has_value());
            const std::string ours = repo.git_line({"rev-parse", **made + ":f.txt"});
            const std::string diff = git_diff(repo.path().string(), "")["diff"].get<std::string>();
            // git's own, after ours: its add reads the file again or not.
            repo.git({"add", "-u"});
            EXPECT_EQ(ours, repo.git_line({"rev-parse", ":f.txt"}));
            EXPECT_EQ(ours + "\n", repo.git({"hash-object", "--stdin"}, taken));
            // The folder diff shows the bytes on disk either way (git's
            // `diff HEAD` shows its index's blob where the index vouches).
            EXPECT_NE(diff.find("+cccc\n"), std::string::npos) << diff;
        }
        EXPECT_TRUE(done) << "no attempt met the window";
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing
