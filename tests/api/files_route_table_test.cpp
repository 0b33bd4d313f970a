// Every file-manager and git-view route over a real socket: a table per
// route of inputs against the status and the exact body (key order
// included), with the framework's rejections of queries and bodies that do
// not fit the route's record, and each path answering one method only.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/files_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/history.hpp"
#include "git_internal/status.hpp"
#include "support/git_repo.hpp"

using namespace pelunox;
using test::bad_body;
using test::check_route;
using test::FilesApi;
using test::ok_path_body;
using test::RouteCase;
namespace fs = std::filesystem;

namespace {

// Sets the file's modification time to `seconds` and `nanos` after 1970.
void set_mtime(const fs::path& path, long seconds, long nanos)
{
    // The first entry is the access time and the second the modification time; both get the same
    // value. The ASSERT below returns from this helper only, so after a failure the calling test
    // still runs on.
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A folder's size depends on the file system, so tests take the expected number from the system
// instead of writing it down. EXPECT is used because ASSERT cannot return from a function that has
// a result.
std::uint64_t stat_size(const fs::path& path)
{
    struct stat meta {};
    EXPECT_EQ(::stat(path.c_str(), &meta), 0);
    return static_cast<std::uint64_t>(meta.st_size);
}

// The framework's rejection texts (the message after them varies).
const std::string kQueryRejected = "Failed to deserialize query string: *";
// Here the body was valid JSON but a field was missing or had the wrong type, which goes with
// status 422. Text that does not parse gets the next message and 400.
const std::string kBodyRejected = "Failed to deserialize the JSON body into the target type: *";
const std::string kNotJson = "Failed to parse the request body as JSON: *";
// Has no trailing star, unlike its neighbours, because this text is the whole body.
const std::string kNoJsonType = "Expected request with `Content-Type: application/json`";

// Rows every POST route shares: a body that is not JSON, and a body
// without a JSON content type.
void add_body_rejections(std::vector<RouteCase>& rows, const Json& fitting)
{
    // Json("{oops") builds a JSON string and parses nothing. The row works only if that text is
    // sent raw, as dumping it would add quotes and make it valid JSON.
    rows.push_back({"not JSON", Json("{oops"), 400, kNotJson});
    // The body is one the route would accept, so the content type is the sole reason to refuse it.
    // Callers pick a body with a visible effect, such as creating "rejected", and check afterwards
    // that the effect is missing.
    rows.push_back({"no JSON content type", fitting, 415, kNoJsonType, ""});
    rows.push_back({"text/plain", fitting, 415, kNoJsonType, "text/plain"});
}

// Sends each path the opposite method, then PUT and DELETE, then its own. The first three must
// give 405, and the last may give anything but 404 or 405, so no valid input is needed here.
TEST_F(FilesApi, EachPathAnswersOneMethod)
{
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/find/file"},
        {"GET", "/api/directories/browse"},
        {"POST", "/api/directories"},
        {"GET", "/api/paths/home"},
        {"GET", "/api/fs/list"},
        {"POST", "/api/fs/file"},
        {"POST", "/api/fs/rename"},
        {"POST", "/api/fs/delete"},
        {"POST", "/api/fs/copy"},
        {"POST", "/api/fs/move"},
        {"GET", "/api/fs/read"},
        {"GET", "/api/fs/stat"},
        {"POST", "/api/fs/write"},
        {"GET", "/api/fs/diff"},
        {"GET", "/api/fs/git-log"},
        {"GET", "/api/fs/git-commit-files"},
        {"GET", "/api/fs/git-restore-preview"},
        {"GET", "/api/fs/git-status"},
        {"GET", "/api/fs/git-branches"},
        {"POST", "/api/fs/git-restore"},
        {"POST", "/api/fs/watch"},
        {"POST", "/api/fs/open"},
    };
    // Guards the table against a row lost in an edit. Adding a route here means raising the number
    // as well.
    ASSERT_EQ(routes.size(), 22u);
    for (const auto& [method, route] : routes) {
        // Swaps GET and POST, so a row with any other method would be tested against GET.
        std::string other = method == "GET" ? "POST" : "GET";
        auto wrong = api.call(other, route, other == "POST" ? "{}" : "");
        // A 405 shows that the path is known and only the method is wrong; an unregistered path
        // would give 404.
        EXPECT_EQ(wrong.status, 405u) << other << " " << route;
        // The framework answers HEAD wherever GET is registered.
        EXPECT_EQ(wrong.header("allow"), method == "GET" ? "GET,HEAD" : "POST") << route;
        for (auto extra : {"PUT", "DELETE"})
            EXPECT_EQ(api.call(extra, route).status, 405u) << extra << " " << route;
        // The registered method reaches the route (an empty query or body
        // gets the route's own answer or a rejection, never 404 or 405).
        auto right = api.call(method, route, method == "POST" ? "{}" : "");
        EXPECT_NE(right.status, 404u) << route;
        EXPECT_NE(right.status, 405u) << route;
    }
}

// Covers the listing order as well as the fields: "sub" comes before "f.txt" although the names
// sort the other way, so folders go first.
TEST_F(FilesApi, ListTable)
{
    test::write_text(at("d/f.txt"), "abc");
    fs::create_directories(at("d/sub"));
    fs::create_directories(at("empty"));
    test::write_text(at("a.txt"), "a");
    // Bodies are compared as text, so the keys must be added in the order the route writes them.
    // The file's size 3 is the length of "abc", while the folder's size is read from disk.
    Json listed = {{"ok", true},
                   {"path", text("d")},
                   {"entries",
                    {{{"name", "sub"}, {"path", text("d/sub")}, {"type", "folder"}, {"size", stat_size(at("d/sub"))}},
                     {{"name", "f.txt"}, {"path", text("d/f.txt")}, {"type", "file"}, {"size", 3}}}}};
    // A trailing separator is not doubled in the entries' paths.
    Json slash = listed;
    // Only the top-level path keeps the slash the client sent; the entries stay the same as in the
    // plain listing.
    slash["path"] = text("d") + "/";
    // The same system message comes with two statuses. A path that names something missing gives
    // 404, while an empty or absent path gives 400, because the request itself is incomplete.
    check_route(
        *this, "GET", "/api/fs/list",
        {
            {"folder", {{"path", text("d")}}, 200, listed.dump()},
            {"folder with a trailing /", {{"path", text("d/")}}, 200, slash.dump()},
            {"other parameters ignored", {{"path", text("d")}, {"sort", "size"}}, 200, listed.dump()},
            {"empty folder",
             {{"path", text("empty")}},
             200,
             Json({{"ok", true}, {"path", text("empty")}, {"entries", Json::array()}}).dump()},
            {"a file", {{"path", text("a.txt")}}, 400, bad_body("cannot read folder: Not a directory")},
            {"missing", {{"path", text("gone")}}, 404, bad_body("cannot read folder: No such file or directory")},
            {"inside a missing folder",
             {{"path", text("gone/deeper")}},
             404,
             bad_body("cannot read folder: No such file or directory")},
            {"empty path", {{"path", ""}}, 400, bad_body("cannot read folder: No such file or directory")},
            {"no path", Json::object(), 400, bad_body("cannot read folder: No such file or directory")},
            {"path twice", Json("path=a&path=b"), 400, kQueryRejected},
        });
}

// Both routes report the home folder, so HOME is pointed at a folder of the test and the expected
// bodies do not depend on the account running it.
TEST_F(FilesApi, BrowseAndHomeTables)
{
    fs::create_directories(at("home"));
    test::ScopedEnv home("HOME", text("home"));
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    test::write_text(at("d/f.txt"), "x");
    // This name is missing from d_entries below, which is how the test shows that browsing leaves
    // out names starting with a dot.
    test::write_text(at("d/.dot"), "x");
    fs::create_directories(at("d/Sub"));
    // Used twice in the answers: as "drives" in each browse body, and also as "entries" when no
    // folder is given.
    Json roots = Json::array({{{"name", "/"}, {"path", "/"}, {"type", "drive"}}});
    // Builds the full expected body. Only the path and the entries differ between rows; home,
    // platform and drives are the same whatever was asked.
    auto browse = [&](const std::string& path, const Json& entries) {
        return Json({{"path", path}, {"home", text("home")}, {"platform", "linux"}, {"entries", entries},
                     {"drives", roots}})
            .dump();
    };
    Json d_entries = {{{"name", "Sub"}, {"path", text("d/Sub")}, {"type", "folder"}},
                      {{"name", "f.txt"}, {"path", text("d/f.txt")}, {"type", "file"}}};
    // A missing folder or a file is no error here, unlike in the list route: the answer is 200
    // with the path echoed and an empty entry list.
    check_route(*this, "GET", "/api/directories/browse",
                {
                    {"no path: the roots", Json::object(), 200, browse("", roots)},
                    {"empty path", {{"path", ""}}, 200, browse("", roots)},
                    {"a folder", {{"path", text("d")}}, 200, browse(text("d"), d_entries)},
                    {"missing folder", {{"path", text("gone")}}, 200, browse(text("gone"), Json::array())},
                    {"a file", {{"path", text("d/f.txt")}}, 200, browse(text("d/f.txt"), Json::array())},
                    {"path twice", Json("path=a&path=b"), 400, kQueryRejected},
                });
    check_route(*this, "GET", "/api/paths/home",
                {
                    {"home", Json::object(), 200, Json({{"home", text("home")}}).dump()},
                    {"parameters ignored", {{"path", "/"}}, 200, Json({{"home", text("home")}}).dump()},
                });
}

// Pins sizes and times to exact numbers, which works because the files' content and modification
// times are set by the test.
TEST_F(FilesApi, ReadAndStatTables)
{
    // The accented letter takes two bytes in UTF-8, so these five characters make the size 6
    // expected below: 1 + 2 + 3.
    test::write_text(at("a.txt"), "h\xC3\xA9llo");
    // The nanoseconds show that milliseconds are cut off, not rounded: 123,999,999 ns becomes 123,
    // so the expected time is 1700000000123 and not one ending in 124.
    set_mtime(at("a.txt"), 1'700'000'000, 123'999'999);
    fs::create_directories(at("folder"));
    // 86,400 seconds and 5,000,000 ns give 86400005 milliseconds, the value the stat row expects.
    // It must be set after anything is put in the folder, since a new entry changes a folder's
    // modification time.
    set_mtime(at("folder"), 86'400, 5'000'000);
    // One byte over 10 MiB, 10,485,761 in all. The answer then holds the size and a flag but no
    // text.
    test::write_text(at("big"), std::string(10 * 1024 * 1024 + 1, 'b'));
    fs::create_symlink(at("a.txt"), at("link"));
    std::string read_a = Json({{"ok", true},
                   {"text", "h\xC3\xA9llo"},
                   {"encoding", "utf-8"},
                   {"binary", false},
                   {"size", 6},
                   {"modified", 1700000000123ull}})
                 .dump();
    // A relative path is the system's: against the current folder.
    std::string relative = "pelunox-relative-" + std::to_string(::getpid()) + ".txt";
    // This file lands in the process's current folder, outside the test's own one. The process id
    // in its name keeps test processes running side by side from sharing it, and it has to be
    // removed by hand further down.
    test::write_text(fs::current_path() / relative, "h\xC3\xA9llo");
    set_mtime(fs::current_path() / relative, 1'700'000'000, 123'999'999);
    // The file, the relative path and the link share one expected body, so the link must report
    // the size and time of its target. A path below a file is answered with 404, like a missing
    // one, though the system's message differs.
    check_route(*this, "GET", "/api/fs/read",
                {
                    {"a file", {{"path", text("a.txt")}}, 200, read_a},
                    {"a relative path", {{"path", relative}}, 200, read_a},
                    {"through a link", {{"path", text("link")}}, 200, read_a},
                    {"too large", {{"path", text("big")}}, 200, R"({"ok":true,"too_large":true,"size":10485761})"},
                    {"a folder", {{"path", text("folder")}}, 400, bad_body("Path is a folder")},
                    {"missing", {{"path", text("gone")}}, 404, bad_body("cannot read file: No such file or directory")},
                    {"no path", Json::object(), 400, bad_body("cannot read file: No such file or directory")},
                    {"below a file", {{"path", text("a.txt/x")}}, 404, bad_body("cannot read file: Not a directory")},
                    {"path twice", Json("path=a&path=b"), 400, kQueryRejected},
                });
    // Must come after the read table, whose relative-path row needs the file; the stat table does
    // not use it.
    fs::remove(fs::current_path() / relative);
    // Stat accepts a folder, which the read route refuses with 400.
    check_route(*this, "GET", "/api/fs/stat",
                {
                    {"a file", {{"path", text("a.txt")}}, 200, R"({"ok":true,"size":6,"modified":1700000000123})"},
                    {"a folder",
                     {{"path", text("folder")}},
                     200,
                     Json({{"ok", true}, {"size", stat_size(at("folder"))}, {"modified", 86400005}}).dump()},
                    {"missing", {{"path", text("gone")}}, 404, bad_body("cannot stat file: No such file or directory")},
                    {"no path", Json::object(), 400, bad_body("cannot stat file: No such file or directory")},
                    {"path twice", Json("path=a&path=b"), 400, kQueryRejected},
                });
}

// Mixes rows that write with rows that must be refused, then reads the disk to see that just the
// accepted ones had an effect.
TEST_F(FilesApi, WriteTable)
{
    test::write_text(at("a.txt"), "old");
    fs::create_directories(at("folder"));
    // "AP8=" decodes to the two bytes 00 and FF, and it wins over "content" when both are sent.
    // Symbol 33 in the error is the character code of "!". A missing parent folder is refused, not
    // created, and a bare name counts as having no parent.
    std::vector<RouteCase> rows = {
        {"text", {{"path", text("a.txt")}, {"content", "new"}}, 200, R"({"ok":true})"},
        {"a new file", {{"path", text("b.txt")}, {"content", "b"}}, 200, R"({"ok":true})"},
        {"base64 wins", {{"path", text("c.bin")}, {"content", "ignored"}, {"content_base64", "AP8="}}, 200,
         R"({"ok":true})"},
        {"missing parent", {{"path", text("nope/x.txt")}, {"content", "x"}}, 400,
         bad_body("Parent folder no longer exists")},
        {"parent is a file", {{"path", text("a.txt/x")}, {"content", "x"}}, 400,
         bad_body("Parent folder no longer exists")},
        {"bare name", {{"path", "bare.txt"}, {"content", "x"}}, 400, bad_body("Parent folder no longer exists")},
        {"bad base64 symbol", {{"path", text("a.txt")}, {"content", "x"}, {"content_base64", "!!!!"}}, 400,
         bad_body("Invalid base64 payload: Invalid symbol 33, offset 0.")},
        {"base64 without padding", {{"path", text("a.txt")}, {"content", "x"}, {"content_base64", "AP8"}}, 400,
         "{\"ok\":false,\"error\":\"Invalid base64 payload: *"},
        {"a folder", {{"path", text("folder")}, {"content", "x"}}, 500, bad_body("cannot save file: Is a directory")},
        {"no content", {{"path", text("a.txt")}}, 422, kBodyRejected},
        {"no path", {{"content", "x"}}, 422, kBodyRejected},
        {"content of another type", {{"path", text("a.txt")}, {"content", 5}}, 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("a.txt")}, {"content", "rejected"}});
    check_route(*this, "POST", "/api/fs/write", rows);
    // Several refused rows also aim at a.txt, so finding "new" shows that the first row was the
    // last to change it. In particular, a bad base64 payload must not fall back to the plain
    // content.
    EXPECT_EQ(test::read_text(at("a.txt")), "new");
    EXPECT_EQ(test::read_text(at("b.txt")), "b");
    // The length 2 is needed because the literal starts with a NUL; without it the string would be
    // empty.
    EXPECT_EQ(test::read_text(at("c.bin")), std::string("\x00\xFF", 2));
    EXPECT_FALSE(fs::exists(at("nope")));
    // A bare name would resolve against the process's current folder, so that is where this check
    // looks.
    EXPECT_FALSE(fs::exists("bare.txt"));
}

// Errors of this route carry just "error", without the "ok" key the other file routes send, so the
// rows spell out their bodies instead of using bad_body.
TEST_F(FilesApi, CreateDirectoryTable)
{
    test::write_text(at("a.txt"), "a");
    fs::create_directories(at("home"));
    // The row without a path must create its folder in HOME, so HOME has to point into the test's
    // folder before the table runs.
    test::ScopedEnv home("HOME", text("home"));
    // Rows depend on their order: "taken" works because the first row has already made "x". Names
    // are trimmed before they are checked, so two spaces count as no name at all. A bad name gives
    // 400, while a failure reported by the system gives 500.
    std::vector<RouteCase> rows = {
        {"made", {{"path", text("")}, {"name", "x"}}, 200, ok_path_body(text("x"))},
        {"name trimmed", {{"path", text("")}, {"name", " y\t"}}, 200, ok_path_body(text("y"))},
        {"in home without path", {{"name", "h"}}, 200, ok_path_body(text("home/h"))},
        {"blank name", {{"path", text("")}, {"name", "  "}}, 400, R"({"error":"Folder name is required"})"},
        {"empty name", {{"path", text("")}, {"name", ""}}, 400, R"({"error":"Folder name is required"})"},
        {"dot-dot", {{"path", text("")}, {"name", ".."}}, 400, R"({"error":"Invalid folder name"})"},
        {"dot", {{"path", text("")}, {"name", "."}}, 400, R"({"error":"Invalid folder name"})"},
        {"slash", {{"path", text("")}, {"name", "a/b"}}, 400, R"({"error":"Invalid folder name"})"},
        {"backslash", {{"path", text("")}, {"name", "a\\b"}}, 400, R"({"error":"Invalid folder name"})"},
        {"taken", {{"path", text("")}, {"name", "x"}}, 500, R"({"error":"File exists"})"},
        {"missing parent", {{"path", text("gone")}, {"name", "x"}}, 500, R"({"error":"No such file or directory"})"},
        {"parent is a file", {{"path", text("a.txt")}, {"name", "x"}}, 500, R"({"error":"Not a directory"})"},
        {"no name", {{"path", text("")}}, 422, kBodyRejected},
        {"name of another type", {{"path", text("")}, {"name", 1}}, 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("")}, {"name", "rejected"}});
    check_route(*this, "POST", "/api/directories", rows);
    EXPECT_TRUE(fs::is_directory(at("x")));
    EXPECT_TRUE(fs::is_directory(at("home/h")));
    // A missing parent must not be created on the way, which differs from the file route tested
    // next.
    EXPECT_FALSE(fs::exists(at("gone")));
    EXPECT_FALSE(fs::exists(at("rejected")));
}

// Unlike the folder route, this one creates missing parent folders, and it must not touch a file
// that is already there.
TEST_F(FilesApi, CreateFileTable)
{
    test::write_text(at("a.txt"), "keep");
    // "a folder there" relies on the row that made p/q/m.txt, since that is what creates "p".
    // Names are trimmed before the clash check, so " a.txt " collides with a.txt. The NUL row
    // passes the length 3, as the string would otherwise end after "x".
    std::vector<RouteCase> rows = {
        {"made", {{"path", text("")}, {"name", "n.txt"}}, 200, ok_path_body(text("n.txt"))},
        {"missing folders made", {{"path", text("p/q")}, {"name", " m.txt "}}, 200, ok_path_body(text("p/q/m.txt"))},
        {"taken, name trimmed", {{"path", text("")}, {"name", " a.txt "}}, 400, bad_body("'a.txt' already exists")},
        {"a folder there", {{"path", text("")}, {"name", "p"}}, 400, bad_body("'p' already exists")},
        {"empty name", {{"path", text("")}, {"name", ""}}, 400, bad_body("Invalid file name")},
        {"dot-dot", {{"path", text("")}, {"name", ".."}}, 400, bad_body("Invalid file name")},
        {"slash", {{"path", text("")}, {"name", "x/y"}}, 400, bad_body("Invalid file name")},
        {"NUL", {{"path", text("")}, {"name", std::string("x\0y", 3)}}, 400, bad_body("Invalid file name")},
        {"below a file", {{"path", text("a.txt")}, {"name", "x"}}, 500,
         bad_body("cannot create file: Not a directory")},
        {"no name", {{"path", text("")}}, 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("")}, {"name", "rejected"}});
    check_route(*this, "POST", "/api/fs/file", rows);
    // The clash row named this file, so its old text shows it was neither emptied nor replaced.
    EXPECT_EQ(test::read_text(at("a.txt")), "keep");
    EXPECT_TRUE(fs::is_regular_file(at("p/q/m.txt")));
    EXPECT_FALSE(fs::exists(at("rejected")));
}

// The rows form a chain: the second turns "a" into "c", and later rows work on "c", so they cannot
// be reordered freely.
TEST_F(FilesApi, RenameTable)
{
    test::write_text(at("a"), "a");
    test::write_text(at("b"), "b");
    fs::create_directories(at("dir/inner"));
    // Renaming to the same name succeeds instead of clashing with itself. The trailing slash in
    // "dir/inner/" is ignored when the last name is found, so the result is dir/outer and not
    // something inside inner. The root has no last name to replace and is refused.
    std::vector<RouteCase> rows = {
        {"same name", {{"path", text("a")}, {"name", "a"}}, 200, ok_path_body(text("a"))},
        {"renamed, name trimmed", {{"path", text("a")}, {"name", " c "}}, 200, ok_path_body(text("c"))},
        {"a folder with a trailing /", {{"path", text("dir/inner/")}, {"name", "outer"}}, 200,
         ok_path_body(text("dir/outer"))},
        {"taken", {{"path", text("c")}, {"name", "b"}}, 400, bad_body("'b' already exists")},
        {"a path as name", {{"path", text("c")}, {"name", "x/y"}}, 400, bad_body("Invalid name")},
        {"blank name", {{"path", text("c")}, {"name", " "}}, 400, bad_body("Invalid name")},
        {"gone", {{"path", text("gone")}, {"name", "x"}}, 400, bad_body("Item no longer exists")},
        {"the root", {{"path", "/"}, {"name", "x"}}, 400, bad_body("Invalid path")},
        {"no name", {{"path", text("c")}}, 422, kBodyRejected},
        {"no path", {{"name", "x"}}, 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("c")}, {"name", "rejected"}});
    check_route(*this, "POST", "/api/fs/rename", rows);
    // "c" holds the text of "a", and "b" keeps its own, so the rename moved the content and the
    // refused clash overwrote nothing.
    EXPECT_EQ(test::read_text(at("c")), "a");
    EXPECT_EQ(test::read_text(at("b")), "b");
    EXPECT_TRUE(fs::is_directory(at("dir/outer")));
}

