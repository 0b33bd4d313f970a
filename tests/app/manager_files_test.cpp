// The real executable as a manager started under the usual mask (022):
// after a chat turn, a setting, a workspace, a saved and published workflow
// and a skill's settings, every folder under its data folder is 0700 and
// every file 0600 (the data folder it found 0755 included), while what the
// model's shell command makes in the workspace has the user's usual modes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace manager_files_test {

namespace {

Json post_json(unsigned short port, const std::string& method, const std::string& target, const Json& body)
{
    auto r = test::http_call(port, method, target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Sets the mask of this test process for as long as it lives.
struct Mask {
    mode_t before;
    explicit Mask(mode_t m) : before(::umask(m)) {}
    ~Mask() { ::umask(before); }
};

}  // namespace

TEST(ManagerFiles, ItsOwnAreTheUsersAloneWhatItsCommandsMakeHasTheUsualModes)
{
    Mask usual(022);
    test::TempDir home;
    const fs::path data = home.path() / "data";
    const fs::path work = home.path() / "work";
    fs::create_directories(data);
    fs::create_directories(work);
    ASSERT_EQ(mode_of(data), 0755u);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    test::ChatProvider model("openai");
    const pid_t manager = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(manager, 0);
    test::ManagerStop stop{manager};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, 30s)) << test::read_text(log);

    Json provider = test::add_to_manager(port, model);
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();

    // The model's command makes a file and a folder in its workspace.
    model.script({"run_bash", {{"command", "echo made > made.txt && mkdir made-dir && echo ok"}}});
    model.script({"final_answer", {{"answer", "done"}}});
    const std::string session =
        post_json(port, "POST", "/api/sessions", Json{{"directory", work.string()}}).value("id", "");
    ASSERT_FALSE(session.empty());
    Json chat = post_json(port, "POST", "/api/chat",
                          {{"session_id", session},
                           {"content", "make a file"},
                           {"provider_id", provider_id},
                           {"model_id", "test-model"},
                           {"enabled_memory", false},
                           {"guard", "allow"}});
    ASSERT_TRUE(chat.contains("message_id")) << chat.dump();
    ASSERT_TRUE(test::eventually(
        [&] {
            Json got = Json::parse(test::http_call(port, "GET", "/api/sessions/" + session).body, nullptr, false);
            return got.is_object() && got.contains("session") && got["session"].value("state", "") == "idle";
        },
        60s))
        << test::read_text(log);
    ASSERT_TRUE(fs::exists(work / "made.txt")) << test::read_text(log);
    EXPECT_EQ(mode_of(work / "made.txt"), 0644u);
    EXPECT_EQ(mode_of(work / "made-dir"), 0755u);

    // A setting, a workspace and a workflow saved and published.
    Json wisdom = post_json(port, "PATCH", "/api/settings/wisdom", {{"min_repetitions", 4}});
    EXPECT_EQ(wisdom.value("min_repetitions", 0), 4) << wisdom.dump();
    Json ws = post_json(port, "POST", "/api/workspaces", {{"name", "home"}, {"path", work.string()}});
    ASSERT_TRUE(ws.contains("id")) << ws.dump();
    models::Workflow wf;
    wf.id = "noted";
    wf.name = "Noted";
    models::Node start;
    start.id = "s";
    start.kind = "start.on_demand";
    wf.nodes = {start};
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
    EXPECT_EQ(post_json(port, "POST", base, wf.to_json()).value("ok", false), true);
    EXPECT_EQ(post_json(port, "POST", base + "/noted/publish", Json::object()).value("ok", false), true);

    // A skill's settings, saved into a skill folder the user put in place
    // (private already, as the manager's own are).
    const fs::path skill = data / "config" / "ai" / "skills" / "notes";
    {
        Mask own(077);
        fs::create_directories(skill);
        test::write_text(skill / "SKILL.md", "---\nname: notes\ndescription: Notes.\n---\nTake notes.\n");
    }
    auto saved = test::http_call(port, "POST", "/api/skills/notes/config", {{"Content-Type", "application/json"}},
                                 Json{{"values", Json::object()}}.dump());
    EXPECT_EQ(saved.status, 200u) << saved.body;
    EXPECT_TRUE(fs::exists(skill / "config.values.json")) << saved.body;

    // Everything under the data folder, the folder itself included.
    EXPECT_EQ(mode_of(data), 0700u);
    size_t folders = 0, files = 0;
    std::vector<std::string> open;
    for (const auto& e : fs::recursive_directory_iterator(data, fs::directory_options::skip_permission_denied)) {
        const unsigned mode = mode_of(e.path());
        if (e.is_symlink())
            continue;
        if (e.is_directory()) {
            ++folders;
            if (mode != 0700u)
                open.push_back(fmt::format("{:o} {}", mode, e.path().string()));
        } else if (e.is_regular_file()) {
            ++files;
            if ((mode & 077) != 0)
                open.push_back(fmt::format("{:o} {}", mode, e.path().string()));
        }
    }
    EXPECT_GT(folders, 3u);
    EXPECT_GT(files, 3u);
    EXPECT_TRUE(open.empty()) << fmt::format("{}", fmt::join(open, "\n"));
}

}  // namespace manager_files_test
