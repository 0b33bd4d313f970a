// GET /api/find/file over a real socket: scores, order, type filter, limit,
// the depth limit and the framework's rejection of a missing query.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "api/files_fixture.hpp"

using namespace pelunox;
using test::FilesApi;
namespace fs = std::filesystem;

namespace {

TEST_F(FilesApi, FindFileScoresAndOrders)
{
    test::write_text(at("p/src/main.rs"), "");
    test::write_text(at("p/README.md"), "");
    std::string root = text("p");
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        // query, type, limit -> exact body
        {"main", "", "", R"([{"path":"src/main.rs","type":"file","score":4.741}])"},
        {"MAIN", "", "", R"([{"path":"src/main.rs","type":"file","score":4.741}])"},
        {"rm", "", "",
         R"([{"path":"README.md","type":"file","score":2.074},{"path":"src/main.rs","type":"file","score":2.069}])"},
        {"src", "directory", "", R"([{"path":"src/","type":"directory","score":4.667}])"},
        {"main", "files", "", "[]"},
        {"main", "", "0", "[]"},
    };
    for (const auto& [query, type, limit, want] : cases) {
        std::vector<std::pair<std::string, std::string>> q = {{"query", query}, {"root", root}};
        if (!type.empty())
            q.emplace_back("type", type);
        if (!limit.empty())
            q.emplace_back("limit", limit);
        auto r = get("/api/find/file", q);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, want) << query << " " << type << " " << limit;
    }
    // An empty query keeps the walk order: files first, then folders, "/"
    // for the root itself.
    auto all = *parse_json(get("/api/find/file", {{"query", ""}, {"root", root}, {"limit", "10"}}).body);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["type"], "file");
    EXPECT_EQ(all[1]["type"], "file");
    EXPECT_EQ(all[2].dump(), R"({"path":"/","type":"directory","score":0.0})");
    EXPECT_EQ(all[3]["path"], "src/");
    auto three = *parse_json(get("/api/find/file", {{"query", ""}, {"root", root}, {"limit", "3"}}).body);
    EXPECT_EQ(three.size(), 3u);
}

TEST_F(FilesApi, FindFileLimitsAndRejections)
{
    std::string deep = "d";
    for (int i = 2; i <= 19; ++i)
        deep += "/d";
    test::write_text(at("q/" + deep + "/twenty.zq"), "");
    test::write_text(at("q/" + deep + "/d/twentyone.zq"), "");
    fs::create_directory_symlink(at("q/d"), at("q/loop"));
    auto found = *parse_json(get("/api/find/file", {{"query", "zq"}, {"root", text("q")}, {"type", "file"}}).body);
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["path"], deep + "/twenty.zq");

    test::write_text(at("file.txt"), "");
    EXPECT_EQ(get("/api/find/file", {{"query", "f"}, {"root", text("file.txt")}}).body, "[]");
    EXPECT_EQ(get("/api/find/file", {{"query", "f"}, {"root", text("missing")}}).body, "[]");
    auto no_query = get("/api/find/file", {{"root", text("q")}});
    EXPECT_EQ(no_query.status, 400u);
    EXPECT_TRUE(no_query.body.starts_with("Failed to deserialize query string")) << no_query.body;
    EXPECT_EQ(get("/api/find/file", {{"query", "f"}, {"limit", "-1"}}).status, 400u);
}

}  // namespace

namespace {

// Sets the folder's times an hour back, as a folder nobody changed lately.
void age(const fs::path& folder)
{
    const auto old = fs::last_write_time(folder) - std::chrono::hours(1);
    fs::last_write_time(folder, old);
}

}  // namespace

TEST_F(FilesApi, FindFileFollowsEveryChangeOfTheTreeBetweenQueries)
{
    test::write_text(at("k/a/one.zq"), "");
    test::write_text(at("k/b/two.zq"), "");
    const std::string root = text("k");
    auto found = [&] {
        const Json answer = *parse_json(get("/api/find/file", {{"query", "zq"}, {"root", root}, {"limit", "50"}}).body);
        std::vector<std::string> out;
        for (const auto& r : answer)
            out.push_back(r["path"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto settle = [&] {
        for (const char* f : {"k", "k/a", "k/b"})
            age(at(f));
    };
    // Each change comes after a query that could keep the tree's listing.
    settle();
    EXPECT_EQ(found(), (std::vector<std::string>{"a/one.zq", "b/two.zq"}));
    EXPECT_EQ(found(), (std::vector<std::string>{"a/one.zq", "b/two.zq"}));
    test::write_text(at("k/a/three.zq"), "");
    EXPECT_EQ(found(), (std::vector<std::string>{"a/one.zq", "a/three.zq", "b/two.zq"}));
    settle();
    (void)found();
    fs::rename(at("k/b/two.zq"), at("k/b/renamed.zq"));
    EXPECT_EQ(found(), (std::vector<std::string>{"a/one.zq", "a/three.zq", "b/renamed.zq"}));
    settle();
    (void)found();
    fs::remove(at("k/a/one.zq"));
    fs::create_directories(at("k/c"));
    test::write_text(at("k/c/four.zq"), "");
    EXPECT_EQ(found(), (std::vector<std::string>{"a/three.zq", "b/renamed.zq", "c/four.zq"}));
}
