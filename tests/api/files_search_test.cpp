// GET /api/find/file over a real socket: scores, order, type filter, limit,
// the depth limit and the framework's rejection of a missing query.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "api/files/search.hpp"
#include "api/files_fixture.hpp"
#include "unicode/case.hpp"
#include "unicode/fuzzy_score.hpp"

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

namespace {

// Every path the box answers for an empty query, sorted.
std::vector<std::string> every_name(const api::files::Answer& a)
{
    std::vector<std::string> out;
    for (const auto& r : a.body)
        out.push_back(r["path"]);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> kept_names(const fs::path& root)
{
    return every_name(api::files::find_files("", root.string(), "", 100000, "."));
}

std::vector<std::string> walked_names(const fs::path& root)
{
    return every_name(api::files::find_files_walking("", root.string(), "", 100000, "."));
}

}  // namespace

TEST(FindFileScore, AsciiNamesScoreAsTheSharedScorerScoresThem)
{
    // query, candidate: the kept lower-cased form gives the very same number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"main", "src/main.rs"},
        {"rm", "README.md"},
        {"MAIN", "src/Main.rs"},
        {"aa", "banana"},
        {"ab", "a_b-a.b/ab"},
        {"x", "x"},
        {"xyz", "xy"},
        {"zz", "azbzcz"},
        {"mod0042", "pkg-042/src/module_0042.cpp"},
        {"s m", "src main/ s m"},
        {"Ab", "AB"},
        {"q", "no match here"},
        {"e", "ä/e.txt"},
        {"ä", "Ä.txt"},
        {"k", "\xE2\x84\xAA.txt"},  // the Kelvin sign
    };
    for (const auto& [query, candidate] : cases) {
        const std::string lowered = unicode::lower_case(query);
        const bool ascii = std::all_of(lowered.begin(), lowered.end(), [](char c) { return (c & 0x80) == 0; });
        api::files::NameList kept;
        kept.push_back(candidate);
        EXPECT_EQ(api::files::entry_score(lowered, ascii, kept[0]), unicode::fuzzy_score(query, candidate))
            << query << " in " << candidate;
    }
}

TEST_F(FilesApi, FindFileKeepsUpWithFoldersMadeMovedAndRemoved)
{
    const fs::path root = at("w");
    test::write_text(root / "a/one.txt", "");
    test::write_text(root / "a/in/two.txt", "");
    test::write_text(root / "b/three.txt", "");
    // Each step is seen by the next query, which answers what a walk of the
    // tree answers then.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first query", [] {}},
        {"a deep new folder", [&] { test::write_text(root / "n/e/s/t/four.txt", ""); }},
        {"a folder moved", [&] { fs::rename(root / "a", root / "moved"); }},
        {"a folder moved out", [&] { fs::rename(root / "b", at("outside")); }},
        {"and back in", [&] { fs::rename(at("outside"), root / "back"); }},
        {"a file renamed", [&] { fs::rename(root / "moved/one.txt", root / "moved/uno.txt"); }},
        {"a folder removed", [&] { fs::remove_all(root / "n/e"); }},
        {"a link to a folder", [&] { fs::create_directory_symlink(root / "moved", root / "link"); }},
        {"a file turned folder",
         [&] {
             fs::remove(root / "moved/uno.txt");
             test::write_text(root / "moved/uno.txt/inside.txt", "");
         }},
        {"made by another program",
         [&] {
             ASSERT_EQ(std::system(("mkdir -p '" + (root / "sh/x").string() + "' && touch '" +
                                    (root / "sh/x/five.txt").string() + "'")
                                       .c_str()),
                       0);
         }},
    };
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(kept_names(root), walked_names(root)) << what;
    }
    const auto last = kept_names(root);
    for (const char* name :
         {"/", "back/three.txt", "link/", "moved/in/two.txt", "moved/uno.txt/inside.txt", "n/", "sh/x/five.txt"})
        EXPECT_TRUE(std::binary_search(last.begin(), last.end(), name)) << name;
    EXPECT_FALSE(std::binary_search(last.begin(), last.end(), "link/in/")) << "a link is never entered";

    // The root itself removed and made again: the new tree is answered.
    fs::remove_all(root);
    EXPECT_EQ(get("/api/find/file", {{"query", ""}, {"root", root.string()}}).body, "[]");
    test::write_text(root / "again.txt", "");
    EXPECT_EQ(kept_names(root), (std::vector<std::string>{"/", "again.txt"}));
    // Moved away and another folder put in its place: the other one.
    fs::rename(root, at("w-moved"));
    test::write_text(root / "other.txt", "");
    EXPECT_EQ(kept_names(root), (std::vector<std::string>{"/", "other.txt"}));
    test::write_text(at("w-moved/late.txt"), "");
    EXPECT_EQ(kept_names(root), (std::vector<std::string>{"/", "other.txt"}));
}

