// Script plugins ("quickjs" runtime) through the plugin manager with the
// embedded host installed: start, reuse, tool dispatch, stop and restart,
// and the text of a start without a host.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "plugins/dispatch.hpp"
#include "plugins/script_host.hpp"
#include "script_host/plugin_host.hpp"
#include "script_host/registry.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::plugins::test {
namespace {

// Tools answer on POST /tools/{name}: "echo" returns its arguments, "fail"
// answers 500 with an error, "token" tells whether the host gave a token.
const char* kMainJs = R"JS(
globalThis.main = () => new Promise(() => {});
globalThis.__pnDispatch = async (method, path, query, body) => {
  if (method !== "POST") return JSON.stringify({ __status: 404, ok: false, error: "no route" });
  if (path === "/tools/echo") return JSON.stringify({ ok: true, result: JSON.parse(body) });
  if (path === "/tools/fail") return JSON.stringify({ __status: 500, ok: false, error: "it broke" });
  if (path === "/tools/slow") { await new Promise(r => setTimeout(r, 150)); return JSON.stringify({ ok: true, result: "late" }); }
  return JSON.stringify({ __status: 404, ok: false, error: "no tool " + path });
};
)JS";

const char* kScriptTools = R"([{"name": "echo"}, {"name": "fail"}, {"name": "slow"}])";

// Each test its own plugin name: the host registry is per process.
TestPlugin script_plugin(const std::string& name)
{
    return {.name = name, .runtime = "quickjs", .entry = "main.js", .tools = kScriptTools, .setup = ""};
}

std::string dispatch_script(std::shared_ptr<PluginManager> mgr, const std::string& tool, Json args = Json::object())
{
    return run_co(dispatch_tool(std::move(mgr), tool, std::move(args), nullptr));
}

// The "running" flag the plugin list shows.
bool listed_running(const PluginManager& mgr, const std::string& name)
{
    const Json list = mgr.list_json();
    for (const Json& p : list["plugins"])
        if (p["name"] == name)
            return p["status"]["running"].get<bool>();
    ADD_FAILURE() << name << " is not listed";
    return false;
}

bool host_ended(const std::string& name)
{
    for (int i = 0; i < 500; ++i) {
        if (!script_host::running(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The manager of the home, running its script plugins on this process's host.
std::shared_ptr<PluginManager> open_hosted(PluginHome& home)
{
    auto mgr = home.open();
    mgr->set_script_host(script_host::make_plugin_host());
    return mgr;
}

TEST(ScriptPlugins, StartDispatchStopAndStartAgain)
{
    PluginHome home;
    home.add(script_plugin("jsplug"));
    write_text(home.plugins() / "jsplug" / "main.js", kMainJs);
    auto mgr = open_hosted(home);

    auto url = run_co(mgr->ensure_started("jsplug"));
    ASSERT_TRUE(url) << url.error().message() << read_text(home.plugins() / "jsplug" / "service.log");
    const uint16_t port = mgr->get("jsplug")->state_copy().port;
    EXPECT_EQ(*url, base_url(port));
    EXPECT_TRUE(script_host::running("jsplug"));
    EXPECT_EQ(script_host::bound_port("jsplug"), port);
    EXPECT_FALSE(mgr->get("jsplug")->token_copy().empty());
    // A running host is reused: same port, same host.
    EXPECT_EQ(run_co(mgr->ensure_started("jsplug")).value(), *url);

    const std::pair<std::string, std::string> cases[] = {
        {"echo", "{\n  \"q\": \"\xC3\xA9\",\n  \"n\": 2\n}"},
        {"fail", "Error: it broke"},
        {"slow", "late"},
    };
    for (const auto& [tool, text] : cases)
        EXPECT_EQ(dispatch_script(mgr, tool, Json{{"q", "\xC3\xA9"}, {"n", 2}}), text) << tool;
    EXPECT_TRUE(listed_running(*mgr, "jsplug"));

    mgr->stop("jsplug");
    ASSERT_TRUE(host_ended("jsplug"));
    EXPECT_FALSE(listed_running(*mgr, "jsplug"));
    EXPECT_EQ(run_co(mgr->call("jsplug", "POST", "/tools/echo", Json::object())).error().message(),
              "plugin 'jsplug' is not running");
    // Dispatch starts a stopped plugin first.
    EXPECT_EQ(dispatch_script(mgr, "slow"), "late");
    EXPECT_TRUE(script_host::running("jsplug"));

    home.close();  // shutdown_all stops the host too
    EXPECT_TRUE(host_ended("jsplug"));
}

TEST(ScriptPlugins, AReinstalledPluginAnswersWithItsNewCodeAtOnce)
{
    // The host of the old code still answers on its port for a moment after
    // it was told to stop; the first call after the reinstall must not reach
    // it. Several rounds, as the old host's end races the next call.
    auto code = [](const std::string& version) {
        return "globalThis.main = () => new Promise(() => {});\n"
               "globalThis.__pnDispatch = async () => JSON.stringify({ ok: true, result: '" + version + "' });\n";
    };
    PluginHome home;
    home.add(script_plugin("reinst"));
    write_text(home.plugins() / "reinst" / "main.js", code("v0"));
    auto mgr = open_hosted(home);
    ASSERT_EQ(dispatch_script(mgr, "echo"), "v0");
    pelunox::test::TempDir src;
    for (int round = 1; round <= 4; ++round) {
        const fs::path dir = src.path() / std::to_string(round) / "reinst";
        write_plugin(dir, script_plugin("reinst"));
        write_text(dir / "main.js", code("v" + std::to_string(round)));
        auto installed = run_co(mgr->install(dir.string()));
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_EQ(dispatch_script(mgr, "echo"), "v" + std::to_string(round)) << "round " << round;
    }
    home.close();
    EXPECT_TRUE(host_ended("reinst"));
}

TEST(ScriptPlugins, NoHostAndABrokenScriptFailTheirStart)
{
    PluginHome home;
    home.add(script_plugin("jsbroken"));
    write_text(home.plugins() / "jsbroken" / "main.js", "this is not javascript (");
    auto mgr = home.open();

    EXPECT_EQ(dispatch_script(mgr, "echo"), "Error: " + std::string(kNoScriptHost));

    mgr->set_script_host(script_host::make_plugin_host());
    auto broken = run_co(mgr->ensure_started("jsbroken"));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("jsbroken"), std::string::npos) << broken.error().message();
    EXPECT_FALSE(script_host::running("jsbroken"));
    EXPECT_FALSE(listed_running(*mgr, "jsbroken"));
}

}  // namespace
}  // namespace pelunox::plugins::test
