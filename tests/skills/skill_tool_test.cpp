// The skill tool over a real catalogue: the precedence of its answers
// against an external python3 skill server, the parts it emits into the
// session stream, and its helpers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "platform/process.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "support/plugged_app.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "tools/skill_tool.hpp"

namespace pelunox::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelunox::test::TempDir;
using pelunox::test::write_text;

// Tells whether something listens on the loopback port by connecting and closing at once. Address
// and port must be in network byte order.
bool accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Builds a catalogue of four skills: plain has no server, down has one that cannot start, py has a
// real python3 server and emb has only endpoint files. The files are written first, then the
// catalogue is reloaded, and the stream of session s1 is subscribed to before a tool can emit into
// it.
struct SkillToolFixture : ::testing::Test {
    SkillToolFixture()
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        skills_dir = dir.path() / "data/config/ai/skills";
        // With the arguments "x" the suffix placeholder becomes ": x", which gives "Do it: x.
        // Args: x". Without arguments it becomes nothing.
        write_text(skills_dir / "plain/SKILL.md",
                   "---\nname: plain\ndescription: A plain skill\n---\nDo it$ARGUMENTS_SUFFIX. Args: $ARGUMENTS\n");
        write_text(skills_dir / "plain/config.values.json", R"({"b": 1, "a": "t"})");
        write_text(skills_dir / "plain/config.json", R"({"fields": [{"key": "a"}, {"key": "b"}]})");
        write_text(skills_dir / "plain/out/chart.png", "PNGDATA");
        // Differs from chart.png only in case, so the two are separate files only on a
        // case-sensitive file system.
        write_text(skills_dir / "plain/out/CHART.PNG", "x");
        write_text(skills_dir / "down/SKILL.md", "---\nname: down\nserver: server.py\n---\nA dead server.");
        // An empty script exits at once and never listens, so starting this server fails.
        write_text(skills_dir / "down/server.py", "");
        write_text(skills_dir / "py/SKILL.md", "---\nname: py\ndescription: Python server\nserver: server.py\n---\nPy.");
        fs::copy_file(fs::path(SKILL_FIXTURES) / "server.py", skills_dir / "py/server.py");
        write_text(skills_dir / "emb/SKILL.md", "---\nname: emb\ndescription: Embedded endpoints\n---\nEmb.");
        // No server line in the front matter: the endpoint file alone gives this skill its
        // embedded server.
        write_text(skills_dir / "emb/server/endpoints/echo.js", "return {args};");
        // The app was built before these folders existed, so the catalogue has to be read again.
        state->skills.reload();
        services = services::make_turn_services(state);
        rx = events::subscribe(state->events, "s1");
    }
    // Runs before the members are destroyed, so the servers stop while their folder still exists.
    ~SkillToolFixture() override { state->skills.shutdown_all(); }

    // Starts py's server as the supervisor would and records it.
    void start_py_server()
    {
        uint16_t port = pelunox::test::free_port();
        platform::SpawnOptions o;
        o.program = "python3";
        o.args = {(skills_dir / "py/server.py").string(), "--port", std::to_string(port), "--dir",
                  (skills_dir / "py").string()};
        o.cwd = skills_dir / "py";
        o.stdout_mode = platform::Stdio::Null;
        o.stderr_mode = platform::Stdio::Null;
        auto child = platform::Process::spawn(o);
        ASSERT_TRUE(child);
        // Read before the next line moves the process object away.
        uint32_t pid = static_cast<uint32_t>(child->pid());
        state->skills.store_child("py", std::move(*child));
        // With port and pid recorded, the tool uses this process, and the URLs it reports begin
        // with base_url.
        state->skills.set_server("py", port, pid);
        // python3 needs a moment before it listens; this waits up to 250 * 20 ms = 5 s.
        for (int i = 0; i < 250 && !accepts(port); ++i)
            std::this_thread::sleep_for(20ms);
        base_url = "http://127.0.0.1:" + std::to_string(port);
    }

    // The message id m1 comes back in answers, URLs and events. The 400 ms is the limit that the
    // slow endpoint runs into.
    SkillToolAnswer run(const std::string& tool, Json args, std::string session = "s1")
    {
        SkillRunContext ctx{session, "m1", "build", "", services, 400ms};
        return block_on(run_skill_tool(tool, std::move(args), std::move(ctx)));
    }

    // Empties the queue without waiting and keeps only message parts, so a second call would
    // return just what came in between.
    std::vector<Json> parts()
    {
        std::vector<Json> out;
        while (auto e = rx.try_next())
            if (e->type == "message.part")
                out.push_back(e->data);
        return out;
    }

    TempDir dir;
    std::shared_ptr<app::AppState> state;
    fs::path skills_dir;
    std::shared_ptr<services::TurnServices> services;
    events::Receiver rx;
    std::string base_url;
};

