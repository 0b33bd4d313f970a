// The setup agent against the scripted provider on 127.0.0.1: how a run ends
// (final_answer, a text reply, a stall, an error event, the step limit), its
// tools, and a real offline Python and node provisioning.

#include <signal.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "llm/endpoint.hpp"
#include "platform/process.hpp"
#include "skills/setup_agent.hpp"
#include "support/openai_payloads.hpp"
#include "support/processes.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelunox::test::content_payload;
using pelunox::test::process_gone;
using pelunox::test::read_text;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using pelunox::test::TempDir;
using pelunox::test::tool_call_payload;
using pelunox::test::write_text;

// Collects what a setup reports. A setup may run on another thread than the test, so each access
// takes the lock, and the readers return copies that stay valid once it is released.
struct Events {
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> list;

    // The callback keeps a pointer to this object, so the object must outlive the run it is given
    // to. The type arrives as a view and is copied, since the viewed text need not outlive the
    // call.
    SetupEventSink sink()
    {
        return [this](std::string_view type, Json payload) {
            std::lock_guard lock(mu);
            list.emplace_back(std::string(type), std::move(payload));
        };
    }
    std::vector<std::string> types()
    {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e.first);
        return out;
    }
    // Gives a null Json when nothing was reported, as back() on an empty vector is undefined.
    Json last()
    {
        std::lock_guard lock(mu);
        return list.empty() ? Json() : list.back().second;
    }
};

// Awaits the whole run, then yields true, so that block_on has a plain value to return.
asio::awaitable<bool> finish(SetupRun run)
{
    co_await run_setup(std::move(run));
    co_return true;
}

// One skill folder, demo, with its own scripted provider and event list. Replies have to be pushed
// before run(), which blocks until the setup has ended.
struct SetupFixture {
    TempDir dir;
    ScriptedServer provider;
    Events events;

    SetupFixture(const std::string& skill_md = "---\nname: demo\n---\nA demo skill.")
    {
        write_text(dir.path() / "demo" / "SKILL.md", skill_md);
    }
    fs::path skill_dir() const { return dir.path() / "demo"; }

    // Runs the setup on the calling thread. Tests read the status, error and log it left through
    // the returned manager.
    SkillManager run(SetupOptions options = {})
    {
        auto manager = SkillManager::with_dir(dir.path());
        SetupRun run{manager, "demo",
                     llm::resolve_endpoint(llm::LlmConfig{.provider = "openai", .model = "m", .api_key = "k",
                                                          .base_url = provider.url("/v1")}),
                     events.sink(), options};
        block_on(finish(std::move(run)));
        return manager;
    }
};

// One model turn: all payloads travel in a single streamed response, so tool calls listed together
// belong to the same step.
Reply calls(std::vector<std::string> payloads)
{
    return Reply::openai_sse(payloads);
}

// Tool arguments travel as JSON text inside a string; dump() also escapes the quotes of a command.
// The timeout is in seconds.
std::string bash(const std::string& command, int timeout = 60)
{
    return Json{{"command", command}, {"timeout", timeout}}.dump();
}

TEST(SetupAgent, FinalAnswerWithAndWithoutJsonArguments)
{
    struct Case {
        std::string arguments;
        std::string summary;
    };
    // Only a string answer becomes the summary. A number or text that is not JSON falls back to
    // the fixed sentence, and the setup still counts as installed.
    const Case cases[] = {
        {R"({"answer": "venv ready"})", "venv ready"},
        {R"({"answer": 5})", "Environment ready."},
        {"not json", "Environment ready."},
    };
    for (const auto& c : cases) {
        SetupFixture f;
        // The indexes 0 and 1 keep the two streamed calls apart. The command has to run even
        // though final_answer stands in the same reply.
        f.provider.push(calls({content_payload("Checking.\nAll set"), tool_call_payload(0, "run_bash", bash("echo hi")),
                               tool_call_payload(1, "final_answer", c.arguments)}));
        auto m = f.run();
        auto skill = m.get("demo");
        EXPECT_EQ(skill->state.status, "installed") << c.arguments;
        EXPECT_TRUE(skill->state.setup_done);
        EXPECT_EQ(f.events.types(), (std::vector<std::string>{"skill.setup.started", "skill.setup.log",
                                                              "skill.setup.completed"}));
        EXPECT_EQ(f.events.last()["summary"], c.summary);
        // The last line of the text and the command's result are logged.
        EXPECT_EQ(skill->setup_log, (std::vector<std::string>{"All set", "[run_bash] hi\n"}));
        // The echo command creates nothing, so this folder must come from the run itself.
        EXPECT_TRUE(fs::is_directory(f.skill_dir() / "env"));
        // final_answer ends the run without asking the provider again.
        EXPECT_EQ(f.provider.request_count(), 1u);
    }
}