// Links matter most here: deleting one must remove the link and leave what it points to.
TEST_F(FilesApi, DeleteTable)
{
    test::write_text(at("f"), "f");
    test::write_text(at("tree/a/b"), "b");
    test::write_text(at("kept/k"), "k");
    fs::create_directory_symlink(at("kept"), at("link"));
    // The target does not exist, so a check that follows links would call this item gone. The row
    // expects 200, so the route must look at the link itself.
    fs::create_symlink(at("nowhere"), at("dangling"));
    // "gone" names the file removed by the first row, so the order matters. An empty path gets the
    // same answer as a missing item, but leaving out the key is a 422.
    std::vector<RouteCase> rows = {
        {"a file", {{"path", text("f")}}, 200, R"({"ok":true})"},
        {"a tree", {{"path", text("tree")}}, 200, R"({"ok":true})"},
        {"a folder link", {{"path", text("link")}}, 200, R"({"ok":true})"},
        {"a dangling link", {{"path", text("dangling")}}, 200, R"({"ok":true})"},
        {"gone", {{"path", text("f")}}, 400, bad_body("Item no longer exists")},
        {"empty path", {{"path", ""}}, 400, bad_body("Item no longer exists")},
        {"no path", Json::object(), 422, kBodyRejected},
    };
    // The body names "kept", so if a rejected request were carried out, the last check of this
    // test would fail.
    add_body_rejections(rows, {{"path", text("kept")}});
    check_route(*this, "POST", "/api/fs/delete", rows);
    EXPECT_FALSE(fs::exists(at("tree")));
    // symlink_status looks at the link itself. Plain fs::exists would follow it and could not tell
    // a removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
    // Covers two things: deleting the folder link did not reach through to its target, and the
    // rejected requests deleted nothing.
    EXPECT_EQ(test::read_text(at("kept/k")), "k");
}