TEST_F(SkillToolFixture, PrecedenceOfAnswers)
{
    start_py_server();
    // The list of disabled skills belongs to workspace w1 and is found through this session. Calls
    // made as s1 are not affected by it.
    auto session = state->sessions().lock()->create_session("t", "w1", dir.path().string());
    ASSERT_TRUE(session);
    stores::WorkspaceSettings settings;
    settings.disabled_skills = {"py"};
    ASSERT_TRUE(state->workspace_settings().lock()->set("w1", settings));

    struct Case {
        std::string tool;
        Json args;
        std::string session;
        std::string answer;
    };
    // Each case gets past the checks above it or is stopped by one. The disabled py is asked for
    // echo, which works for s1, so only the workspace setting explains the refusal. A path without
    // a leading slash goes under /api/, an empty body is replaced by a line with the status, and a
    // missing payload is sent as {}.
    const Case cases[] = {
        {"skill_list", Json{{"name", "py"}}, "s1", "Unknown skill tool: skill_list"},
        {"skill_call", Json{{"name", "py"}, {"path", "echo"}}, session->id,
         "Skill 'py' is disabled for this workspace. Use skill(operation='status') to list available skills."},
        {"skill_call", Json{{"name", "ghost"}}, "s1", "Skill 'ghost' not found."},
        {"skill_call", Json{{"name", "plain"}}, "s1", "Skill 'plain' has no server to call."},
        {"skill_embed", Json{{"name", "plain"}}, "s1",
         "Skill 'plain' is not interactive (no server). Use skill(operation='load') instead."},
        {"skill_call", Json{{"name", "py"}, {"path", "boom"}}, "s1", "boom"},
        {"skill_call", Json{{"name", "py"}, {"path", "empty"}}, "s1",
         "Skill 'py' /api/empty returned HTTP 204 (empty body)."},
        {"skill_call", Json{{"name", "py"}, {"path", "missing"}}, "s1",
         "Skill 'py' /api/missing returned HTTP 404 (empty body)."},
        {"skill_call", Json{{"name", "py"}, {"path", "slow"}}, "s1", "Skill 'py' /api/slow timed out."},
        {"skill_call", Json{{"name", "py"}, {"path", "/custom"}, {"payload", 5}}, "s1",
         R"(custom:{"skill":"py","session_id":"s1","message_id":"m1","payload":5})"},
        {"skill_call", Json{{"name", "py"}, {"path", "echo"}}, "s1",
         R"({"skill":"py","session_id":"s1","message_id":"m1","payload":{}})"},
    };
    for (const auto& c : cases) {
        auto answer = run(c.tool, c.args, c.session);
        EXPECT_EQ(answer.text, c.answer) << c.tool << " " << c.args.dump();
        // Neither a call nor a refusal shows anything in the chat.
        EXPECT_FALSE(answer.part);
    }
    // The embedded server of an endpoint skill, started on first use; the
    // payload reaches the endpoint as its arguments.
    auto embedded = run("skill_call", Json{{"name", "emb"}, {"path", "call/echo"}, {"payload", Json{{"x", 1}}}});
    // A search instead of a full comparison, because only the passed argument matters here.
    EXPECT_NE(embedded.text.find(R"("x":1)"), std::string::npos) << embedded.text;
    auto emb_url = run("skill_embed", Json{{"name", "emb"}});
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(emb_url.part);
    // The port is not known beforehand, so only the start of the URL is fixed.
    EXPECT_TRUE((*emb_url.part)["url"].get<std::string>().starts_with("http://127.0.0.1:"));
    // A server that does not start fails before any request.
    EXPECT_TRUE(run("skill_call", Json{{"name", "down"}}).text.starts_with("Skill 'down' server failed: "));
    // The disabled skill is still listed and can still be published.
    EXPECT_NE(run("skill_status", Json::object(), session->id).text.find("  py \u2014 [discovered] Python server"),
              std::string::npos);
}