// A reply without tool calls ends the run as a success, with no final_answer needed.
TEST(SetupAgent, TextOnlyReplyCompletesWithItsText)
{
    SetupFixture f;
    f.provider.push(calls({content_payload("Nothing to install.")}));
    auto m = f.run();
    EXPECT_EQ(m.get("demo")->state.status, "installed");
    EXPECT_EQ(f.events.last()["summary"], "Nothing to install.");
}

TEST(SetupAgent, StallAndErrorEventFail)
{
    {
        SetupFixture f;
        // The stream begins, then neither finishes nor closes, so only the 400 ms reply limit can
        // end the run.
        f.provider.push(Reply::openai_sse({content_payload("Installing")}, /*done=*/false).hang());
        auto m = f.run({.reply_limit = 400ms});
        EXPECT_EQ(m.get("demo")->state.status, "error");
        EXPECT_EQ(m.get("demo")->state.error, "Setup agent timed out.");
        EXPECT_EQ(f.events.types().back(), "skill.setup.error");
    }
    {
        SetupFixture f;
        // Here the error is a payload inside a stream that has already delivered text, so the run
        // must notice it while reading.
        f.provider.push(calls({content_payload("Starting"), R"({"error": {"message": "overloaded"}})"}));
        auto m = f.run();
        EXPECT_EQ(m.get("demo")->state.status, "error");
        EXPECT_NE(m.get("demo")->state.error->find("overloaded"), std::string::npos);
        EXPECT_EQ(f.events.last()["skill"], "demo");
    }
    {
        SetupFixture f;
        // The provider refuses the request itself, before any stream begins.
        f.provider.push(Reply::json(401, R"({"error": {"message": "bad key"}})"));
        auto m = f.run();
        EXPECT_EQ(m.get("demo")->state.status, "error");
    }
}

TEST(SetupAgent, StopsAtTheStepLimit)
{
    SetupFixture f;
    // One reply more than the limit is queued, so the run stops because of the limit and not
    // because the provider has nothing left to say.
    for (unsigned i = 0; i < kSetupMaxSteps + 1; ++i)
        f.provider.push(calls({tool_call_payload(0, "read_file", R"({"path": "SKILL.md"})")}));
    auto m = f.run();
    EXPECT_EQ(f.provider.request_count(), kSetupMaxSteps);
    // The message spells the number out, so this text has to change together with kSetupMaxSteps.
    EXPECT_EQ(m.get("demo")->state.error, "Setup exceeded 25 steps without final_answer.");
    // Each step sent the conversation so far: the tool results are in it.
    auto last = *parse_json(f.provider.requests().back().body);
    // Two opening messages, then two for each finished step: the call and its result. The last
    // request goes out before its own step adds any, hence the minus one: with 25 steps, 2 + 2 *
    // 24 = 50.
    EXPECT_EQ(last["messages"].size(), 2u + 2u * (kSetupMaxSteps - 1));
}

TEST(SetupAgent, CommandPastItsLimitLeavesNoProcess)
{
    SetupFixture f;
    // Commands run in the skill's folder, so the relative name pid in the command below is this
    // file.
    const fs::path pidfile = f.skill_dir() / "pid";
    // $! is the pid of the background sleep and wait holds the shell until the limit of 1 s.
    // Ending only the shell would leave the sleep running.
    f.provider.push(calls({tool_call_payload(0, "run_bash", bash("(sleep 60 & echo $! > pid; wait)", 1))}));
    // A timeout is an ordinary tool result, not the end of the run, so the model is asked once
    // more.
    f.provider.push(calls({tool_call_payload(0, "final_answer", R"({"answer": "done"})")}));
    auto m = f.run();
    auto log = m.get("demo")->setup_log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "[run_bash] Command timed out after 1s: (sleep 60 & echo $! > pid; wait)");
    pid_t pid = std::stoi(read_text(pidfile));
    EXPECT_TRUE(process_gone(pid));
}

