// The write side of the file manager over a real socket: new files and
// folders, rename, delete, copy and move with numbered names, exclusive
// claims under concurrency, self-pastes, a move across file systems, and
// opening with a stub opener.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/files/paste.hpp"
#include "api/files_fixture.hpp"
#include "support/path_under_table.hpp"

using namespace pelunox;
using test::FilesApi;
namespace fs = std::filesystem;

namespace {

// The expected body is built through Json so that quotes and other odd characters in a path are
// escaped as in the answer. Tests compare whole strings, so the order of the keys and any extra
// field count too.
std::string ok_path(const std::string& path)
{
    return Json({{"ok", true}, {"path", path}}).dump();
}
// The refusal counterpart of ok_path. It covers the body alone; the status is checked separately
// where it matters.
std::string bad(const std::string& message)
{
    return Json({{"ok", false}, {"error", message}}).dump();
}

// The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar (1).gz". A
// leading dot starts no extension, which keeps ".env" whole, and a trailing dot is dropped.
TEST(NumberedName, Templates)
{
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report (1).txt"}, {"archive.tar.gz", "archive.tar (1).gz"}, {"Makefile", "Makefile (1)"},
        {".env", ".env (1)"},             {"notes.", "notes (1)"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(api::files::numbered_name(name, "1"), want);
}

TEST_F(FilesApi, CreateFileAndFolder)
{
    test::write_text(at("a.txt"), "keep");
    // The name is trimmed before the check for an existing file, and the message quotes the
    // trimmed form. The text read back next shows that the refused request did not truncate the
    // file.
    EXPECT_EQ(post("/api/fs/file", {{"path", text("")}, {"name", "  a.txt "}}).body, bad("'a.txt' already exists"));
    EXPECT_EQ(test::read_text(at("a.txt")), "keep");
    // Creating a file also creates the missing folders above it. Creating a folder does not, as
    // the "missing" parent below shows.
    auto made = post("/api/fs/file", {{"path", text("new/deep")}, {"name", " b.txt"}});
    EXPECT_EQ(made.body, ok_path(text("new/deep/b.txt")));
    EXPECT_TRUE(fs::is_regular_file(at("new/deep/b.txt")));
    for (auto name : {"", " ", "..", "x/y", "x\\y"})
        EXPECT_EQ(post("/api/fs/file", {{"path", text("")}, {"name", name}}).body, bad("Invalid file name")) << name;
    // A missing field is a 422, while a name that is present but unusable gets an ok false body.
    EXPECT_EQ(post("/api/fs/file", {{"path", text("")}}).status, 422u);

    // Folders: their own error shape, without "ok".
    EXPECT_EQ(post("/api/directories", {{"path", text("")}, {"name", " x "}}).body, ok_path(text("x")));
    auto taken = post("/api/directories", {{"path", text("")}, {"name", "x"}});
    EXPECT_EQ(taken.status, 500u);
    EXPECT_EQ(taken.body, R"({"error":"File exists"})");
    auto no_parent = post("/api/directories", {{"path", text("missing")}, {"name", "x"}});
    EXPECT_EQ(no_parent.status, 500u);
    EXPECT_EQ(no_parent.body, R"({"error":"No such file or directory"})");
    auto blank = post("/api/directories", {{"path", text("")}, {"name", "  "}});
    EXPECT_EQ(blank.status, 400u);
    EXPECT_EQ(blank.body, R"({"error":"Folder name is required"})");
    EXPECT_EQ(post("/api/directories", {{"path", text("")}, {"name", ".."}}).body, R"({"error":"Invalid folder name"})");
    // Without a path the folder is made in HOME. The variable reaches the routes because they run
    // in this process, and "new" exists since the file creation above.
    test::ScopedEnv home("HOME", text("new"));
    EXPECT_EQ(post("/api/directories", {{"name", "in-home"}}).body, ok_path(text("new/in-home")));
}

// Runs in sequence on the same files: "a" has to survive the refused renames to become "c" at the
// end.
TEST_F(FilesApi, RenameAndDelete)
{
    test::write_text(at("a"), "a");
    test::write_text(at("b"), "b");
    // Renaming to the present name succeeds instead of reporting the item itself as already
    // existing.
    EXPECT_EQ(post("/api/fs/rename", {{"path", text("a")}, {"name", "a"}}).body, ok_path(text("a")));
    EXPECT_EQ(post("/api/fs/rename", {{"path", text("a")}, {"name", "b"}}).body, bad("'b' already exists"));
    EXPECT_EQ(post("/api/fs/rename", {{"path", text("a")}, {"name", "x/y"}}).body, bad("Invalid name"));
    EXPECT_EQ(post("/api/fs/rename", {{"path", text("gone")}, {"name", "c"}}).body, bad("Item no longer exists"));
    EXPECT_EQ(post("/api/fs/rename", {{"path", "/"}, {"name", "c"}}).body, bad("Invalid path"));
    EXPECT_EQ(post("/api/fs/rename", {{"path", text("a")}, {"name", " c "}}).body, ok_path(text("c")));
    EXPECT_EQ(test::read_text(at("c")), "a");

    test::write_text(at("tree/sub/f"), "f");
    fs::create_directories(at("target"));
    test::write_text(at("target/kept"), "k");
    // Deleting a link to a folder has to remove the link alone. A recursive delete that followed
    // it would take "kept" along.
    fs::create_directory_symlink(at("target"), at("link"));
    EXPECT_EQ(post("/api/fs/delete", {{"path", text("link")}}).body, R"({"ok":true})");
    EXPECT_TRUE(fs::exists(at("target/kept")));
    EXPECT_EQ(post("/api/fs/delete", {{"path", text("tree")}}).body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(at("tree")));
    EXPECT_EQ(post("/api/fs/delete", {{"path", text("tree")}}).body, bad("Item no longer exists"));
}

// The steps build on each other. Two copies into the same folder leave "report (1).txt" and
// "report (2).txt", the whole folder is then copied to src2 and moved to dst, and the last move
// finds the plain name and both numbers taken, so it arrives at 3.
TEST_F(FilesApi, CopyAndMoveGiveNumberedNames)
{
    test::write_text(at("src/report.txt"), "r");
    test::write_text(at("src/.hidden/x"), "x");
    fs::create_directories(at("src2"));
    fs::create_directories(at("dst"));
    // A mode unlike the usual default, so that the check on the copy shows the permissions were
    // carried over.
    fs::permissions(at("src/report.txt"), fs::perms(0750));
    EXPECT_EQ(post("/api/fs/copy", {{"from", text("src/report.txt")}, {"to", text("src")}}).body,
              ok_path(text("src/report (1).txt")));
    EXPECT_EQ(test::read_text(at("src/report (1).txt")), "r");
    EXPECT_EQ(static_cast<unsigned>(fs::status(at("src/report (1).txt")).permissions() & fs::perms::mask), 0750u);
    EXPECT_EQ(post("/api/fs/copy", {{"from", text("src/report.txt")}, {"to", text("src")}}).body,
              ok_path(text("src/report (2).txt")));
    EXPECT_EQ(post("/api/fs/copy", {{"from", text("src")}, {"to", text("src2")}}).body, ok_path(text("src2/src")));
    EXPECT_EQ(test::read_text(at("src2/src/.hidden/x")), "x");
    EXPECT_EQ(post("/api/fs/move", {{"from", text("src2/src")}, {"to", text("dst")}}).body, ok_path(text("dst/src")));
    EXPECT_FALSE(fs::exists(at("src2/src")));
    // Moving a file into the folder it is already in is not a no-op: its own name counts as taken
    // and it gets the next number.
    EXPECT_EQ(post("/api/fs/move", {{"from", text("dst/src/report.txt")}, {"to", text("dst/src")}}).body,
              ok_path(text("dst/src/report (3).txt")));

    // A source that ends in ".." has no name of its own to give the pasted item, so it is refused
    // although the folder exists.
    const std::vector<std::pair<Json, std::string>> refused = {
        {{{"from", text("gone")}, {"to", text("dst")}}, "Source no longer exists"},
        {{{"from", text("src")}, {"to", text("src/report.txt")}}, "Destination is not a folder"},
        {{{"from", text("src")}, {"to", text("src")}}, "Cannot paste a folder into itself"},
        {{{"from", text("dst/src/..")}, {"to", text("src2")}}, "Invalid source path"},
    };
    // Both routes get the same body. That works because a refusal changes nothing on disk, so the
    // move finds what the copy found.
    for (const auto& [body, message] : refused) {
        EXPECT_EQ(post("/api/fs/copy", body).body, bad(message)) << body.dump();
        EXPECT_EQ(post("/api/fs/move", body).body, bad(message)) << body.dump();
    }
}

// The folder of the shared rows pasted to each row's path: refused as a
// paste into itself exactly when the destination is a folder that really
// lies in the pasted one (the folder itself counts); elsewhere some other
// answer.
TEST_F(FilesApi, SelfPasteRowsOfPathsUnderAFolder)
{
    test::PathTree tree(at("rows"));
    for (const auto& row : test::path_rows()) {
        if (row.relative)
            continue;  // the routes take absolute paths
        SCOPED_TRACE(row.what);
        std::error_code ec;
        // The check follows links, and with the error code a missing path yields false instead of
        // throwing. A path inside the folder that is missing or is no folder therefore expects
        // some other answer.
        const bool into_itself = row.real != test::Lies::Outside && fs::is_directory(tree.path(row), ec);
        auto r = post("/api/fs/copy", {{"from", tree.folder().string()}, {"to", tree.path(row).string()}});
        EXPECT_EQ(r.body == bad("Cannot paste a folder into itself"), into_itself) << r.body;
        r = post("/api/fs/move", {{"from", tree.folder().string()}, {"to", tree.path(row).string()}});
        EXPECT_EQ(r.body == bad("Cannot paste a folder into itself"), into_itself) << r.body;
        if (!into_itself && r.body.starts_with("{\"ok\":true")) {
            // Moved away: put it back for the next row.
            const fs::path moved = Json::parse(r.body)["path"].get<std::string>();
            // The place is taken from the answer and not worked out: the copy just made may hold
            // the plain name in that destination, in which case the move was given a numbered one.
            fs::rename(moved, tree.folder());
        }
    }
}

TEST_F(FilesApi, SelfPasteIsRefusedThroughDotsAndLinks)
{
    test::write_text(at("a/src/sub/f"), "f");
    fs::create_directory_symlink(at("a/src/sub"), at("a/into-sub"));
    // Four spellings of a destination that is the source or lies in it: through a dot, through
    // "..", through a link from outside, and with a trailing slash. Comparing the texts of the
    // paths would not catch them all.
    const std::vector<std::string> targets = {text("a/./src/sub"), text("a/x/../src/sub"), text("a/into-sub"),
                                              text("a/src/")};
    // Needed before the requests: "a/x/.." resolves on disk only when a/x exists.
    fs::create_directories(at("a/x"));
    for (const auto& to : targets) {
        for (auto route : {"/api/fs/copy", "/api/fs/move"}) {
            auto r = post(route, {{"from", text("a/src")}, {"to", to}});
            EXPECT_EQ(r.body, bad("Cannot paste a folder into itself")) << route << " " << to;
        }
    }
    // A sibling whose name only starts the same is fine.
    fs::create_directories(at("a/src2"));
    // The text "a/src2" begins with "a/src", so the comparison has to go by whole path components.
    EXPECT_EQ(post("/api/fs/copy", {{"from", text("a/src")}, {"to", text("a/src2")}}).body, ok_path(text("a/src2/src")));
    EXPECT_EQ(test::read_text(at("a/src2/src/sub/f")), "f");
    EXPECT_TRUE(fs::exists(at("a/src/sub/f")));
}

TEST_F(FilesApi, CopiesKeepLinksAsLinksAndNeverLeaveHalfACopy)
{
    test::write_text(at("proj/lib/code.c"), "c");
    test::write_text(at("proj/readme"), "r");
    // The links inside the tree have relative targets. Kept word for word, they point at the
    // copy's own lib and readme, not back at the source.
    fs::create_directory_symlink("lib", at("proj/to-folder"));
    fs::create_symlink("readme", at("proj/to-file"));
    // A copy that followed links would fail on this one, since its target does not exist.
    fs::create_symlink("/nowhere/at/all", at("proj/dangling"));
    fs::create_directories(at("out"));
    ASSERT_EQ(post("/api/fs/copy", {{"from", text("proj")}, {"to", text("out")}}).body, ok_path(text("out/proj")));
    for (const char* link : {"to-folder", "to-file", "dangling"}) {
        EXPECT_TRUE(fs::is_symlink(at(std::string("out/proj/") + link))) << link;
        EXPECT_EQ(fs::read_symlink(at(std::string("out/proj/") + link)), fs::read_symlink(at(std::string("proj/") + link)));
    }
    EXPECT_EQ(test::read_text(at("out/proj/lib/code.c")), "c");
    // A link itself, copied: a link again.
    ASSERT_EQ(post("/api/fs/copy", {{"from", text("proj/to-file")}, {"to", text("out")}}).body,
              ok_path(text("out/to-file")));
    // The text of the link is kept even though no "readme" lies beside it in the new folder.
    EXPECT_EQ(fs::read_symlink(at("out/to-file")), "readme");

    // A copy that fails half way (an unreadable file inside) leaves nothing.
    if (::geteuid() != 0) {
        test::write_text(at("proj/zz-secret"), "s");
        fs::permissions(at("proj/zz-secret"), fs::perms::none);
        fs::create_directories(at("out2"));
        auto r = post("/api/fs/copy", {{"from", text("proj")}, {"to", text("out2")}});
        EXPECT_EQ(r.status, 500u) << r.body;
        // Asking for an empty folder, not just for a missing "proj", also catches remains left
        // under a temporary name.
        EXPECT_TRUE(fs::is_empty(at("out2")));
    }
    // So does one that meets a pipe, which is never opened.
    ASSERT_EQ(::mkfifo(at("proj/pipe").c_str(), 0600), 0);
    fs::create_directories(at("out3"));
    // Opening a pipe for reading blocks until a writer appears, so a copy that tried would hang
    // the request instead of answering 500.
    auto piped = post("/api/fs/copy", {{"from", text("proj")}, {"to", text("out3")}});
    EXPECT_EQ(piped.status, 500u) << piped.body;
    EXPECT_TRUE(fs::is_empty(at("out3")));
}

TEST_F(FilesApi, ConcurrentPastesMakeDistinctCopies)
{
    // Twenty pastes of one file, and twenty of one folder, at once into
    // one folder: each claims a name of its own and fills it alone.
    test::write_text(at("one.txt"), "payload");
    test::write_text(at("tree/a/b.txt"), "b");
    test::write_text(at("tree/c.txt"), "c");
    // Fetched once, so the threads share nothing of the fixture and work on their own copies of
    // the port and the body.
    unsigned short port = api.port();
    for (std::string source : {"one.txt", "tree"}) {
        std::string into = "into-" + source;
        fs::create_directories(at(into));
        std::string body = Json({{"from", text(source)}, {"to", text(into)}}).dump();
        std::vector<std::future<test::HttpResult>> calls;
        // The async policy gives every call its own thread at once. Under the default policy calls
        // may be deferred until get(), and would then run one after another.
        for (int i = 0; i < 20; ++i)
            calls.push_back(std::async(std::launch::async, [port, body] {
                return test::http_call(port, "POST", "/api/fs/copy", {{"Content-Type", "application/json"}}, body);
            }));
        std::set<std::string> paths;
        for (auto& c : calls) {
            auto r = c.get();
            ASSERT_EQ(r.status, 200u) << r.body;
            paths.insert((*parse_json(r.body))["path"].get<std::string>());
        }
        // The set merges equal paths, so a smaller count means that two pastes were told the same
        // name.
        EXPECT_EQ(paths.size(), 20u) << source;
        int copies = 0;
        // The folder is compared with the answers in both directions: an entry that no answer
        // named fails, and so does a count other than 20. Leftover working names would show up
        // here.
        for (const auto& e : fs::directory_iterator(at(into))) {
            ++copies;
            EXPECT_TRUE(paths.count(e.path().string())) << e.path();
            if (source == "one.txt") {
                EXPECT_EQ(test::read_text(e.path()), "payload") << e.path();
                continue;
            }
            int files = 0;
            for (const auto& f : fs::recursive_directory_iterator(e.path()))
                files += f.is_regular_file() ? 1 : 0;
            // The tree holds a/b.txt and c.txt. Fewer files would be an unfinished copy, more
            // would be two pastes mixed into one folder.
            EXPECT_EQ(files, 2) << e.path();
            EXPECT_EQ(test::read_text(e.path() / "a/b.txt"), "b") << e.path();
        }
        EXPECT_EQ(copies, 20) << source;
    }
}

TEST(FsCopyRecursive, NeverDescendsIntoItsOwnDestination)
{
    // A destination inside the source (claimed before the copy starts) is
    // left out of the copy instead of being copied into itself.
    test::TempDir tmp;
    test::write_text(tmp.path() / "src/a.txt", "a");
    test::write_text(tmp.path() / "src/sub/b.txt", "b");
    fs::path dest = tmp.path() / "src/sub/copy";
    fs::create_directory(dest);
    // The third argument names the path to leave out, here the destination itself. The walk copies
    // a.txt and sub/b.txt, meets sub/copy and skips it; otherwise it would keep finding what it
    // had just written. A false result means no error.
    EXPECT_FALSE(api::files::fs_copy_recursive(tmp.path() / "src", dest, dest));
    EXPECT_EQ(test::read_text(dest / "a.txt"), "a");
    EXPECT_EQ(test::read_text(dest / "sub/b.txt"), "b");
    EXPECT_FALSE(fs::exists(dest / "sub/copy"));
}

TEST_F(FilesApi, UniqueDestNeverOverwrites)
{
    // Every numbered name and the process-id name taken: the next free
    // number is claimed instead.
    fs::create_directories(at("full"));
    test::write_text(at("full/n.txt"), "0");
    for (int i = 1; i <= 999; ++i)
        test::write_text(at("full/n (" + std::to_string(i) + ").txt"), "taken");
    // If the process id is below 1000 this replaces one of the files from the loop. The last check
    // reads it back, so a claim that reused this name would be noticed.
    test::write_text(at("full/n (" + std::to_string(::getpid()) + ").txt"), "pid");
    std::error_code ec;
    auto dest = api::files::fs_unique_dest(at("full"), "n.txt", false, ec);
    ASSERT_FALSE(ec);
    // The names up to 999 are taken, so 1000 is the first free number.
    EXPECT_EQ(dest, at("full/n (1000).txt"));
    EXPECT_EQ(test::read_text(at("full/n (" + std::to_string(::getpid()) + ").txt")), "pid");
}

TEST_F(FilesApi, MoveAcrossFileSystems)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    // mkdtemp writes the final name over the X's, so it needs a string it may change; afterwards
    // tmpl holds the real path.
    std::string tmpl = "/dev/shm/pelunox-move-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    fs::path other = tmpl;
    struct stat here {};
    struct stat there {};
    ASSERT_EQ(::stat(tmp.path().c_str(), &here), 0);
    ASSERT_EQ(::stat(other.c_str(), &there), 0);
    // Within one file system a plain rename would do and the copy followed by a removal would not
    // be exercised, so the test is skipped. The folder is outside the fixture's own and has to be
    // removed by hand on each way out.
    if (here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
    }
    test::write_text(at("tree/a/b.txt"), "b");
    auto r = post("/api/fs/move", {{"from", text("tree")}, {"to", other.string()}});
    EXPECT_EQ(r.body, ok_path((other / "tree").string()));
    EXPECT_EQ(test::read_text(other / "tree/a/b.txt"), "b");
    EXPECT_FALSE(fs::exists(at("tree")));

    // A source that cannot be removed after the copy is a failure that
    // says where the copy is.
    if (::geteuid() != 0) {
        test::write_text(at("locked/f.txt"), "f");
        // Mode 0555 lets the file be read but not removed from its folder, so the copy succeeds
        // and the removal after it fails. Root is not bound by this, hence the check above.
        fs::permissions(at("locked"), fs::perms(0555));
        auto stuck = post("/api/fs/move", {{"from", text("locked/f.txt")}, {"to", other.string()}});
        EXPECT_EQ(stuck.status, 500u);
        EXPECT_EQ(stuck.body, bad("cannot move: Permission denied (the copy is at " + (other / "f.txt").string() + ")"));
        EXPECT_TRUE(fs::exists(at("locked/f.txt")));
        // Given back so that the temporary folder can be cleaned up.
        fs::permissions(at("locked"), fs::perms(0755));
    }
    fs::remove_all(other);
}

TEST_F(FilesApi, OpenHandsOneArgumentToTheOpener)
{
    // A stub opener first on PATH records its arguments, then stays until
    // the test releases it: an answer that arrives while it stays did not
    // wait for it.
    fs::create_directories(at("bin"));
    std::string log = text("args.log");
    std::string release = text("release");
    std::string done = text("done");
    // The stub writes its arguments one per line to a .part file and renames it, so once the log
    // exists it is complete. It then waits for the release file, at most 600 rounds of 0.05 s or
    // about 30 s, so that it ends even if the test stops early, and finally creates the done file.
    test::write_text(at("bin/xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                                             ".part'\nmv '" + log + ".part' '" + log + "'\ni=0\nwhile [ ! -e '" +
                                             release + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n: > '" +
                                             done + "'\n");
    fs::permissions(at("bin/xdg-open"), fs::perms(0755));
    const char* old_path = std::getenv("PATH");
    // The old PATH is kept behind the stub's folder because the script itself needs mv and sleep.
    test::ScopedEnv path("PATH", text("bin") + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    // If a shell ever read this name as code, a file called "pwned" would appear. It is looked for
    // both in the test's folder and in the working directory.
    std::string name = "it's a \"name\"; touch pwned $(touch pwned) `touch pwned` x.txt";
    test::write_text(at(name), "x");

    auto r = post("/api/fs/open", {{"path", text(name)}});
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(done)) << "the answer waited for the opener";
    // The opener runs on its own time, so the log is polled, for up to 400 times 25 ms or 10 s.
    for (int i = 0; i < 400 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Exactly one line is expected: a name split at its spaces would have been recorded as
    // several.
    EXPECT_EQ(test::read_text(log), text(name) + "\n");
    // This file stays for the rest of the test, so the stub started for the folder below ends
    // without waiting.
    test::write_text(release, "");
    for (int i = 0; i < 400 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(done));
    EXPECT_FALSE(fs::exists(at("pwned")));
    EXPECT_FALSE(fs::exists("pwned"));
    // A folder is handed over the same way, as its canonical path.
    fs::remove(log);
    fs::create_directories(at("a dir"));
    EXPECT_EQ(post("/api/fs/open", {{"path", text("a dir/../a dir")}}).body, R"({"ok":true})");
    for (int i = 0; i < 400 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(test::read_text(log), fs::canonical(at("a dir")).string() + "\n");
    EXPECT_EQ(post("/api/fs/open", {{"path", text("gone")}}).body, bad("File no longer exists"));

    // No opener at all: the failure to start it is answered.
    test::ScopedEnv none("PATH", text("bin/empty"));
    // PATH now names a folder that was not created, so the program cannot be found. The failure to
    // start has to come back to the request even though the answer does not wait for a started
    // opener to finish.
    auto missing = post("/api/fs/open", {{"path", text(name)}});
    EXPECT_EQ(missing.status, 500u);
    EXPECT_EQ(missing.body, bad("failed to open file: cannot start xdg-open: No such file or directory"));
}

}  // namespace