TEST_F(SkillToolFixture, LoadEmbedAndOutputEmitParts)
{
    start_py_server();
    // Appears percent-encoded as api_origin in the embed URL below.
    state->local_api_base.set("http://127.0.0.1:8090");

    auto load = run("skill_load", Json{{"name", "plain"}, {"args", "x"}});
    // The configuration follows the text, a before b although the file stores b first, with the
    // values printed as JSON: the string is quoted, the number is not.
    EXPECT_EQ(load.text, "Do it: x. Args: x\n\nSkill configuration (use these values as parameters):\n  a: \"t\"\n  b: 1");
    // With no arguments the space after "Args:" disappears as well.
    EXPECT_TRUE(run("skill_load", Json{{"name", "plain"}}).text.starts_with("Do it. Args:\n\nSkill configuration"));
    auto py = run("skill_load", Json{{"name", "py"}});
    EXPECT_EQ(py.text, "Py.\n\n[Interactive] This skill's UI is available at " + base_url +
                           ". Use skill(operation='embed', name=\"py\") to embed it in the chat as an iframe, or "
                           "skill(operation='call') to invoke its API.");
    auto down = run("skill_load", Json{{"name", "down"}});
    // A server that fails to start does not fail the load: the manual is returned with the reason
    // added.
    EXPECT_TRUE(down.text.starts_with("A dead server.\n\n[Server failed to start: "));
    ASSERT_TRUE(down.part);  // the part is emitted all the same

    // The leading slashes shrink to one, and ? and = are escaped, so "//app?x=1" becomes
    // /app%3Fx%3D1 and the view cannot add query parameters of its own. The height 50 is raised to
    // 120.
    auto embed = run("skill_embed", Json{{"name", "py"}, {"view", "//app?x=1"}, {"height", 50}, {"title", "T"}});
    ASSERT_TRUE(embed.part);
    // The id differs from run to run, so it is read from the part and put into the expected URL.
    std::string id = (*embed.part)["id"];
    EXPECT_TRUE(id.starts_with("embed-"));
    EXPECT_EQ((*embed.part)["url"], base_url + "/app%3Fx%3D1?session_id=s1&message_id=m1&part_id=" + id +
                                        "&skill=py&api_origin=http%3A%2F%2F127.0.0.1%3A8090");
    EXPECT_EQ((*embed.part)["height"], 120);

    // The leading slash again means the skill's folder. The seven bytes PNGDATA become twelve
    // base64 characters, two of them padding, and the type comes from the extension, as the
    // content is no real image.
    auto png = run("skill_output", Json{{"name", "plain"}, {"path", "/out/chart.png"}, {"caption", "c"}});
    EXPECT_EQ(png.text, "Rendered output from skill 'plain' in the chat.");
    EXPECT_EQ((*png.part)["dataUrl"], "data:image/png;base64,UE5HREFUQQ==");
    EXPECT_EQ((*png.part)["kind"], "image");
    // Extensions are matched by case, so .PNG gets the generic type.
    auto upper = run("skill_output", Json{{"name", "plain"}, {"path", "out/CHART.PNG"}});
    EXPECT_TRUE((*upper.part)["dataUrl"].get<std::string>().starts_with("data:application/octet-stream;base64,"));
    // A web address is passed on as the URL and is not looked up in the folder.
    auto remote = run("skill_output", Json{{"name", "plain"}, {"path", "https://x.example/a.png"}});
    EXPECT_EQ((*remote.part)["url"], "https://x.example/a.png");
    // The file exists, but in another skill's folder, so it is not read.
    EXPECT_TRUE(run("skill_output", Json{{"name", "plain"}, {"path", "../py/server.py"}})
                    .text.starts_with("Could not read '../py/server.py' for skill 'plain': "));

    // Every emitted part reached the session's stream, in order.
    std::vector<std::string> types;
    for (const auto& p : parts()) {
        EXPECT_EQ(p["message_id"], "m1");
        types.push_back(p["part"]["type"]);
    }
    // Four loads, including the one whose server failed, one embed and three outputs. The refused
    // path adds no part.
    EXPECT_EQ(types, (std::vector<std::string>{"skill_load", "skill_load", "skill_load", "skill_load", "embed",
                                               "skill_output", "skill_output", "skill_output"}));
}