// Runs one table against both routes, since their answers are the same; they differ only in
// whether the source is still there afterwards.
TEST_F(FilesApi, CopyAndMoveTables)
{
    for (std::string route : {"/api/fs/copy", "/api/fs/move"}) {
        // The second pass needs the starting files again, because the first leaves copies behind
        // that would change the names given on a clash.
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        test::write_text(at("src/r.txt"), "r");
        test::write_text(at("src/sub/s"), "s");
        test::write_text(at("x.txt"), "x");
        fs::create_directories(at("dst"));
        fs::create_directories(at("src2"));
        // Order matters: the third row puts src into src2, and the "into itself" row needs the
        // resulting src2/src/sub as an existing destination. The clash row targets the file's own
        // folder, so r.txt becomes "r (1).txt" even when moving. A source ending in ".." has no
        // name to give the result.
        std::vector<RouteCase> rows = {
            {"a file", {{"from", text("x.txt")}, {"to", text("dst")}}, 200, ok_path_body(text("dst/x.txt"))},
            {"a clash is numbered", {{"from", text("src/r.txt")}, {"to", text("src")}}, 200,
             ok_path_body(text("src/r (1).txt"))},
            {"a folder into a sibling", {{"from", text("src")}, {"to", text("src2")}}, 200,
             ok_path_body(text("src2/src"))},
            {"source gone", {{"from", text("gone")}, {"to", text("dst")}}, 400, bad_body("Source no longer exists")},
            {"destination a file", {{"from", text("dst")}, {"to", text("x.txt")}}, 400,
             bad_body("Destination is not a folder")},
            {"destination missing", {{"from", text("src2")}, {"to", text("nope")}}, 400,
             bad_body("Destination is not a folder")},
            {"into itself", {{"from", text("src2")}, {"to", text("src2/src/sub")}}, 400,
             bad_body("Cannot paste a folder into itself")},
            {"no last name", {{"from", text("src2/src/..")}, {"to", text("dst")}}, 400,
             bad_body("Invalid source path")},
            {"no to", {{"from", text("x.txt")}}, 422, kBodyRejected},
            {"no from", {{"to", text("dst")}}, 422, kBodyRejected},
        };
        add_body_rejections(rows, {{"from", text("src2")}, {"to", text("dst")}});
        check_route(*this, "POST", route, rows);
        EXPECT_EQ(test::read_text(at("src2/src/sub/s")), "s") << route;
        // True for copy and false for move: a copy leaves the source in place, a move takes it
        // away.
        EXPECT_EQ(fs::exists(at("x.txt")), route.ends_with("copy")) << route;
        EXPECT_EQ(fs::exists(at("src")), route.ends_with("copy")) << route;
        // src2 into dst is the body of the rejected requests, so this folder would exist if one of
        // them had been carried out.
        EXPECT_FALSE(fs::exists(at("dst/src2"))) << route;
    }
}

