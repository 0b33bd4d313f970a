// Paths the platform cannot pass on unchanged: a NUL byte would cut the path
// short and the route would act on another file. Every route that takes a
// path refuses them before touching the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/files_fixture.hpp"
#include "support/git_repo.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// Holds a repository whose one commit contains "victim", so the text on disk and in git is known
// before the requests start. The tests compare against "keep me\n", so changing the committed text
// means changing them too.
struct NulPaths : test::FilesApi {
    test::GitRepo repo;

    void SetUp() override { repo.commit("first", {{"victim", "keep me\n"}}); }
    std::string victim() const { return (repo.path() / "victim").string(); }
    // The NUL is added as a counted one-character string. Appending the literal "\0" would add
    // nothing, because it is read as an empty C string. With ".bak" the result is the victim's
    // path, a zero byte and ".bak", which a C call would read as the victim's path alone.
    std::string cut(const std::string& tail) const { return victim() + std::string(1, '\0') + tail; }
};

TEST_F(NulPaths, EveryRouteTakingAPathRefusesANulByteAndTouchesNothing)
{
    std::string dir = repo.path().string();
    // Cut at the NUL, this names the repository folder itself, so a route that let it through
    // would have a real folder to list, watch or create in.
    std::string nul_dir = dir + std::string(1, '\0') + "x";
    struct Case {
        std::string method, route;
        Json input;  // GET: query pairs; POST: the body
        std::string field;
    };
    // The last member is the input key the error has to name. In the move row "from" is a good
    // path, so the refusal can come only from "to".
    const std::vector<Case> cases = {
        {"POST", "/api/fs/delete", {{"path", cut(".bak")}}, "path"},
        {"POST", "/api/fs/write", {{"path", cut(".bak")}, {"content", "overwritten"}}, "path"},
        {"POST", "/api/fs/rename", {{"path", cut(".bak")}, {"name", "renamed"}}, "path"},
        {"POST", "/api/fs/copy", {{"from", cut(".bak")}, {"to", dir + "/copied"}}, "from"},
        {"POST", "/api/fs/move", {{"from", victim()}, {"to", nul_dir}}, "to"},
        {"POST", "/api/fs/file", {{"path", nul_dir}, {"name", "new.txt"}}, "path"},
        {"POST", "/api/directories", {{"path", nul_dir}, {"name", "made"}}, "path"},
        {"POST", "/api/fs/git-restore", {{"path", nul_dir}, {"commit", "HEAD"}}, "path"},
        {"POST", "/api/fs/watch", {{"path", nul_dir}}, "path"},
        {"POST", "/api/fs/open", {{"path", cut(".png")}}, "path"},
        {"GET", "/api/fs/read", {{"path", cut(".png")}}, "path"},
        {"GET", "/api/fs/stat", {{"path", cut(".png")}}, "path"},
        {"GET", "/api/fs/list", {{"path", nul_dir}}, "path"},
        {"GET", "/api/fs/diff", {{"path", cut(".png")}}, "path"},
        {"GET", "/api/fs/git-status", {{"path", nul_dir}}, "path"},
        {"GET", "/api/fs/git-branches", {{"path", nul_dir}}, "path"},
        {"GET", "/api/fs/git-log", {{"path", nul_dir}}, "path"},
        {"GET", "/api/fs/git-commit-files", {{"path", nul_dir}, {"commit", "HEAD"}}, "path"},
        {"GET", "/api/fs/git-restore-preview", {{"path", nul_dir}, {"commit", "HEAD"}}, "path"},
        {"GET", "/api/directories/browse", {{"path", nul_dir}}, "path"},
        {"GET", "/api/find/file", {{"query", "victim"}, {"root", nul_dir}}, "root"},
    };
    for (const Case& c : cases) {
        test::HttpResult r;
        if (c.method == "GET") {
            std::vector<std::pair<std::string, std::string>> q;
            // Query values are read as strings, and get<std::string>() throws on any other JSON
            // type, so GET rows must hold text values.
            for (auto& [k, v] : c.input.items())
                q.emplace_back(k, v.get<std::string>());
            r = get(c.route, q);
        } else {
            r = post(c.route, c.input);
        }
        EXPECT_EQ(r.status, 400u) << c.route << " " << r.body;
        EXPECT_EQ(r.body, Json({{"ok", false}, {"error", c.field + " contains a NUL byte"}}).dump()) << c.route;
        // Fatal, since the later rows and the read below need the victim to be there.
        ASSERT_TRUE(fs::exists(victim())) << c.route;
        EXPECT_EQ(test::read_text(victim()), "keep me\n") << c.route;
    }
    EXPECT_FALSE(fs::exists(repo.path() / "copied"));
    EXPECT_FALSE(fs::exists(repo.path() / "renamed"));
    // Porcelain status also lists untracked files, so an empty answer rules out a stray "new.txt"
    // or an edited victim along with the two names checked above.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");

    // The same file without the NUL is still served.
    auto plain = get("/api/fs/read", {{"path", victim()}});
    EXPECT_EQ(plain.status, 200u);
}

}  // namespace