TEST_F(SkillToolFixture, StatusAndPublish)
{
    // Subscribed before publishing, since the announcement is looked for among the events that
    // arrive from here on.
    auto global = events::subscribe_global(state->events);
    // The skills are listed by name. down has no description in its front matter and so shows the
    // default one.
    EXPECT_EQ(run("skill_status", Json::object()).text,
              "Skills (4):\n  down \u2014 [discovered] Custom skill\n  emb \u2014 [discovered] Embedded endpoints\n"
              "  plain \u2014 [discovered] A plain skill\n  py \u2014 [discovered] Python server");
    EXPECT_EQ(run("skill_publish", Json::object()).text, "skill_publish requires a name argument.");
    EXPECT_EQ(run("skill_publish", Json{{"name", "fresh"}}).text,
              "Skill 'fresh' not found in the skills folder (" + skills_dir.string() + "). Write " +
                  skills_dir.string() + "/fresh/SKILL.md first, then call skill(operation='publish') again.");
    // Written after the fixture's reload, so publishing has to look at the folder again to find
    // it.
    write_text(skills_dir / "fresh/SKILL.md", "---\nname: fresh\ndescription: New\n---\nbody");
    EXPECT_EQ(run("skill_publish", Json{{"name", "fresh"}}).text,
              "Skill 'fresh' is now installed and enabled (installed). It will be suggested to the agent on "
              "matching requests. Description: New");
    bool announced = false;
    // Other events may come before or after the announcement, so the whole queue is read and a
    // match, once found, is kept.
    while (auto e = global.try_next())
        announced = announced || (e->type == "skill.installed" && e->data == Json{{"skill", "fresh"}, {"status", "installed"}});
    EXPECT_TRUE(announced);
}

TEST(SkillToolHelpers, HeightAndMime)
{
    // Whole numbers from 0 up are held within 120 to 800: 50 gives 120 and 5000 gives 800. A
    // string, a fraction, a negative number or null gives the default of 400, so -1 is not raised
    // to 120.
    const std::pair<Json, int64_t> heights[] = {{50, 120}, {5000, 800}, {"300", 400}, {300.5, 400}, {-1, 400},
                                                {Json(), 400}, {300, 300}};
    for (const auto& [value, height] : heights)
        EXPECT_EQ(skill_embed_height(value), height) << value.dump();
    // Only the last extension counts, so a.b.webp is a webp image. In .png the dot begins the
    // name, which leaves no extension.
    const std::pair<const char*, const char*> mimes[] = {
        {"a.png", "image/png"},   {"a.jpeg", "image/jpeg"}, {"a.PNG", "application/octet-stream"},
        {".png", "application/octet-stream"}, {"a", "application/octet-stream"}, {"a.svg", "image/svg+xml"},
        {"a.b.webp", "image/webp"}};
    for (const auto& [file, mime] : mimes)
        EXPECT_EQ(mime_from_ext(file), mime) << file;
}

}  // namespace
}  // namespace pelunox::tools
