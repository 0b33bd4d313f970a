// The real executable as a user starts it: the top-level argument parsing,
// the hand-off to a background manager and the cli role, on a
// pseudo-terminal (and in tmux for the full-screen chat), against scripted
// providers. The hand-off always looks for the manager on port 8090, so the
// whole test program runs in a network namespace of its own (the test
// machines run tests as root): the manager it starts there is private to
// it, and nothing goes beyond its loopback device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../chat/turn_harness_test.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace pelunox::cli::testing {
namespace {

namespace fs = std::filesystem;
using chat::testing::final_answer;
using chat::testing::ModelScript;
using chat::testing::step_reply;
using pelunox::test::content_payload;
using pelunox::test::Reply;
using pelunox::test::usage_payload;
using W = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::uint16_t kHandOffPort = 8090;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Moves this test program into a network namespace of its own with its
// loopback device up; false where that is not allowed.
bool private_network()
{
    static const bool done = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return false;
        return std::system("ip link set lo up") == 0;
    }();
    return done;
}

struct PtyRun {
    std::string terminal;  // what the terminal showed (standard error, and standard output unless redirected)
    int status = -1;
};

// A data directory with one scripted provider, and `pelunox cli ...` runs
// on a fresh pseudo-terminal of 100 x 30.
class Program {
public:
    Program()
    {
        fs::create_directories(work());
        fs::create_directories(dir_.path() / "no-catalogue");
        env_ = {{"PELUNOX_DATA_DIR", dir_.path().string()},
                {"PELUNOX_CWD", work().string()},
                {"PELUNOX_TAVRIN_SKILLS", (dir_.path() / "no-catalogue").string()},
                {"TERM", "xterm-256color"}};
    }
    ~Program()
    {
        // The manager the hand-off started is stopped, also after a failure.
        run_program(PELUNOX_BIN, {"stop", "--port", std::to_string(kHandOffPort)}, env_);
        if (auto lock = parse_json(slurp(dir_.path() / "manager.lock")); lock && lock->contains("pid"))
            ::kill(static_cast<pid_t>((*lock)["pid"].get<int>()), SIGKILL);
    }

    fs::path work() const { return dir_.path() / "work"; }
    const fs::path& dir() const { return dir_.path(); }
    const std::map<std::string, std::string>& env() const { return env_; }

    void provider(const std::string& base_url)
    {
        Json file = Json::object();
        file["p1"] = Json{{"id", "p1"}, {"name", "local"}, {"base_url", base_url}, {"api_key", "sk-test-key-0123456789"},
                          {"models", Json::array({Json{{"id", "test-model"}, {"name", "t"}, {"enabled", true}}})}};
        fs::create_directories(dir_.path() / "config");
        std::ofstream(dir_.path() / "config" / "providers.json") << file.dump(2);
    }

    // Runs build/pelunox with `args` on a pseudo-terminal; standard output
    // goes to `out_file` when one is given (a shell's "> out.txt").
    PtyRun run(const W& args, const std::optional<fs::path>& out_file = std::nullopt) const
    {
        PtyRun ran;
        int master = -1, slave = -1;
        winsize size{30, 100, 0, 0};
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return ran;
        int out_fd = out_file ? ::open(out_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : slave;

        std::vector<std::string> argv_text{PELUNOX_BIN};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (auto eq = kv.find('='); eq != std::string::npos)
                merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env_)
            merged[k] = v;
        std::vector<std::string> env_text;
        for (const auto& [k, v] : merged)
            env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(out_fd, 1);
            ::dup2(slave, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(slave);
        if (out_file)
            ::close(out_fd);
        // Reads the terminal until the program has ended and the terminal
        // is closed; a program still running after a minute is killed.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        bool exited = false;
        while (true) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    ran.terminal.append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (exited)
                    break;  // closed (EIO once every holder of the terminal is gone)
            }
            int status = 0;
            if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (exited && !(p.revents & POLLIN))
                break;
            if (!exited && std::chrono::steady_clock::now() > limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                ADD_FAILURE() << "still running after a minute: " << ran.terminal;
                break;
            }
        }
        ::close(master);
        return ran;
    }

private:
    test::TempDir dir_;
    std::map<std::string, std::string> env_;
};

// One streamed answer of the scripted provider.
Reply program_answer_reply(const std::vector<std::string>& pieces)
{
    std::vector<std::string> payloads;
    for (const auto& p : pieces)
        payloads.push_back(content_payload(p));
    payloads.push_back(usage_payload(12, 34));
    return Reply::openai_sse(payloads);
}

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

class CliProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!private_network())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
    }
};

