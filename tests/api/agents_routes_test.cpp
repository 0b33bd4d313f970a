// The agent catalogue endpoints over a real socket, against persona files
// in a temporary data directory.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "api/agents_routes.hpp"
#include "api/api_fixture.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace pelunox::api;
using pelunox::test::http_call;

namespace {

// Drives the agent endpoints over HTTP and compares the answers with the files they leave on disk.
// Each test builds its own instance, so personas saved or deleted in one are not seen by another.
// The path helper only names a file and creates nothing, which lets tests check that a file or
// folder is absent. Staff members live in a different folder from personas, but their names count
// when a persona is saved.
struct AgentsApi : test::RoutedApi {
    std::filesystem::path persona(const std::string& name) const { return dir.path / "ai" / "agents" / (name + ".md"); }
};

std::vector<std::string> names(const Json& agents)
{
    std::vector<std::string> out;
    for (const auto& a : agents)
        out.push_back(a["name"]);
    return out;
}

}  // namespace

TEST(AgentRoutes, SaveWritesTheFileAndAnswersTheCatalogue)
{
    AgentsApi api;
    // The name is normalized before it is judged, so the spaces around and inside it do no harm
    // and the answer reports "Code-Reviewer".
    auto r = api.call("POST", "/api/agents",
                      Json{{"name", " Code   Reviewer "}, {"title", " Senior\nreviewer "}, {"description", "d\r\ne"},
                           {"mode", "plan"}, {"body", "\n  Review carefully.  \n"}}
                          .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json::parse(r.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["name"], "Code-Reviewer");
    // The built-in Secretary is a staff member from the first start.
    EXPECT_EQ(names(body["agents"]), (std::vector<std::string>{"build", "plan", "debug", "Code-Reviewer", "secretary"}));
    // Front matter holds one pair per line, so newlines in the title and description become
    // spaces. Only the line feed is replaced: "d\r\ne" is stored as "d\r e". The body is trimmed
    // and ends in one newline.
    EXPECT_EQ(test::read_text(api.persona("Code-Reviewer")),
              "---\nname: Code-Reviewer\ntitle: Senior reviewer\ndescription: d\r e\nmode: plan\n---\n\n"
              "Review carefully.\n");

    // The same name replaces the persona; a blank body leaves no body.
    r = api.call("POST", "/api/agents", Json{{"name", "Code-Reviewer"}, {"mode", "build"}, {"body", "   "}}.dump());
    EXPECT_EQ(r.status, 200);
    // Fields left out of the request are written as empty values and do not keep what was saved
    // before. With no body, the blank line after the block goes too.
    EXPECT_EQ(test::read_text(api.persona("Code-Reviewer")),
              "---\nname: Code-Reviewer\ntitle: \ndescription: \nmode: build\n---\n");

    EXPECT_EQ(api.call("GET", "/api/agents").body, api.call("GET", "/api/subagents").body);
}

TEST(AgentRoutes, SaveRefusals)
{
    AgentsApi api;
    // The message itself contains a parenthesis followed by a quote, which would end a plain raw
    // string, hence the x in the delimiter.
    const std::string bad_name =
        R"x({"ok":false,"error":"invalid persona name — use letters (any language), numbers, '-' or '_' )x"
        R"x((built-in names are reserved)"})x";
    const std::string bad_mode = R"({"ok":false,"error":"mode must be build, plan or debug"})";
    // "helper" is a well-formed name; it is refused below only because this staff member already
    // holds it.
    test::write_text(api.dir.path / "config" / "ai" / "staff" / "helper" / "staff.toml", "name = \"helper\"\n");
    struct Case {
        Json body;
        std::string answer;
    };
    // The mode has to match exactly: "Plan" and " plan" are refused, not folded or trimmed, and a
    // missing mode gets the same answer as a wrong one.
    std::vector<Case> cases = {
        {{{"name", "plan"}, {"mode", "plan"}}, bad_name},
        {{{"name", "a.b"}, {"mode", "Plan"}}, bad_name},  // the name is judged first
        {{{"name", "ok"}, {"mode", "Plan"}}, bad_mode},
        {{{"name", "ok"}, {"mode", " plan"}}, bad_mode},
        {{{"name", "ok"}}, bad_mode},
        // Staff members and the Secretary keep their names.
        {{{"name", "helper"}, {"mode", "build"}}, bad_name},
        {{{"name", "secretary"}, {"mode", "build"}}, bad_name},
    };
    for (const auto& c : cases) {
        auto r = api.call("POST", "/api/agents", c.body.dump());
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.body, c.answer) << c.body.dump();
    }
    // A refused save must not even create the personas folder.
    EXPECT_FALSE(std::filesystem::exists(api.dir.path / "ai" / "agents"));
    // Body problems are the framework's rejections.
    EXPECT_EQ(api.call("POST", "/api/agents", R"({"mode":"build"})").status, 422);
    // A mode of the wrong type fails while the body is read and gives 422, whereas a missing mode
    // gets as far as the check above and gives 400.
    EXPECT_EQ(api.call("POST", "/api/agents", R"({"name":"x","mode":3})").status, 422);
}