// A folder its reader may not open is listed and not entered, and its names
// come once it may be opened. Run as a user other than root, who opens any.
TEST_F(FilesApi, FindFileListsAFolderItCannotReadAndEntersItOnceItCan)
{
    const fs::path root = at("r");
    test::write_text(root / "shut/hidden.txt", "");
    test::write_text(root / "open.txt", "");
    auto body = [&] {
        if (::geteuid() == 0) {
            // Lets a nobody reach the folder, then becomes that nobody.
            for (fs::path p = root; p != p.parent_path(); p = p.parent_path())
                ::chmod(p.c_str(), 0755);
            ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown((root / "shut").c_str(), 65534, 65534), 0);
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
        }
        fs::permissions(root / "shut", fs::perms::none);
        const std::vector<std::string> closed = {"/", "open.txt", "shut/"};
        if (kept_names(root) != closed || walked_names(root) != closed)
            std::_Exit(1);
        fs::permissions(root / "shut", fs::perms::owner_all);
        const std::vector<std::string> opened = {"/", "open.txt", "shut/", "shut/hidden.txt"};
        if (kept_names(root) != opened)
            std::_Exit(2);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FilesApi, FindFileAnswersTheFirstOfTheWholeOrderForAnyLimit)
{
    // Names that score alike and differently, files and folders.
    const fs::path root = at("l");
    for (int i = 0; i < 12; ++i) {
        test::write_text(root / ("m" + std::to_string(i % 4)) / ("main" + std::to_string(i) + ".c"), "");
        test::write_text(root / ("x" + std::to_string(i) + "_m_a_i_n.txt"), "");
    }
    for (const char* query : {"main", "", "m"}) {
        const Json all = api::files::find_files(query, root.string(), "", 100000, ".").body;
        ASSERT_GT(all.size(), 12u) << query;
        for (std::uint64_t limit : {0, 1, 2, 5, 13, static_cast<int>(all.size()) - 1, static_cast<int>(all.size())}) {
            const Json some = api::files::find_files(query, root.string(), "", limit, ".").body;
            Json want = Json::array();
            for (std::size_t i = 0; i < limit && i < all.size(); ++i)
                want.push_back(all[i]);
            EXPECT_EQ(some, want) << query << " " << limit;
        }
        EXPECT_EQ(api::files::find_files_walking(query, root.string(), "", 100000, ".").body, all) << query;
    }
}

namespace {

// What the box answers by its own rules, from the names the walk lists (an
// empty query answers each of them, files first): every name scored by the
// shared scorer, kept at 0.5 and over, best first, equal scores in order.
Json answer_by_the_rules(const fs::path& root, const std::string& query, std::size_t limit)
{
    const Json every = api::files::find_files_walking("", root.string(), "", 100000, ".").body;
    const std::string lowered = unicode::lower_case(query);
    std::vector<std::pair<double, Json>> kept;
    for (const auto& e : every) {
        const std::string path = e["path"];
        const double s = unicode::fuzzy_score(lowered, path);
        if (s >= (lowered.empty() ? 0.0 : 0.5))
            kept.emplace_back(s, Json{{"path", path}, {"type", e["type"]}, {"score", std::round(s * 1000) / 1000}});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json out = Json::array();
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i)
        out.push_back(kept[i].second);
    return out;
}

}  // namespace