TEST(SetupAgent, TheProgramsOrderlyEndStopsItsCommands)
{
    SetupFixture f;
    const fs::path pidfile = f.skill_dir() / "pid";
    // A command far from its limit, waiting on a job it sent to the
    // background; then one asked for once the program is ending.
    f.provider.push(calls({tool_call_payload(0, "run_bash", bash("sleep 300 & echo $$ $! > pid; wait", 600))}));
    f.provider.push(calls({tool_call_payload(0, "run_bash", bash("echo late > late"))}));
    f.provider.push(calls({tool_call_payload(0, "final_answer", R"({"answer": "done"})")}));
    // Shared between the run, which starts its commands through it, and the thread below, which
    // ends them.
    auto trees = std::make_shared<platform::ChildTrees>();
    // Written by the ender thread and read here only after join(), which orders the accesses
    // without a lock.
    pid_t shell = 0, job = 0;
    bool outlived = false;
    // A second thread is needed because f.run() blocks this one until the setup is over.
    std::thread ender([&] {
        // Waits up to 1500 * 20 ms = 30 s. Both numbers must parse, since the shell creates the
        // file before echo fills it and an early look may find it empty.
        for (int i = 0; i < 1500 && std::sscanf(read_text(pidfile).c_str(), "%d %d", &shell, &job) != 2; ++i)
            std::this_thread::sleep_for(20ms);
        // Also when the command was not seen, so that the setup ends.
        trees->end_all(1500ms, 5s);
        // A command the registry did not reach would run on for minutes.
        if (shell > 0 && (!process_gone(shell) || !process_gone(job))) {
            // Remembered for the check after the join. Killing both processes lets f.run() return
            // now instead of after the 300 s sleep.
            outlived = true;
            ::kill(job, SIGKILL);
            ::kill(shell, SIGKILL);
        }
    });
    auto m = f.run({.trees = trees});
    // Comes before the first ASSERT, which may leave the test: destroying a thread that is still
    // joinable terminates the program.
    ender.join();
    ASSERT_GT(shell, 0) << "the command did not start";
    EXPECT_FALSE(outlived) << "the command outlived the orderly end";
    auto log = m.get("demo")->setup_log;
    ASSERT_GE(log.size(), 2u);
    // Entry 0 belongs to the interrupted command. Entry 1 shows that the registry refuses new
    // commands once end_all has been called.
    EXPECT_EQ(log[1], "[run_bash] Failed to run command: " + platform::shell_path() +
                          " was not started: the program is shutting down");
    // The missing file proves that the refused command never ran, whatever the log says.
    EXPECT_FALSE(fs::exists(f.skill_dir() / "late"));
}

TEST(SetupAgent, Tools)
{
    TempDir t;
    write_text(t.path() / "SKILL.md", "skill");
    std::filesystem::create_directories(t.path() / "env");
    // Calls a tool directly, without provider or manager. Failures come back as text too, because
    // the model is the one to read them.
    auto tool = [&](const std::string& name, const std::string& args) {
        return block_on(run_setup_tool(llm::ToolCallRef::make("c", name, args), t.path()));
    };
    // A leading slash means the skill's folder, not the root of the file system.
    EXPECT_EQ(tool("read_file", R"({"path": "/SKILL.md"})"), "skill");
    EXPECT_EQ(tool("read_file", R"({"path": "../other/SKILL.md"})"),
              "Path '../other/SKILL.md' escapes the skill directory.");
    EXPECT_EQ(tool("write_file", R"({"path": "env", "content": "x"})"),
              "Could not write 'env': it is a directory, not a file. Remove it or write to a file inside it.");
    EXPECT_EQ(tool("write_file", R"({"path": "   ", "content": "x"})"), "Setup write_file needs a non-empty `path`.");
    // The missing parent folder core is created on the way.
    EXPECT_EQ(tool("write_file", R"({"path": "core/new.py", "content": "abc"})"), "Wrote 3 bytes to core/new.py.");
    EXPECT_EQ(read_text(t.path() / "core" / "new.py"), "abc");
    // Error output is part of the result. The next two commands print nothing, and the result then
    // tells how they ended.
    EXPECT_EQ(tool("run_bash", R"({"command": "echo err >&2"})"), "err\n");
    EXPECT_EQ(tool("run_bash", R"({"command": "exit 1"})"), "Exit code 1.\n");
    EXPECT_EQ(tool("run_bash", R"({"command": "true"})"), "Command completed (no output).");
    EXPECT_EQ(tool("fly", "{}"), "Unknown setup tool: fly");

    // Whole numbers from 0 up are held within 1 to 600 seconds: 0 gives 1 and 5000 gives 600. A
    // fraction, a negative number, a string or null gives the default of 60, so -5 is not raised
    // to 1.
    const std::pair<Json, int> limits[] = {{0, 1}, {5000, 600}, {2.5, 60}, {-5, 60}, {"30", 60}, {Json(), 60}};
    for (const auto& [value, seconds] : limits)
        EXPECT_EQ(setup_command_limit(value).count(), seconds) << value.dump();
    EXPECT_EQ(setup_tool_defs().size(), 4u);
}