TEST_F(CliProgram, AnswerToAFileWithTheHandOffOnTheTerminal)
{
    Program program;
    pelunox::test::ScriptedServer server;
    program.provider(server.url("/v1"));
    ASSERT_FALSE(pelunox::app::is_manager_up_on("127.0.0.1", kHandOffPort)) << "no manager before the first run";

    // `pelunox cli "..." > out.txt` with no manager running: the manager is
    // started in the background and says so on the terminal; the file holds
    // the answer alone.
    server.push(program_answer_reply({"Hello ", "there."}));
    const fs::path out = program.dir() / "out.txt";
    auto first = program.run({"cli", "say hello"}, out);
    ASSERT_EQ(first.status, 0) << first.terminal;
    EXPECT_EQ(slurp(out), "Hello there.\n");
    EXPECT_NE(first.terminal.find("PeluNox manager running in the background on :8090."), std::string::npos)
        << first.terminal;
    EXPECT_TRUE(pelunox::app::is_manager_up_on("127.0.0.1", kHandOffPort));

    // An address before the prompt reaches the model with it.
    server.push(program_answer_reply({"A page."}));
    auto address = program.run({"cli", "https://example.org/page?x=1", "summarize", "this"}, out);
    ASSERT_EQ(address.status, 0) << address.terminal;
    EXPECT_EQ(slurp(out), "A page.\n");
    auto body = Json::parse(server.requests().back().body);
    EXPECT_EQ(body["messages"][1]["content"], "https://example.org/page?x=1 summarize this");

    // The cli's own manual, not the general help that points back to it.
    auto help = program.run({"cli", "--help"}, out);
    EXPECT_EQ(help.status, 0) << help.terminal;
    EXPECT_EQ(slurp(out), slurp(fs::path(CLI_GOLDEN_DIR) / "help.txt"));
    EXPECT_EQ(help.terminal, "") << "nothing but the manual";
}

TEST_F(CliProgram, AnAgentRunShowsEachToolCallOnce)
{
    Program program;
    ModelScript model;
    program.provider(model.server.url("/v1"));
    std::ofstream(program.work() / "notes.txt") << "remember the milk\n";
    // An MCP server over stdio, whose connection line is a status line.
    fs::create_directories(program.dir() / "config" / "ai" / "mcp");
    std::ofstream(program.dir() / "config" / "ai" / "mcp" / "Memory.toml")
        << "type = \"stdio\"\ncommand = \"node\"\nargs = [\"" << MCP_PEERS_DIR
        << "/node_modules/.bin/mcp-server-memory\"]\n";
    model.step(step_reply("", {{"read_file", Json{{"path", "notes.txt"}}}}));
    model.step(final_answer("Milk."));
    const fs::path out = program.dir() / "out.txt";
    auto r = program.run({"cli", "--mode", "debug", "what", "is", "in", "notes.txt"}, out);
    ASSERT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(count(r.terminal, "read_file"), 1u) << r.terminal;
    EXPECT_NE(slurp(out).find("Milk."), std::string::npos) << slurp(out);
    EXPECT_EQ(slurp(out).find("mcp: "), std::string::npos) << slurp(out);
    EXPECT_NE(r.terminal.find("mcp: server 'Memory' connected"), std::string::npos) << r.terminal;
}

// The full-screen chat of `pelunox cli` in a tmux pane.
class ProgramPane {
public:
    ProgramPane(const Program& program, int cols, int rows)
        : program_(program),
          socket_("cli-program-" + std::to_string(::getpid()))
    {
        tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "sh"});
        tmux({"set-option", "-g", "status", "off"});
    }
    ~ProgramPane() { tmux({"kill-server"}); }

    Ran tmux(const W& args) const
    {
        W all{"-L", socket_};
        all.insert(all.end(), args.begin(), args.end());
        return run_program("/usr/bin/tmux", all);
    }
    void start(const std::string& args) const
    {
        std::string line = "clear; ";
        for (const auto& [k, v] : program_.env())
            line += k + "='" + v + "' ";
        line += std::string(PELUNOX_BIN) + " " + args;
        tmux({"send-keys", "-t", "0", line, "Enter"});
    }
    void text(const std::string& t) const { tmux({"send-keys", "-t", "0", "-l", t}); }
    void keys(const W& k) const
    {
        W args{"send-keys", "-t", "0"};
        args.insert(args.end(), k.begin(), k.end());
        tmux(args);
    }
    std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 20s) const
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (screen().find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }

private:
    const Program& program_;
    std::string socket_;
};

TEST_F(CliProgram, TheFullScreenChatOfANewcomer)
{
    Program program;  // no provider at all
    ProgramPane pane(program, 70, 30);
    pane.start("cli");
    ASSERT_TRUE(pane.wait_for("Ask anything")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("No provider configured")) << pane.screen();

    // /debug says what it does in the command list.
    pane.text("/deb");
    // (the line is drawn from its start: the name shows before what it does)
    ASSERT_TRUE(pane.wait_for("/debug")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("Switch to debug mode")) << pane.screen();
    EXPECT_EQ(pane.screen().find("View debug info"), std::string::npos) << pane.screen();
    pane.keys({"BSpace", "BSpace", "BSpace", "BSpace"});
    ASSERT_TRUE(pane.wait_for("Ask anything")) << pane.screen();

    // /help wraps at the pane's width: its last command and key are shown.
    pane.text("/help");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("type a request")) << pane.screen();
    ASSERT_TRUE(pane.wait_for("/exit quits")) << pane.screen();
    EXPECT_NE(pane.screen().find("/undo"), std::string::npos) << pane.screen();

    // A message sent without a provider gets the way to add one, not an
    // error from an address the user never chose.
    pane.text("hello");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("hello")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("/connect to add one")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Could not"), std::string::npos) << pane.screen();
    pane.text("/exit");
    pane.keys({"Enter"});
}

}  // namespace
}  // namespace pelunox::cli::testing
