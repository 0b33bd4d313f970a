// The git view's routes and the file diff over a real socket, on
// repositories made with Debian's git.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/files_fixture.hpp"
#include "core/text/percent.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/history.hpp"
#include "git_internal/status.hpp"
#include "support/git_repo.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// Runs the git view's routes over HTTP against a fresh repository with two commits, separate from
// the fixture's temporary folder, whose files therefore count as outside git. The reading routes
// must answer exactly what the git_internal functions return for the same input. Restore and diff
// are checked by exact answers and by what is then on disk. The tests tell the commits apart by
// a.txt, "one" in the first and "two" in the second, and by b.txt, which only the second has.
struct GitViews : test::FilesApi {
    test::GitRepo repo;
    std::string first;
    std::string second;

    void SetUp() override
    {
        first = repo.commit("first", {{"a.txt", "one\n"}, {"sub/s.txt", "s\n"}});
        second = repo.commit("second", {{"a.txt", "two\n"}, {"b.txt", "b\n"}});
    }
    std::string in_repo(const std::string& relative) const { return (repo.path() / relative).string(); }
};

TEST_F(GitViews, ReadingViewsAnswerTheOperationUnchanged)
{
    std::string root = repo.path().string();
    // An uncommitted change, so that the status has something to report.
    test::write_text(repo.path() / "a.txt", "changed\n");
    // The wanted bodies are computed here, before any request, so the repository must not change
    // until the loop is done. The extra "other=1" shows that an unknown parameter does not alter
    // the answer.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/fs/git-status?path=" + percent_encode(root), git_internal::git_status(root).dump()},
        {"/api/fs/git-branches?path=" + percent_encode(root), git_internal::git_branches(root).dump()},
        {"/api/fs/git-log?path=" + percent_encode(root) + "&other=1", git_internal::git_log(root).dump()},
        {"/api/fs/git-log?path=" + percent_encode(in_repo("b.txt")), git_internal::git_log(in_repo("b.txt")).dump()},
        {"/api/fs/git-commit-files?path=" + percent_encode(root) + "&commit=" + second,
         git_internal::git_commit_files(root, second).dump()},
        {"/api/fs/git-restore-preview?path=" + percent_encode(root) + "&commit=" + first,
         git_internal::git_restore_preview(root, first).dump()},
    };
    for (const auto& [target, want] : cases) {
        auto r = api.call("GET", target);
        EXPECT_EQ(r.status, 200u) << target;
        EXPECT_EQ(r.body, want) << target;
    }
    // The file filter of the log: only the commit that touched b.txt.
    auto log = *parse_json(api.call("GET", "/api/fs/git-log?path=" + percent_encode(in_repo("b.txt"))).body);
    ASSERT_EQ(log["commits"].size(), 1u) << log.dump();

    // A missing path is answered as "no repository", not as an error.
    auto no_path = *parse_json(api.call("GET", "/api/fs/git-log").body);
    EXPECT_EQ(no_path["ok"], true);
    EXPECT_EQ(no_path["repo"], false);
    // With no commit given, the message quotes an empty id.
    auto preview = *parse_json(get("/api/fs/git-restore-preview", {{"path", root}}).body);
    EXPECT_EQ(preview["error"], "cannot resolve commit ''");
    // Seven characters are too few here, though the restore route accepts a shortened id.
    auto short_id = *parse_json(get("/api/fs/git-commit-files", {{"path", root}, {"commit", first.substr(0, 7)}}).body);
    EXPECT_EQ(short_id["ok"], false);
    EXPECT_TRUE(short_id["error"].get<std::string>().ends_with("' is not a commit hash \xE2\x80\x94 pass the full hash"))
        << short_id.dump();
    // A parameter given twice is refused with 400 instead of one value being picked.
    auto twice = api.call("GET", "/api/fs/git-commit-files?path=x&commit=a&commit=b");
    EXPECT_EQ(twice.status, 400u);
}