TEST(AgentRoutes, Delete)
{
    AgentsApi api;
    // "auto" cannot be saved as a persona, yet a file of that name can be deleted, as the end of
    // this test shows.
    test::write_text(api.persona("auto"), "---\nname: auto\n---\n");
    test::write_text(api.persona("plan"), "---\nname: plan\n---\n");
    test::write_text(api.persona("keep"), "---\nname: keep\n---\n");

    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    // The built-in check comes before any look at the disk, so plan.md stays although it exists.
    // The escaped forms decode to a slash, backslash, colon and newline; all answer as not found,
    // and "..%2Fkeep" does not reach keep.md.
    std::vector<Case> cases = {
        {"/api/agents/plan", 400, "built-in agents cannot be deleted"},
        {"/api/agents/main", 400, "built-in agents cannot be deleted"},
        {"/api/agents/..", 404, "persona not found"},
        {"/api/agents/..%2Fkeep", 404, "persona not found"},
        {"/api/agents/a%5Cb", 404, "persona not found"},
        {"/api/agents/c%3Ad", 404, "persona not found"},
        {"/api/agents/x%0Ay", 404, "persona not found"},
        {"/api/agents/missing", 404, "persona not found"},
    };
    for (const auto& c : cases) {
        auto r = api.call("DELETE", c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, Json({{"ok", false}, {"error", c.error}}).dump()) << c.target;
    }
    EXPECT_TRUE(std::filesystem::exists(api.persona("plan")));

    auto r = api.call("DELETE", "/api/agents/auto");
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(std::filesystem::exists(api.persona("auto")));
    EXPECT_TRUE(std::filesystem::exists(api.persona("keep")));
    EXPECT_EQ(Json::parse(r.body)["ok"], true);
    EXPECT_EQ(api.call("DELETE", "/api/agents/auto").status, 404);
}

TEST(AgentRoutes, OpenFolderStartsTheFileManager)
{
    AgentsApi api;
    test::TempDir bin;
    auto log = bin.path() / "opened";
    test::write_text(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + log.string() + "'\n");
    ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    {
        test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
        auto r = api.call("POST", "/api/agents/open-folder");
        EXPECT_EQ(r.body, R"({"ok":true})");
    }
    // canonical throws if the folder does not exist. Nothing in this test creates it, so getting
    // past this line shows that the endpoint did.
    auto dir = std::filesystem::canonical(api.dir.path / "ai" / "agents");
    // The response can arrive before the script has written its log, so this waits up to 100 times
    // 20 ms, two seconds in all.
    for (int i = 0; i < 100 && test::read_text(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::read_text(log), dir.string());

    // A PATH that names only a folder that does not exist leaves no xdg-open to find, which forces
    // the launch error.
    test::ScopedEnv path("PATH", bin.path().string() + "/none");
    auto r = api.call("POST", "/api/agents/open-folder");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("failed to launch xdg-open: "), std::string::npos) << r.body;
}