// The kept names are first sifted by the characters they hold; a name the
// sifting turned away wrongly would be missing here. Capitals, non-ASCII
// names (some lower-casing to ASCII letters, some with ASCII capitals),
// digits and signs that share a sifting bit.
TEST_F(FilesApi, FindFileAnswersWhatTheSharedScorerAnswersForEveryName)
{
    const fs::path root = at("s");
    for (const char* name : {"README.md", "src/Main.rs", "\xE2\x84\xAA.txt", "\xC3\xA4/e.txt", "\xC3\xA4/Main.rs",
                             "\xC3\x84.txt", "KELVIN.k", "pkg-042/module_0042.cpp", "p0.txt", "0p.txt", "a+b=c.txt",
                             "#tag!.md", "x_y-z.q", "MiXeD/CaSe.Txt", "~/.hidden"})
        test::write_text(root / name, "");
    for (const std::string query :
         {"",   "main", "MAIN", "rm",  "k",     "\xE2\x84\xAA", "K",  "\xC3\xA4", "\xC3\x84", "0042", "p0",
          "0p", "+=",   "#!",   "xyz", "mixed", "CASE",         "~h", "zzz",      "e.t",      "/"}) {
        const Json want = answer_by_the_rules(root, query, 100000);
        EXPECT_EQ(api::files::find_files(query, root.string(), "", 100000, ".").body, want) << query;
        EXPECT_EQ(api::files::find_files_walking(query, root.string(), "", 100000, ".").body, want) << query;
    }
    EXPECT_EQ(answer_by_the_rules(root, "main", 100).size(), 2u);
}

// Past a thousand names let go the kept list is made anew without them;
// every later change still reaches the name it is about.
TEST_F(FilesApi, FindFileFollowsChangesAfterItsListIsMadeAnew)
{
    const fs::path root = at("c");
    for (int i = 0; i < 1100; ++i)
        test::write_text(root / "many" / ("m" + std::to_string(i) + ".txt"), "");
    for (int i = 0; i < 30; ++i)
        test::write_text(root / ("after" + std::to_string(i)) / ("a" + std::to_string(i) + ".txt"), "");
    EXPECT_EQ(kept_names(root), walked_names(root));
    fs::rename(root / "many", at("many-out"));
    EXPECT_EQ(kept_names(root), walked_names(root));
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"a file removed", [&] { fs::remove(root / "after7/a7.txt"); }},
        {"a folder renamed", [&] { fs::rename(root / "after12", root / "renamed12"); }},
        {"a file added", [&] { test::write_text(root / "after20/new.txt", ""); }},
        {"the last folder removed", [&] { fs::remove_all(root / "after29"); }},
        {"the many back", [&] { fs::rename(at("many-out"), root / "many"); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(kept_names(root), walked_names(root)) << what;
    }
}

// Queries while another thread makes and removes names by the thousand:
// each answer holds names as they were, each with its own score.
TEST_F(FilesApi, FindFileAnswersHoldWholeNamesWhileTheTreeChanges)
{
    const fs::path root = at("churn");
    for (int i = 0; i < 40; ++i)
        test::write_text(root / "keep" / (std::string(static_cast<std::size_t>(i + 1), 'k') + ".zq"), "");
    (void)kept_names(root);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 1200; ++i)
                test::write_text(root / "burst" / ("b" + std::to_string(i) + std::string(i % 30, 'x') + ".zq"), "");
            fs::remove_all(root / "burst");
        }
        done = true;
    });
    int answers = 0;
    while (!done || answers == 0) {
        const Json answer = api::files::find_files("zq", root.string(), "file", 100000, ".").body;
        ++answers;
        for (const auto& r : answer) {
            const std::string path = r["path"];
            ASSERT_TRUE(path.ends_with(".zq") && (path.starts_with("keep/") || path.starts_with("burst/b"))) << path;
            ASSERT_EQ(r["score"], std::round(unicode::fuzzy_score("zq", path) * 1000) / 1000) << path;
        }
    }
    writer.join();
    EXPECT_EQ(kept_names(root), walked_names(root));
}