TEST_F(GitViews, RestoreFromASubfolderRestoresTheWorkingFolder)
{
    // Kept to show that a restore changes files but does not move HEAD.
    std::string head = repo.rev("HEAD");
    test::write_text(repo.path() / "untracked.txt", "mine");
    // The path names only "sub", yet the whole working folder goes back to the first commit: a.txt
    // at the top reads "one" again and b.txt, unknown to that commit, disappears. The untracked
    // file has to survive.
    auto r = post("/api/fs/git-restore", {{"path", in_repo("sub")}, {"commit", first.substr(0, 8)}});
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "one\n");
    EXPECT_FALSE(fs::exists(repo.path() / "b.txt"));
    EXPECT_EQ(test::read_text(repo.path() / "untracked.txt"), "mine");
    // Restoring from a subfolder must not start a second repository inside it.
    EXPECT_FALSE(fs::exists(repo.path() / "sub/.git"));
    EXPECT_EQ(repo.rev("HEAD"), head);
    EXPECT_EQ(repo.fsck(), "");

    // A file's path finds the repository as well, here to bring a.txt back to "two".
    EXPECT_EQ(post("/api/fs/git-restore", {{"path", in_repo("a.txt")}, {"commit", second}}).body, R"({"ok":true})");
    EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "two\n");
    // A commit id of blanks alone counts as empty.
    EXPECT_EQ(post("/api/fs/git-restore", {{"path", in_repo("sub")}, {"commit", " "}}).body,
              R"({"ok":false,"error":"commit id is empty"})");

    fs::create_directories(at("plain"));
    EXPECT_EQ(post("/api/fs/git-restore", {{"path", text("plain")}, {"commit", first}}).body,
              R"({"ok":false,"error":"not a git repository"})");
    // The refusal must not have created a .git folder in the plain one.
    EXPECT_TRUE(fs::is_empty(at("plain")));
    // Sent without the post helper so that no Content-Type goes out. Had the request been carried
    // out, a.txt would read "one" afterwards instead of "two".
    auto no_type = test::http_call(api.port(), "POST", "/api/fs/git-restore", {},
                                   Json({{"path", repo.path().string()}, {"commit", first}}).dump());
    EXPECT_EQ(no_type.status, 415u);
    EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "two\n");

    // A repository with SHA-256 object ids is one the restore refuses by
    // name, and leaves as it stands (a file the user deleted stays so).
    test::GitRepo sha256(false);
    // The object format is fixed when a repository is initialised, so this one is set up by hand.
    sha256.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
    const std::string only = sha256.commit("first", {{"a.txt", "one\n"}});
    // A restore that got as far as writing files would bring a.txt back, so its absence at the end
    // shows that nothing was written.
    fs::remove(sha256.path() / "a.txt");
    EXPECT_EQ(post("/api/fs/git-restore", {{"path", sha256.path().string()}, {"commit", only}}).body,
              R"({"ok":false,"error":"git restore refused: SHA-256 repositories are not supported"})");
    EXPECT_FALSE(fs::exists(sha256.path() / "a.txt"));
}

TEST_F(GitViews, DiffAgainstHeadOrACommit)
{
    // Three versions now exist: "one" in the first commit, "two" at HEAD and "three" on disk, so
    // each "original" below shows which commit was compared.
    test::write_text(repo.path() / "a.txt", "three\n");
    auto r = get("/api/fs/diff", {{"path", in_repo("a.txt")}});
    ASSERT_EQ(r.status, 200u);
    auto j = *parse_json(r.body);
    // Collected in the order of the answer, so a changed key order fails too.
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "repo", "root", "commit", "diff", "original", "changed"}));
    // Without a commit parameter the answer carries the name HEAD, not the hash it stands for.
    EXPECT_EQ(j["commit"], "HEAD");
    EXPECT_EQ(j["original"], "two\n");
    EXPECT_EQ(j["changed"], true);
    EXPECT_NE(j["diff"].get<std::string>().find("-two\n+three\n"), std::string::npos) << j["diff"];

    auto at_first = *parse_json(get("/api/fs/diff", {{"path", in_repo("a.txt")}, {"commit", first}}).body);
    EXPECT_EQ(at_first["original"], "one\n");
    EXPECT_EQ(at_first["commit"], first);
    // b.txt is as committed, so it is compared but reported unchanged.
    auto same = *parse_json(get("/api/fs/diff", {{"path", in_repo("b.txt")}}).body);
    EXPECT_EQ(same["changed"], false);

    // Outside a repository the answer is still ok, but has no "commit" or "original" key.
    test::write_text(at("loose.txt"), "x");
    EXPECT_EQ(get("/api/fs/diff", {{"path", text("loose.txt")}}).body,
              R"({"ok":true,"repo":false,"root":"","diff":"","changed":false})");
    // A path that is not on disk is an error even inside the repository.
    auto gone = get("/api/fs/diff", {{"path", in_repo("gone.txt")}});
    EXPECT_EQ(gone.status, 400u);
    EXPECT_EQ(gone.body, R"({"ok":false,"error":"File no longer exists"})");
}

}  // namespace