// A hand-made wheel of one module, so pip installs without a network.
void write_local_wheel(const fs::path& wheels)
{
    fs::create_directories(wheels);
    // A wheel is a zip archive of the module and a dist-info folder, whose name and version have
    // to agree with the file name.
    const std::string script =
        "import zipfile,sys\n"
        "w=zipfile.ZipFile(sys.argv[1]+'/demo_pkg-1.0-py3-none-any.whl','w')\n"
        "w.writestr('demo_pkg.py','VALUE = 42\\n')\n"
        "w.writestr('demo_pkg-1.0.dist-info/METADATA','Metadata-Version: 2.1\\nName: demo_pkg\\nVersion: 1.0\\n')\n"
        "w.writestr('demo_pkg-1.0.dist-info/WHEEL','Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: "
        "true\\nTag: py3-none-any\\n')\n"
        "w.writestr('demo_pkg-1.0.dist-info/RECORD','')\n"
        "w.close()\n";
    write_text(wheels / "make.py", script);
    // ASSERT_EQ works only in a function returning void, and a failure leaves this helper, not the
    // test that called it.
    ASSERT_EQ(std::system(("python3 " + (wheels / "make.py").string() + " " + wheels.string()).c_str()), 0);
}

TEST(SetupAgent, ProvisionsPythonAndNodeSkillsOffline)
{
    {
        SetupFixture f("---\nname: demo\nenv: python\n---\nUses demo_pkg.");
        write_local_wheel(f.skill_dir() / "wheels");
        // --no-index keeps pip off the network and --find-links names the local folder, relative
        // to the skill's. Creating a venv can be slow, hence 300 s.
        f.provider.push(calls({tool_call_payload(
            0, "run_bash",
            bash("python3 -m venv env/.venv && env/.venv/bin/pip install --quiet --no-index --find-links wheels "
                 "demo_pkg",
                 300))}));
        // The venv's own interpreter does the import, so the logged 42 shows that the package
        // landed there.
        f.provider.push(calls({tool_call_payload(0, "run_bash", bash("env/.venv/bin/python -c 'import demo_pkg; "
                                                                    "print(demo_pkg.VALUE)'"))}));
        f.provider.push(calls({tool_call_payload(0, "final_answer", R"({"answer": "venv with demo_pkg"})")}));
        auto m = f.run();
        EXPECT_EQ(m.get("demo")->state.status, "installed") << m.get("demo")->state.error.value_or("");
        EXPECT_TRUE(fs::exists(m.get("demo")->venv_python()));
        EXPECT_EQ(m.get("demo")->setup_log.back(), "[run_bash] 42\n");
    }
    {
        SetupFixture f("---\nname: demo\nenv: node\n---\nA node skill.");
        write_text(f.skill_dir() / "package.json", "{}");
        // The copy relies on env/ already existing, which the run sees to. An empty manifest has
        // no dependencies, so npm has nothing to fetch.
        f.provider.push(calls({tool_call_payload(
            0, "run_bash",
            bash("cp package.json env/ && npm --prefix env install --offline --no-audit --no-fund", 300))}));
        f.provider.push(calls({tool_call_payload(0, "final_answer", R"({"answer": "node env"})")}));
        auto m = f.run();
        EXPECT_EQ(m.get("demo")->state.status, "installed");
        EXPECT_TRUE(fs::exists(f.skill_dir() / "env" / "package-lock.json"));
    }
}

TEST(SetupAgent, InstallStartsOneSetupAtATime)
{
    SetupFixture f;
    // The delay keeps the first setup busy while the other callers arrive. One reply is enough, as
    // only one setup may run.
    f.provider.push(calls({content_payload("ok")}).delay_head(300ms));
    auto m = SkillManager::with_dir(f.dir.path());
    // Declared after the fixture and the manager, so it is destroyed before them, while the event
    // list still exists.
    LoopThread loop;
    auto endpoint = llm::resolve_endpoint(
        llm::LlmConfig{.provider = "openai", .model = "m", .api_key = "k", .base_url = f.provider.url("/v1")});
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // Returns once the setup is accepted; the run itself goes on on the loop's executor.
            if (install_skill(m, "demo", endpoint, f.events.sink(), loop.executor()))
                ++started;
        });
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(started.load(), 1);
    auto again = install_skill(m, "demo", endpoint, f.events.sink(), loop.executor());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Skill 'demo' is already being installed");
    EXPECT_EQ(install_skill(m, "ghost", endpoint, f.events.sink(), loop.executor()).error().message(),
              "Skill 'ghost' not found");
    // Waits up to 200 * 20 ms = 4 s for the background run to leave the installing state.
    for (int i = 0; i < 200 && m.get("demo")->state.status == "installing"; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m.get("demo")->state.status, "installed");
    // The refused calls never reached the provider.
    EXPECT_EQ(f.provider.request_count(), 1u);
}

}  // namespace
}  // namespace pelunox::skills