// Replaces the desktop's opener with a script that just succeeds, so no real program starts and
// the result does not depend on what is installed.
TEST_F(FilesApi, OpenTable)
{
    fs::create_directories(at("bin"));
    test::write_text(at("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
    // Without the execute bit, the search through PATH would not yield a program that can be run.
    fs::permissions(at("bin/xdg-open"), fs::perms(0755));
    // PATH holds this one folder, so no other xdg-open can be found. The script still runs because
    // its first line names the shell by its full path.
    test::ScopedEnv path("PATH", text("bin"));
    test::write_text(at("f.txt"), "x");
    std::vector<RouteCase> rows = {
        {"a file", {{"path", text("f.txt")}}, 200, R"({"ok":true})"},
        {"a folder", {{"path", text("bin")}}, 200, R"({"ok":true})"},
        {"gone", {{"path", text("gone")}}, 400, bad_body("File no longer exists")},
        {"empty path", {{"path", ""}}, 400, bad_body("File no longer exists")},
        {"no path", Json::object(), 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("f.txt")}});
    check_route(*this, "POST", "/api/fs/open", rows);
}

// Watching and unwatching can both be repeated without an error; "installed" tells whether this
// request was the one that set up the watch.
TEST_F(FilesApi, WatchTable)
{
    fs::create_directories(at("w"));
    // The rows share one watch on "w": the first installs it, the second finds it, the third
    // removes it. Unwatching answers the same whether or not a watch existed, even for a folder
    // that does not exist, while watching a missing folder gives 404.
    std::vector<RouteCase> rows = {
        {"watch", {{"path", text("w")}}, 200, R"({"ok":true,"watching":true,"installed":true})"},
        {"watch again",
         {{"path", text("w")}, {"unwatch", false}},
         200,
         R"({"ok":true,"watching":true,"installed":false})"},
        {"unwatch", {{"path", text("w")}, {"unwatch", true}}, 200, R"({"ok":true,"watching":false})"},
        {"unwatch again", {{"path", text("w")}, {"unwatch", true}}, 200, R"({"ok":true,"watching":false})"},
        {"unwatch, never watched",
         {{"path", text("other")}, {"unwatch", true}},
         200,
         R"({"ok":true,"watching":false})"},
        {"empty path", {{"path", ""}}, 400, bad_body("path is required")},
        {"missing folder", {{"path", text("gone")}}, 404, "{\"ok\":false,\"error\":\"watcher subscribe failed: *"},
        {"no path", {{"unwatch", true}}, 422, kBodyRejected},
        {"unwatch of another type", {{"path", text("w")}, {"unwatch", "yes"}}, 422, kBodyRejected},
    };
    add_body_rejections(rows, {{"path", text("w")}});
    check_route(*this, "POST", "/api/fs/watch", rows);
    // The rejected requests installed nothing: a watch now is the first.
    EXPECT_EQ(post("/api/fs/watch", {{"path", text("w")}}).body, R"({"ok":true,"watching":true,"installed":true})");
    // Takes away the watch set just above, so the test leaves none behind.
    EXPECT_EQ(post("/api/fs/watch", {{"path", text("w")}, {"unwatch", true}}).body, R"({"ok":true,"watching":false})");
}

// The scores are written out, so a change in how matches are ranked shows up here and needs new
// numbers.
TEST_F(FilesApi, FindFileTable)
{
    test::write_text(at("p/src/main.rs"), "");
    test::write_text(at("p/README.md"), "");
    std::string root = text("p");
    // A folder's path ends in "/". The files-only row still finds src/main.rs for "src", so the
    // whole relative path is matched, not just the file name. An unknown type, a limit of 0 and an
    // unusable root all give an empty list with 200; only a query that does not fit the record
    // gives 400.
    check_route(*this, "GET", "/api/find/file",
                {
                    {"a match", {{"query", "main"}, {"root", root}}, 200,
                     R"([{"path":"src/main.rs","type":"file","score":4.741}])"},
                    {"folders only", {{"query", "src"}, {"root", root}, {"type", "directory"}}, 200,
                     R"([{"path":"src/","type":"directory","score":4.667}])"},
                    {"files only", {{"query", "src"}, {"root", root}, {"type", "file"}}, 200,
                     R"([{"path":"src/main.rs","type":"file","score":3.5}])"},
                    {"an unknown type", {{"query", "main"}, {"root", root}, {"type", "files"}}, 200, "[]"},
                    {"limit 0", {{"query", "main"}, {"root", root}, {"limit", "0"}}, 200, "[]"},
                    {"root a file", {{"query", "m"}, {"root", text("p/README.md")}}, 200, "[]"},
                    {"root missing", {{"query", "m"}, {"root", text("gone")}}, 200, "[]"},
                    {"no query", {{"root", root}}, 400, kQueryRejected},
                    {"limit not a number", {{"query", "m"}, {"root", root}, {"limit", "many"}}, 400, kQueryRejected},
                    {"limit negative", {{"query", "m"}, {"root", root}, {"limit", "-1"}}, 400, kQueryRejected},
                    {"query twice", Json("query=a&query=b"), 400, kQueryRejected},
                });
}

// Adds a repository with two commits and an uncommitted edit, plus a plain folder outside it. The
// members hold both commit ids and the root path for the rows to use.
struct GitRouteTables : FilesApi {
    test::GitRepo repo;
    std::string first;
    std::string second;
    std::string root;
    void SetUp() override
    {
        // a.txt goes through "one", "two" and then "edited" on disk, so its text tells which state
        // is seen. sub/s.txt is left out of the second commit's changes and serves as the
        // unchanged file.
        first = repo.commit("first", {{"a.txt", "one\n"}, {"sub/s.txt", "s\n"}});
        second = repo.commit("second", {{"a.txt", "two\n"}});
        root = repo.path().string();
        test::write_text(repo.path() / "a.txt", "edited\n");
        fs::create_directories(at("plain"));
    }
};

// The expected bodies come from calling the git functions directly. The test therefore shows that
// the routes pass their parameters and results on unaltered, not that the results are right.
TEST_F(GitRouteTables, ReadingViews)
{
    using Op = Json (*)(std::string_view);
    // The lambdas capture nothing, so they convert to the plain function pointer Op and one loop
    // can serve all three routes.
    const std::vector<std::pair<std::string, Op>> by_path = {
        {"/api/fs/git-log", [](std::string_view p) { return git_internal::git_log(p); }},
        {"/api/fs/git-status", [](std::string_view p) { return git_internal::git_status(p); }},
        {"/api/fs/git-branches", [](std::string_view p) { return git_internal::git_branches(p); }},
    };
    for (const auto& [route, op] : by_path) {
        // The direct calls run while the table is being built, before any request is sent. This
        // holds together because nothing changes the repository in between. An absent path must
        // act like an empty one.
        check_route(*this, "GET", route,
                    {
                        {"the repository", {{"path", root}}, 200, op(root).dump()},
                        {"a subfolder", {{"path", root + "/sub"}}, 200, op(root + "/sub").dump()},
                        {"other parameters ignored", {{"path", root}, {"commit", first}}, 200, op(root).dump()},
                        {"outside any repository", {{"path", text("plain")}}, 200, op(text("plain")).dump()},
                        {"no path", Json::object(), 200, op("").dump()},
                        {"path twice", Json("path=a&path=b"), 400, kQueryRejected},
                    });
    }
    using CommitOp = Json (*)(std::string_view, std::string_view);
    const std::vector<std::pair<std::string, CommitOp>> by_commit = {
        {"/api/fs/git-commit-files",
         [](std::string_view p, std::string_view c) { return git_internal::git_commit_files(p, c); }},
        {"/api/fs/git-restore-preview",
         [](std::string_view p, std::string_view c) { return git_internal::git_restore_preview(p, c); }},
    };
    for (const auto& [route, op] : by_commit) {
        // The abbreviated id is passed on as typed, and an absent commit becomes an empty string;
        // neither is resolved or refused by the route itself.
        check_route(*this, "GET", route,
                    {
                        {"a commit", {{"path", root}, {"commit", first}}, 200, op(root, first).dump()},
                        {"an abbreviated id", {{"path", root}, {"commit", first.substr(0, 7)}}, 200,
                         op(root, first.substr(0, 7)).dump()},
                        {"no commit", {{"path", root}}, 200, op(root, "").dump()},
                        {"outside any repository", {{"path", text("plain")}, {"commit", first}}, 200,
                         op(text("plain"), first).dump()},
                        {"other parameters ignored", {{"path", root}, {"commit", second}, {"x", "1"}}, 200,
                         op(root, second).dump()},
                        {"commit twice", Json("path=a&commit=b&commit=c"), 400, kQueryRejected},
                    });
    }
    // The operations' own failures come through unchanged with status 200.
    EXPECT_EQ((*parse_json(get("/api/fs/git-restore-preview", {{"path", root}}).body))["error"],
              "cannot resolve commit ''");
}

// Steps build on each other: refused restores first, then one that succeeds, then diffs of a new
// edit against both commits.
TEST_F(GitRouteTables, RestoreAndDiff)
{
    // Failures of the git operation come with status 200 and "ok" false; 4xx is kept for bodies
    // that do not fit. The edit row relies on "edited\n" from SetUp, which a restore must not
    // overwrite.
    std::vector<RouteCase> restore = {
        {"outside any repository", {{"path", text("plain")}, {"commit", first}}, 200,
         R"({"ok":false,"error":"not a git repository"})"},
        {"empty commit", {{"path", root}, {"commit", ""}}, 200, R"({"ok":false,"error":"commit id is empty"})"},
        {"no commit", {{"path", root}}, 200, R"({"ok":false,"error":"commit id is empty"})"},
        {"unknown commit", {{"path", root}, {"commit", "nosuchrev"}}, 200, "{\"ok\":false,\"error\":\"*"},
        {"over an uncommitted edit", {{"path", root}, {"commit", first}}, 200,
         R"({"ok":false,"error":"git restore failed: uncommitted changes in: a.txt"})"},
        {"commit of another type", {{"path", root}, {"commit", 5}}, 422, kBodyRejected},
    };
    add_body_rejections(restore, {{"path", root}, {"commit", second}});
    check_route(*this, "POST", "/api/fs/git-restore", restore);
    EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "edited\n");
    // Puts back the text of the latest commit, so a.txt no longer counts as changed and the
    // restore refused above can now go through.
    test::write_text(repo.path() / "a.txt", "two\n");
    check_route(*this, "POST", "/api/fs/git-restore",
                {{"restored", {{"path", root}, {"commit", first}}, 200, R"({"ok":true})"}});
    EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "one\n");
    // Has to run before loose.txt is written into this folder below.
    EXPECT_TRUE(fs::is_empty(at("plain")));

    test::write_text(repo.path() / "a.txt", "three\n");
    test::write_text(at("plain/loose.txt"), "x");
    // The original is "two\n" although the first commit was just restored, so restoring changed
    // the files and left HEAD at the second commit. The diff runs from the commit to the file on
    // disk, hence "-two" and "+three".
    Json at_head = {{"ok", true},           {"repo", true},
                    {"root", root},         {"commit", "HEAD"},
                    {"diff", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,1 @@\n-two\n+three\n"},
                    {"original", "two\n"}, {"changed", true}};
    // Starting from a copy keeps the key order, since assigning to an existing key changes its
    // value in place; a new key would go to the end and break the text comparison.
    Json at_first = at_head;
    at_first["commit"] = first;
    at_first["diff"] = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,1 +1,1 @@\n-one\n+three\n";
    at_first["original"] = "one\n";
    // With no difference the diff is empty, but the original text is still sent.
    Json unchanged = {{"ok", true},   {"repo", true},     {"root", root},      {"commit", "HEAD"},
                      {"diff", ""},   {"original", "s\n"}, {"changed", false}};
    // An empty commit counts as HEAD here, whereas restore refuses it. Outside a repository the
    // answer drops "commit" and "original" and still has status 200; a missing file is a 400.
    check_route(*this, "GET", "/api/fs/diff",
                {
                    {"against HEAD", {{"path", root + "/a.txt"}}, 200, at_head.dump()},
                    {"empty commit means HEAD", {{"path", root + "/a.txt"}, {"commit", ""}}, 200, at_head.dump()},
                    {"against a commit", {{"path", root + "/a.txt"}, {"commit", first}}, 200, at_first.dump()},
                    {"unchanged", {{"path", root + "/sub/s.txt"}}, 200, unchanged.dump()},
                    {"outside any repository", {{"path", text("plain/loose.txt")}}, 200,
                     R"({"ok":true,"repo":false,"root":"","diff":"","changed":false})"},
                    {"gone", {{"path", root + "/gone.txt"}}, 400, bad_body("File no longer exists")},
                    {"no path", Json::object(), 400, bad_body("File no longer exists")},
                    {"commit twice", Json("path=a&commit=b&commit=c"), 400, kQueryRejected},
                });
}

}  // namespace
