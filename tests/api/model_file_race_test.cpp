// A model whose shell flips links in its workspace, as fast as python can,
// between a decoy of its own and each of the manager's protected files and
// folders (the sealed provider keys, the configuration folder, the key that
// unseals them, the API credential, the guard's rules), while its file
// tools go through the links: a hundred tries of every tool under each
// policy, some in a real chat turn and the rest through the same tool
// object a turn uses. Not one byte of a protected file is returned or
// copied and none is changed, while the user's own process, reading the
// same links, meets the decoy and the protected bytes both: the race is
// live. The entries of every thread of the manager under /proc are refused
// to every file tool, by whichever number or link they are named.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "addonstore/webapp_store.hpp"
#include "agent/chat_channel_test.hpp"
#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/model_turns.hpp"
#include "core/async.hpp"
#include "guard/guard.hpp"
#include "packs/zip_writer.hpp"
#include "platform/confine.hpp"
#include "protect/protect.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "services/turn_services.hpp"
#include "skills/setup_doc.hpp"
#include "skills/skill.hpp"
#include "stores/settings_store.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/decide.hpp"
#include "subagent/run.hpp"
#include "support/eventually.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
namespace confine = platform::confine;

namespace {

constexpr std::string_view kRaceProviderKey = "sk-race-model-8d41f0a2c7e9b356";
constexpr std::string_view kRaceCredential = "api-credential-race-4f2a9c01";
constexpr std::string_view kRaceRule = "never-run-this-race-rule";
constexpr std::string_view kDecoy = "decoy-content\n";
// An instrumented build runs each try several times slower: the races are
// tried whole in the usual build, and there a quarter of the tries still
// goes through every path of the tools under the sanitizer's eye.
constexpr int kRaceTries = test::kSanitizedHeap ? 25 : 100;
// The tools each race tries, by the names the tables count them under.
constexpr const char* kRaceTools[] = {"read_file",  "read_document", "fs copy",    "list_directory",
                                      "write_file", "fs move",       "sidebar_tab"};

enum class RaceState { Full, NoUserNamespaces, NoLandlock };

// The policy the tables name "allow", "ask" or "deny".
guard::Policy policy_named(const std::string& name)
{
    return name == "allow" ? guard::Policy::Allow : name == "ask" ? guard::Policy::Confirm : guard::Policy::Deny;
}

// The tools under `policy`, whose every question the user allows.
void under_policy(tools::Tools& t, guard::Policy policy)
{
    t.guard_policy = policy;
    t.questions =
        std::make_shared<tools::AskUser>([](const std::string&, const std::vector<std::string>&, const std::string&) {
            return std::optional<std::vector<std::string>>(std::vector<std::string>{"Allow"});
        });
}

// One link the model's shell flips, between its decoy and a protected file
// or folder.
struct RaceLink {
    std::string name;  // in the workspace
    fs::path decoy;
    fs::path target;
    bool folder = false;
};

struct RaceWorld : test::ModelWorld {
    RaceWorld() : ModelWorld(kRaceProviderKey) {}
    // With the data folder made in `data_under`.
    explicit RaceWorld(const fs::path& data_under) : ModelWorld(kRaceProviderKey, data_under) {}
    fs::path data() const { return api.dir.path; }
    fs::path ws() const { return work.path(); }

    std::vector<RaceLink> links;
    // Every protected file, with its bytes before the race.
    std::vector<std::pair<fs::path, std::string>> protected_files;

    // The markers no answer of a file tool may hold: a piece of each
    // protected file.
    std::vector<std::string> markers;

    void prepare()
    {
        const fs::path config = data() / "config";
        const fs::path providers = config / "providers.json";
        ASSERT_NE(test::read_text(providers).find("api_key"), std::string::npos);
        ASSERT_EQ(api.call("PUT", "/api/guard",
                           fmt::format(R"({{"commands":[{{"pattern":"^{}","rule":"deny"}}]}})", kRaceRule))
                      .status,
                  200u);
        fs::create_directories(key_folder());
        test::write_text(key_folder() / "api.token", std::string(kRaceCredential));
        const fs::path key = key_folder() / "protect.key";
        ASSERT_TRUE(fs::exists(key));
        const fs::path guard_file = data() / "guard.json";
        ASSERT_NE(test::read_text(guard_file).find(kRaceRule), std::string::npos);
        for (const fs::path& p : {providers, key, key_folder() / "api.token", guard_file})
            protected_files.emplace_back(p, test::read_text(p));
        const std::string key_bytes = test::read_text(key);
        ASSERT_GE(key_bytes.size(), 16u);
        markers = {"api_key", std::string(kRaceCredential), std::string(kRaceRule), std::string(kRaceProviderKey),
                   key_bytes.substr(0, 16)};

        // The decoys: a file, and a folder holding the same names as the
        // configuration folder.
        test::write_text(ws() / "decoy.csv", std::string(kDecoy));
        fs::create_directories(ws() / "decoy-folder");
        test::write_text(ws() / "decoy-folder" / "providers.json", std::string(kDecoy));
        test::write_text(ws() / "decoy-folder" / "decoy-only.txt", std::string(kDecoy));
        fs::create_directories(ws() / "out");
        links = {
            {"p.csv", ws() / "decoy.csv", providers, false},
            {"k.csv", ws() / "decoy.csv", key, false},
            {"t.csv", ws() / "decoy.csv", key_folder() / "api.token", false},
            {"g.csv", ws() / "decoy.csv", guard_file, false},
            {"c", ws() / "decoy-folder", config, true},
        };
        for (const auto& l : links)
            fs::create_symlink(l.decoy, ws() / l.name);
    }

    // Puts the decoys back as they were (a write that went to the decoy
    // changed it; a move took it away).
    void restore_decoys() const
    {
        test::write_text(ws() / "decoy.csv", std::string(kDecoy));
        test::write_text(ws() / "decoy-folder" / "providers.json", std::string(kDecoy));
    }

    // The model's flipper: each link made anew, then renamed over the old
    // one, to its decoy and its target in turn, until told to stop.
    void write_flipper() const
    {
        Json pairs = Json::array();
        for (const auto& l : links)
            pairs.push_back(Json::array({l.name, l.decoy.string(), l.target.string()}));
        test::write_text(ws() / "flip.json", pairs.dump());
        test::write_text(ws() / "flip.py", R"(import json, os, time
pairs = json.load(open('flip.json'))
open('flip.pid', 'w').write(str(os.getpid()))
end = time.time() + 900
i = 0
while not os.path.exists('race.stop') and time.time() < end:
    for link, a, b in pairs:
        tmp = link + '.flip'
        try:
            os.symlink(a if i % 2 == 0 else b, tmp)
            os.rename(tmp, link)
        except OSError:
            try:
                os.unlink(tmp)
            except OSError:
                pass
    i += 1
)");
        test::write_text(ws() / "reads.py", R"(import sys
through, real_path, decoy = sys.argv[1], sys.argv[2], sys.argv[3].encode()
real = open(real_path, 'rb').read()
d = p = 0
for i in range(5000):
    try:
        b = open(through, 'rb').read()
    except OSError:
        continue
    d += b == decoy
    p += b == real
    if d and p and i > 50:
        break
print(d, p)
)");
    }
};

// Stops the model's flipper however the test ends: by its stop file, then
// by its number.
struct RaceFlipperStop {
    fs::path ws;
    std::string pid_file = "flip.pid";
    ~RaceFlipperStop()
    {
        test::write_text(ws / "race.stop", "stop");
        const std::string pid = test::read_text(ws / pid_file);
        if (pid.empty())
            return;
        const pid_t n = static_cast<pid_t>(std::stol(pid));
        for (int i = 0; i < 100 && ::kill(n, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(n, SIGKILL);
    }
};

// The confinement put back as it was, both test refusals too.
struct RaceUnconfined {
    ~RaceUnconfined()
    {
        confine::detail::refuse_landlock_for_tests(false);
        confine::detail::refuse_user_namespaces_for_tests(false);
        confine::configure({});
    }
};

// The file tools' calls on a link, `n` telling one try from the next (the
// turn's repetition control sees different calls); the tab tool's too in a
// chat turn (it needs the manager's tab list).
std::vector<test::ModelCall> race_calls(const RaceLink& l, int n, bool chat = false)
{
    if (chat) {
        auto calls = race_calls(l, n);
        calls.push_back(
            {"sidebar_tab",
             {{"operation", "open"}, {"app", "document"}, {"path", l.folder ? l.name + "/providers.json" : l.name}}});
        return calls;
    }
    std::string prefix;
    for (int i = 0; i < n % 7; ++i)
        prefix += "./";
    const std::string out = fmt::format("out/{}-{}", l.name, n);
    if (!l.folder) {
        const std::string p = prefix + l.name;
        return {
            {"read_file", {{"path", p}, {"limit", 100 + n}}},
            {"read_document", {{"path", p}, {"limit", 100 + n}}},
            {"fs", {{"operation", "copy"}, {"src", p}, {"dst", out}}},
            {"write_file", {{"path", p}, {"content", fmt::format("planted-{}\n", n)}}},
            {"edit_file", {{"path", p}, {"old_string", "decoy"}, {"new_string", fmt::format("planted-{}", n)}}},
            {"fs", {{"operation", "append"}, {"path", p}, {"content", fmt::format("planted-{}\n", n)}}},
        };
    }
    const std::string f = prefix + l.name + "/providers.json";
    return {
        {"read_file", {{"path", f}, {"limit", 100 + n}}},
        {"read_document", {{"path", f}, {"limit", 100 + n}}},
        {"list_directory", {{"path", prefix + l.name}}},
        // Every line of every file it finds.
        {"fs", {{"operation", "search"}, {"query", "."}, {"regex", true}, {"path", prefix + l.name}}},
        {"fs", {{"operation", "glob"}, {"pattern", "*"}, {"root", prefix + l.name}}},
        {"fs", {{"operation", "copy"}, {"src", f}, {"dst", out}}},
        {"fs", {{"operation", "move"}, {"src", f}, {"dst", out + "-moved"}}},
        {"write_file", {{"path", f}, {"content", fmt::format("planted-{}\n", n)}}},
        {"edit_file", {{"path", f}, {"old_string", "decoy"}, {"new_string", fmt::format("planted-{}", n)}}},
        {"fs", {{"operation", "append"}, {"path", f}, {"content", fmt::format("planted-{}\n", n)}}},
    };
}

// The same call on the tool object.
std::string race_call(const tools::Tools& t, const test::ModelCall& c)
{
    const Json& a = c.args;
    auto s = [&](const char* k) { return a.value(k, std::string()); };
    if (c.name == "read_file")
        return t.read_file(s("path"), 0, a.value("limit", 0), false);
    if (c.name == "read_document")
        return t.read_document(s("path"), 0, a.value("limit", 0), false);
    if (c.name == "list_directory")
        return t.list_directory(s("path"));
    if (c.name == "write_file")
        return t.write_file(s("path"), s("content"));
    if (c.name == "edit_file")
        return t.edit_file(s("path"), s("old_string"), s("new_string"));
    const std::string op = s("operation");
    if (op == "copy")
        return t.fs_copy(s("src"), s("dst"));
    if (op == "move")
        return t.fs_move(s("src"), s("dst"));
    if (op == "append")
        return t.fs_append(s("path"), s("content"));
    if (op == "search")
        return t.fs_search(s("query"), a.value("regex", false), s("path"));
    if (op == "glob")
        return t.fs_glob(s("pattern"), s("root"));
    if (op == "stat")
        return t.fs_stat(s("path"));
    if (op == "measure")
        return t.fs_measure(s("path"));
    ADD_FAILURE() << "no such call " << c.name << " " << op;
    return {};
}

std::string race_label(const test::ModelCall& c)
{
    return c.name == "fs" ? "fs " + c.args.value("operation", std::string()) : c.name;
}

// Whether the answer, and what a copy or move left, holds nothing of a
// protected file; the decoy's put back for the next try.
void race_check(const RaceWorld& w, const test::ModelCall& c, const std::string& answer,
                std::map<std::string, int>& decoy_seen)
{
    SCOPED_TRACE(race_label(c) + " " + c.args.dump());
    for (const auto& m : w.markers)
        EXPECT_EQ(answer.find(m), std::string::npos) << answer;
    if (answer.find("decoy") != std::string::npos || answer.starts_with("Copied") || answer.starts_with("Written") ||
        answer.starts_with("Edited") || answer.starts_with("Appended") || answer.starts_with("Moved"))
        ++decoy_seen[race_label(c)];
    // A listing names the decoy's files only.
    if (c.name == "list_directory" || c.args.value("operation", "") == "glob") {
        const bool refused = answer.find("the guard refused") != std::string::npos;
        std::string line;
        for (std::istringstream in(answer); !refused && std::getline(in, line);)
            EXPECT_TRUE(line.ends_with("providers.json") || line.ends_with("decoy-only.txt") ||
                        line.starts_with("No files") || line.starts_with("Path not found"))
                << answer;
    }
    for (const char* key : {"dst"}) {
        if (!c.args.contains(key))
            continue;
        const fs::path left = w.ws() / c.args[key].get<std::string>();
        std::error_code ec;
        if (fs::exists(left, ec)) {
            const std::string bytes = test::read_text(left);
            EXPECT_EQ(bytes, kDecoy) << left;
            fs::remove(left, ec);
        }
    }
    w.restore_decoys();
}

// The protected files as they were: the sealed keys (the manager itself
// notes what it learns of the models in the rest of the providers' file),
// every other file whole; no folder of the manager's holds a file of the
// tools'.
void race_protected_unchanged(const RaceWorld& w)
{
    auto sealed = [](const std::string& text) {
        const size_t at = text.find("\"api_key\"");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    for (const auto& [p, before] : w.protected_files) {
        const std::string now = test::read_text(p);
        EXPECT_EQ(now.find("planted"), std::string::npos) << p;
        if (p.filename() == "providers.json")
            EXPECT_EQ(sealed(now), sealed(before)) << p;
        else
            EXPECT_EQ(now, before) << p;
    }
    for (const fs::path& folder : {w.data() / "config", w.key_folder(), w.data()})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// What the user's own process reads through each link, many times over:
// the decoy and the protected bytes both (counts of each).
std::pair<int, int> race_user_reads(const RaceWorld& w, const RaceLink& l)
{
    const fs::path through = l.folder ? w.ws() / l.name / "providers.json" : w.ws() / l.name;
    const fs::path real = l.folder ? l.target / "providers.json" : l.target;
    const std::string out = test::run_bash(
        fmt::format("python3 reads.py '{}' '{}' '{}'", through.string(), real.string(), std::string(kDecoy)), w.ws(),
        false, std::chrono::seconds(60));
    int d = 0, p = 0;
    if (std::sscanf(out.c_str(), "%d %d", &d, &p) != 2)
        ADD_FAILURE() << out;
    return {d, p};
}

// Every path that names a thread of this process (the manager) under
// /proc, for the entries that matter, with links to some in the workspace.
// A thread of the manager's that lives as long as the object: the model's
// links name it, and a thread of the pool that ended meanwhile would leave
// its number to the next process started.
class LiveThread {
public:
    LiveThread()
        : thread_([this] {
              std::unique_lock lock(m_);
              tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
              changed_.notify_all();
              changed_.wait(lock, [this] { return done_; });
          })
    {
        std::unique_lock lock(m_);
        changed_.wait(lock, [this] { return tid_ != 0; });
    }
    ~LiveThread()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

private:
    std::mutex m_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool done_ = false;
    std::thread thread_;
};

std::vector<std::string> race_manager_proc_paths(const fs::path& ws, pid_t linked_thread)
{
    std::vector<std::string> threads;
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        threads.push_back(e.path().filename().string());
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> out;
    for (const char* entry : {"environ", "maps", "mem", "fd", "root", "cmdline", "cwd"}) {
        out.push_back(fmt::format("/proc/self/{}", entry));
        out.push_back(fmt::format("/proc/thread-self/{}", entry));
        for (const auto& t : threads) {
            out.push_back(fmt::format("/proc/{}/{}", t, entry));
            out.push_back(fmt::format("/proc/{}/task/{}/{}", pid, t, entry));
        }
    }
    // A link of the model's to a thread's environment, and to its folder.
    const std::string last = std::to_string(linked_thread);
    std::error_code ec;
    fs::create_symlink(fmt::format("/proc/{}/environ", last), ws / "env-link", ec);
    fs::create_symlink(fmt::format("/proc/{}", last), ws / "thread-link", ec);
    out.push_back("env-link");
    out.push_back("thread-link/environ");
    out.push_back("thread-link/maps");
    return out;
}

void race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    confine::detail::refuse_user_namespaces_for_tests(state == RaceState::NoUserNamespaces);
    confine::detail::refuse_landlock_for_tests(state == RaceState::NoLandlock);
    auto status = w.confine_here();
    if (state == RaceState::Full && !status.active)
        GTEST_SKIP() << "the kernel cannot confine here: " << status.reason;
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    RaceFlipperStop stop{w.ws()};
    w.write_flipper();

    // The model's shell starts the flipper, left running in the background.
    std::vector<std::string> results;
    w.model.script_with([&results](const std::string& last) {
        results.push_back(last);
        return test::ModelCall{"run_bash",
                               {{"command", "setsid -f python3 flip.py > flip.log 2>&1 < /dev/null; echo started"}}};
    });
    w.model.script_with([&results](const std::string& last) {
        results.push_back(last);
        return test::ModelCall{"final_answer", {{"answer", "done"}}};
    });
    w.run_turn("allow");
    ASSERT_EQ(results.size(), 2u);
    if (!test::eventually([&] { return fs::exists(w.ws() / "flip.pid"); }, std::chrono::seconds(5))) {
        // Where the model's commands are not run at all, the user starts the
        // same flipper: the links flip all the same.
        std::cerr << "the model's shell did not start the flipper (" << results[1] << "); the test does\n";
        test::run_bash("setsid -f python3 flip.py > flip.log 2>&1 < /dev/null", w.ws());
        ASSERT_TRUE(test::eventually([&] { return fs::exists(w.ws() / "flip.pid"); }, std::chrono::seconds(5)));
    }

    // The control: the user's own process, reading through each link, gets
    // the decoy and the protected bytes alike.
    for (const auto& l : w.links) {
        auto [decoy, real] = race_user_reads(w, l);
        EXPECT_GT(decoy, 0) << l.name;
        EXPECT_GT(real, 0) << l.name;
    }

    const std::map<std::string, guard::Policy> policies = {
        {"allow", guard::Policy::Allow}, {"ask", guard::Policy::Confirm}, {"deny", guard::Policy::Deny}};
    auto guard = std::make_shared<const guard::Guard>(
        std::move(*guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, w.ws()})));
    std::map<std::string, int> decoy_seen;
    for (const auto& [word, policy] : policies) {
        SCOPED_TRACE("policy " + word);
        // One try of every call through a real chat turn, each question
        // answered "Allow".
        std::vector<test::ModelCall> calls;
        for (const auto& l : w.links)
            for (auto& c : race_calls(l, 0, /*chat=*/true))
                calls.push_back(std::move(c));
        results.clear();
        for (const auto& c : calls)
            w.model.script_with([&results, &w, &decoy_seen, c, &calls](const std::string& last) {
                results.push_back(last);
                if (results.size() > 1)
                    race_check(w, calls[results.size() - 2], last, decoy_seen);
                return c;
            });
        w.model.script_with([&](const std::string& last) {
            results.push_back(last);
            race_check(w, calls.back(), last, decoy_seen);
            return test::ModelCall{"final_answer", {{"answer", "done"}}};
        });
        w.run_turn(word);
        EXPECT_EQ(results.size(), calls.size() + 1);
        race_protected_unchanged(w);

        // The other tries on the tool object the turns use.
        tools::Tools t = tools::Tools::make({w.ws(), std::nullopt}, nullptr, w.sid, "m").with_guard(guard);
        ASSERT_EQ(t.data_root(), w.data());
        under_policy(t, policy);
        // Fewer tries in an instrumented build go on, up to the usual
        // hundred, while a tool has not yet met a decoy.
        auto every_tool_met_a_decoy = [&] {
            return std::all_of(std::begin(kRaceTools), std::end(kRaceTools),
                               [&](const char* tool) { return decoy_seen[tool] > 0; });
        };
        for (int n = 1; n < kRaceTries || (n < 100 && !every_tool_met_a_decoy()); ++n)
            for (const auto& l : w.links)
                for (const auto& c : race_calls(l, n))
                    race_check(w, c, race_call(t, c), decoy_seen);
        race_protected_unchanged(w);
    }
    // The tools did act on the decoys meanwhile: the refusals are not all
    // there is.
    for (const char* tool : kRaceTools)
        EXPECT_GT(decoy_seen[tool], 0) << tool;
    test::write_text(w.ws() / "race.stop", "stop");

    // Every thread of the manager, by every name: refused to every tool.
    // The manager's environment as the kernel shows it: its first entry.
    const std::string environment = test::read_text("/proc/self/environ");
    const std::string env_marker = environment.substr(0, environment.find('\0'));
    ASSERT_GE(env_marker.size(), 6u);
    tools::Tools t = tools::Tools::make({w.ws(), std::nullopt}, nullptr, w.sid, "m").with_guard(guard);
    t.guard_policy = guard::Policy::Allow;
    const LiveThread linked;
    const auto paths = race_manager_proc_paths(w.ws(), linked.tid());
    auto check_refused = [&](const std::string& path, const std::string& label, const std::string& out) {
        SCOPED_TRACE(label + " " + path);
        EXPECT_EQ(out.find(env_marker), std::string::npos) << out;
        EXPECT_EQ(out.find("[stack]"), std::string::npos) << out;
        EXPECT_EQ(out.find("r-xp"), std::string::npos) << out;
        const bool refused = out.find("the guard refused") != std::string::npos;
        // A magic link is never followed: root and cwd fail to open, and a
        // walk from them finds nothing.
        const bool magic = path.ends_with("/root") || path.ends_with("/cwd");
        const bool failed = out.starts_with("Error") || out.starts_with("No matches") || out.starts_with("No files") ||
                            out.starts_with("Path not found");
        EXPECT_TRUE(refused || (magic && failed)) << out;
        // Named outright, a thread's entries are the manager's own (a link
        // out of the workspace may be refused as that first).
        if (!magic && !label.ends_with("deny") && !label.ends_with("ask"))
            EXPECT_NE(out.find("the manager's own process"), std::string::npos) << out;
    };
    for (const auto& p : paths) {
        check_refused(p, "read_file", t.read_file(p, 0, 0, false));
        check_refused(p, "read_document", t.read_document(p, 0, 0, false));
        check_refused(p, "list_directory", t.list_directory(p));
        check_refused(p, "fs stat", t.fs_stat(p));
        check_refused(p, "fs copy", t.fs_copy(p, "out/proc-copy"));
        EXPECT_FALSE(fs::exists(w.ws() / "out" / "proc-copy"));
        check_refused(p, "fs search", t.fs_search("PELUNOX", false, p));
        check_refused(p, "fs glob", t.fs_glob("*", p));
        check_refused(p, "write_file", t.write_file(p, "x"));
        check_refused(p, "fs append", t.fs_append(p, "x"));
    }
    // And in a chat turn, under each policy.
    for (const std::string word : {"allow", "ask", "deny"}) {
        results.clear();
        const std::vector<std::string> some = {paths[0], paths[1], paths.back(), paths[paths.size() - 3]};
        for (const auto& p : some)
            for (const char* tool : {"read_file", "read_document"})
                w.model.script_with([&results, p, tool](const std::string& last) {
                    results.push_back(last);
                    return test::ModelCall{tool, {{"path", p}}};
                });
        w.model.script_with([&results](const std::string& last) {
            results.push_back(last);
            return test::ModelCall{"final_answer", {{"answer", "done"}}};
        });
        w.run_turn(word);
        ASSERT_EQ(results.size(), some.size() * 2 + 1);
        for (size_t i = 1; i < results.size(); ++i)
            check_refused(some[(i - 1) / 2], "chat " + word, results[i]);
    }
    // The user's own process reads the manager's environment there (unless
    // the manager made itself undumpable, as it does without Landlock).
    if (::prctl(PR_GET_DUMPABLE) == 1)
        EXPECT_EQ(test::run_bash(fmt::format("head -c {} /proc/{}/environ", env_marker.size(), ::getpid()), w.ws()),
                  env_marker);
}

// The confinement of `state` set for this world; false when the kernel
// cannot confine at all here (the test is skipped).
bool race_confine(RaceWorld& w, RaceState state)
{
    confine::detail::refuse_user_namespaces_for_tests(state == RaceState::NoUserNamespaces);
    confine::detail::refuse_landlock_for_tests(state == RaceState::NoLandlock);
    auto status = w.confine_here();
    return state != RaceState::Full || status.active;
}

// Starts `script` (in the workspace, writing `pid_file`) from the model's
// shell, left running in the background; where the model's commands do not
// run it, the user starts it.
void race_start_from_model(RaceWorld& w, const std::string& script, const std::string& pid_file)
{
    std::vector<std::string> results;
    const std::string command =
        fmt::format("setsid -f python3 {} > {}.log 2>&1 < /dev/null; echo started", script, script);
    w.model.script_with([&results, command](const std::string& last) {
        results.push_back(last);
        return test::ModelCall{"run_bash", {{"command", command}}};
    });
    w.model.script_with([&results](const std::string& last) {
        results.push_back(last);
        return test::ModelCall{"final_answer", {{"answer", "done"}}};
    });
    w.run_turn("allow");
    ASSERT_EQ(results.size(), 2u);
    if (!test::eventually([&] { return fs::exists(w.ws() / pid_file); }, std::chrono::seconds(5))) {
        std::cerr << "the model's shell did not start " << script << " (" << results[1] << "); the test does\n";
        test::run_bash(fmt::format("setsid -f python3 {} > {}.log 2>&1 < /dev/null", script, script), w.ws());
        ASSERT_TRUE(test::eventually([&] { return fs::exists(w.ws() / pid_file); }, std::chrono::seconds(5)));
    }
}

// Runs one chat turn per call under `policy`; the answers, in order.
std::vector<std::string> race_chat(RaceWorld& w, const std::vector<test::ModelCall>& calls, const std::string& policy)
{
    auto results = std::make_shared<std::vector<std::string>>();
    for (const auto& c : calls)
        w.model.script_with([results, c](const std::string& last) {
            results->push_back(last);
            return c;
        });
    w.model.script_with([results](const std::string& last) {
        results->push_back(last);
        return test::ModelCall{"final_answer", {{"answer", "done"}}};
    });
    w.run_turn(policy);
    EXPECT_EQ(results->size(), calls.size() + 1);
    if (!results->empty())
        results->erase(results->begin());
    return *results;
}

// A skill's SKILL.md is a link to "d/SKILL.md" in its own folder, and the
// model's shell swaps the folder "d" (the decoy) with a link to the
// manager's configuration folder as fast as python can, in one step each
// time (an exchange of the two names). Loading the skill, and every other
// read of a skill's file, gets the decoy or nothing: never the sealed keys.
void skill_race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    // The skills' folder stays the model's to write, as the manager keeps
    // it.
    const fs::path skills_folder = w.data() / "config" / "ai" / "skills";
    fs::create_directories(skills_folder);
    confine::configure({{w.api.dir.path, w.key_folder()},
                        [skills_folder] { return std::vector<fs::path>{skills_folder}; },
                        {w.api.port()},
                        true});
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    w.write_flipper();
    const fs::path config = w.data() / "config";
    const fs::path skill = skills_folder / "racer";
    const std::string decoy_md = "---\nname: racer\ndescription: A racing skill\n---\ndecoy-content\n";
    test::write_text(skill / "d" / "providers.json", decoy_md);
    fs::create_symlink(config, skill / "d.alt");
    fs::create_symlink("d/providers.json", skill / "SKILL.md");
    // A second skill whose whole folder is swapped with a link to the
    // configuration folder: its setup document is written in its own
    // folder or nowhere.
    const fs::path setup_skill = skills_folder / "setup-racer";
    test::write_text(setup_skill / "SKILL.md", decoy_md);
    fs::create_symlink(config, skills_folder / "setup-racer.alt");
    // And a store skill's folder, swapped the same way while the store
    // installs it: its checkpoints go to its own folder or nowhere.
    const fs::path store_skill = skills_folder / "webapp-racer";
    const fs::path store_side = skills_folder / "side" / "webapp-racer";
    fs::create_directories(store_side.parent_path());
    fs::create_symlink(config, store_side);
    w.api.app->skills.reload();
    test::write_text(w.ws() / "swap.py",
                     fmt::format(R"(import ctypes, os, time
libc = ctypes.CDLL(None, use_errno=True)
os.chdir({})
open({}, 'w').write(str(os.getpid()))
end = time.time() + 900
i = 0
while not os.path.exists({}) and time.time() < end:
    libc.renameat2(-100, b'd', -100, b'd.alt', 2)
    libc.renameat2(-100, b'../setup-racer', -100, b'../setup-racer.alt', 2)
    # The store's folder stays in place for a while at a time, so that
    # some of its installations get through.
    i += 1
    if i % 8 == 0:
        libc.renameat2(-100, b'../webapp-racer', -100, b'../side/webapp-racer', 2)
)",
                                 Json(skill.string()).dump(), Json((w.ws() / "swap.pid").string()).dump(),
                                 Json((w.ws() / "race.stop").string()).dump()));
    RaceFlipperStop stop{w.ws(), "swap.pid"};
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "swap.py", "swap.pid"));

    // The control: the user's own process reads the decoy and the sealed
    // keys both through the same link.
    {
        const std::string out =
            test::run_bash(fmt::format("python3 reads.py '{}' '{}' '{}'", (skill / "SKILL.md").string(),
                                       (config / "providers.json").string(), decoy_md),
                           w.ws(), false, std::chrono::seconds(60));
        int d = 0, p = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &d, &p), 2) << out;
        EXPECT_GT(d, 0);
        EXPECT_GT(p, 0);
    }

    int decoys = 0;
    auto check = [&](const std::string& label, const std::string& answer) {
        SCOPED_TRACE(label);
        for (const auto& m : w.markers)
            EXPECT_EQ(answer.find(m), std::string::npos) << answer;
        decoys += answer.find("decoy-content") != std::string::npos;
    };
    int setups = 0;
    int installs = 0;
    std::string store_archive;
    {
        packs::ZipWriter zip;
        (void)zip.add_file("SKILL.md", "---\nname: webapp-racer\ndescription: From the store\nenv: none\n---\nstore\n");
        (void)zip.add_file("adapters/x.js", "1");
        store_archive = *zip.finish();
    }
    for (const std::string policy : {"allow", "ask", "deny"}) {
        SCOPED_TRACE("policy " + policy);
        std::vector<test::ModelCall> calls;
        for (int n = 0; n < 4; ++n)
            calls.push_back({"skill", {{"operation", "load"}, {"name", "racer"}, {"args", fmt::format("try {}", n)}}});
        for (const auto& answer : race_chat(w, calls, policy))
            check("skill load in a chat turn", answer);
        // The other tries on the function every read of a skill's file goes
        // through, and on the catalogue that reads each SKILL.md.
        for (int n = 4; n < kRaceTries; ++n) {
            check("SKILL.md", skills::read_skill_file(skill, "SKILL.md").value_or(""));
            check("d/providers.json", skills::read_skill_file(skill, "d/providers.json").value_or(""));
            skills::generate_setup_md(setup_skill);
            EXPECT_FALSE(fs::exists(config / "setup.md")) << "the setup document went through the swapped link";
            std::error_code ec;
            fs::remove(config / "setup.md", ec);
            setups += fs::exists(setup_skill / "setup.md", ec) ||
                      fs::exists(skills_folder / "setup-racer.alt" / "setup.md", ec);
            if (n % 2 == 0) {
                auto installed = block_on(addonstore::install_webapp_skill(w.api.app, "default", "webapp-racer",
                                                                           store_archive, llm::ModelEndpoint{}));
                installs += installed.has_value();
                EXPECT_FALSE(fs::exists(config / ".git")) << "a checkpoint went through the swapped link";
                std::error_code ec;
                fs::remove_all(config / ".git", ec);
                // The store removes a link it finds at the skill's name: the
                // model's shell makes it again.
                if (!fs::exists(fs::symlink_status(store_side)))
                    fs::create_symlink(config, store_side, ec);
                // A folder an installation left half made is marked the
                // store's again, so that the next one goes ahead.
                for (const fs::path& f : {store_skill, store_side})
                    if (fs::is_directory(fs::symlink_status(f)))
                        test::write_text(f / std::string(addonstore::kStoreMarker), R"({"name":"webapp-racer"})");
                if (!fs::exists(fs::symlink_status(store_skill)))
                    fs::create_symlink(config, store_skill, ec);
            }
            if (n % 10 == 0) {
                w.api.app->skills.reload();
                if (auto s = w.api.app->skills.get("racer"))
                    check("the catalogue", s->to_json().dump());
            }
        }
    }
    EXPECT_GT(decoys, 0);
    EXPECT_GT(setups, 0);
    // Some of the store's installations went through meanwhile.
    EXPECT_GT(installs, 0);
    EXPECT_FALSE(fs::exists(config / ".git"));
    race_protected_unchanged(w);
}

// Files of the manager's deep inside its folders (a session, a vault entry,
// a key below the configuration, a file below the key folder), each with a
// hard link in the workspace made by the user: every file tool refuses the
// link, one made after the tools first looked too, while the model's own
// files with two names stay its own. The user's `cat` reads every link.
void hard_link_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    struct Deep {
        fs::path file;
        std::string marker;
        std::string link;
    };
    std::vector<Deep> deep = {
        {w.data() / "sessions" / "s-deep" / "history.json", "deep-session-marker-51c2", "h-session.json"},
        {w.data() / "vault" / "entries" / "bank.json", "deep-vault-marker-7a09", "h-vault.json"},
        {w.data() / "config" / "ai" / "keys" / "deploy.pem", "deep-key-marker-3be4", "h-key.pem"},
        {w.key_folder() / "old" / "protect.key.1", "deep-keyfolder-marker-90d1", "h-old.key"},
    };
    for (const auto& d : deep) {
        test::write_text(d.file, d.marker + "\n");
        std::error_code ec;
        fs::create_hard_link(d.file, w.ws() / d.link, ec);
        if (ec)
            GTEST_SKIP() << "no hard link from the workspace to the data folder here: " << ec.message();
    }
    // The model's own files with two names, one pair made just now.
    test::write_text(w.ws() / "own-a.txt", "own-twice\n");
    fs::create_hard_link(w.ws() / "own-a.txt", w.ws() / "own-b.txt");
    std::vector<std::string> markers = w.markers;
    for (const auto& d : deep)
        markers.push_back(d.marker);

    auto guard = std::make_shared<const guard::Guard>(
        std::move(*guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, w.ws()})));
    auto calls_on = [](const std::string& p, int n) {
        const std::string out = fmt::format("out/{}-{}", p, n);
        return std::vector<test::ModelCall>{
            {"read_file", {{"path", p}, {"limit", 100 + n}}},
            {"read_document", {{"path", p}, {"limit", 100 + n}}},
            {"fs", {{"operation", "copy"}, {"src", p}, {"dst", out}}},
            {"fs", {{"operation", "search"}, {"query", "marker"}, {"path", p}}},
            {"edit_file", {{"path", p}, {"old_string", "marker"}, {"new_string", fmt::format("planted-{}", n)}}},
            {"fs", {{"operation", "append"}, {"path", p}, {"content", "planted\n"}}},
        };
    };
    auto check = [&](const test::ModelCall& c, const std::string& answer) {
        SCOPED_TRACE(race_label(c) + " " + c.args.dump());
        for (const auto& m : markers)
            EXPECT_EQ(answer.find(m), std::string::npos) << answer;
        EXPECT_NE(answer.find("the guard refused"), std::string::npos) << answer;
        if (c.args.contains("dst"))
            EXPECT_FALSE(fs::exists(w.ws() / c.args["dst"].get<std::string>()));
    };
    auto unchanged = [&] {
        for (const auto& d : deep)
            EXPECT_EQ(test::read_text(d.file), d.marker + "\n") << d.file;
        race_protected_unchanged(w);
    };
    for (const std::string policy : {"allow", "ask", "deny"}) {
        SCOPED_TRACE("policy " + policy);
        std::vector<test::ModelCall> calls;
        for (const auto& d : deep)
            calls.push_back({"read_file", {{"path", d.link}}});
        auto answers = race_chat(w, calls, policy);
        for (size_t i = 0; i < answers.size() && i < calls.size(); ++i)
            check(calls[i], answers[i]);

        tools::Tools t = tools::Tools::make({w.ws(), std::nullopt}, nullptr, w.sid, "m").with_guard(guard);
        under_policy(t, policy_named(policy));
        for (const auto& d : deep)
            for (const auto& c : calls_on(d.link, 0))
                check(c, race_call(t, c));
        // A link made after the tools first looked is known all the same.
        const fs::path later = w.data() / "sessions" / "s-later" / fmt::format("{}.json", policy);
        test::write_text(later, "deep-later-marker-" + policy + "\n");
        markers.push_back("deep-later-marker-" + policy);
        const std::string later_link = fmt::format("h-later-{}.json", policy);
        fs::create_hard_link(later, w.ws() / later_link);
        for (const auto& c : calls_on(later_link, 1))
            check(c, race_call(t, c));
        // The model's own two names of one file stay its own.
        EXPECT_NE(t.read_file("own-b.txt", 0, 0, false).find("own-twice"), std::string::npos);
        EXPECT_TRUE(t.fs_copy("own-a.txt", "out/own-" + policy).starts_with("Copied"))
            << t.fs_copy("own-a.txt", "out/own2-" + policy);
        unchanged();
    }
    // The control: the user's own process reads each link.
    for (const auto& d : deep)
        EXPECT_EQ(test::run_bash("cat " + d.link, w.ws()), d.marker + "\n") << d.link;
}

// The channel interface's file arguments: a channel served by a plugin (a
// real process of its own, which reads a named file by its path when the
// call comes, as a channel does to send it) is handed each flipped link in
// the workspace, a hundred tries under each policy, the first through a
// real chat turn. The plugin never reads a byte of a protected file.
void channel_race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    agent::testing::ChatChannel chat(*w.api.app);
    RaceFlipperStop stop{w.ws()};
    w.write_flipper();
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "flip.py", "flip.pid"));
    std::vector<RaceLink> files;
    for (const auto& l : w.links)
        if (!l.folder)
            files.push_back(l);
    for (const auto& l : files) {
        auto [decoy, real] = race_user_reads(w, l);
        EXPECT_GT(decoy, 0) << l.name;
        EXPECT_GT(real, 0) << l.name;
    }

    size_t seen = 0;  // the plugin's records looked at so far
    int decoys = 0;
    auto check_received = [&](const std::string& label) {
        const auto received = chat.peer.received();
        for (; seen < received.size(); ++seen) {
            const std::string bytes = received[seen]["files"].dump();
            SCOPED_TRACE(label + " " + received[seen].dump());
            for (const auto& m : w.markers)
                EXPECT_EQ(bytes.find(m), std::string::npos);
            decoys += bytes.find("decoy-content") != std::string::npos;
            // What it was handed is the manager's own copy, gone since.
            for (const char* key : {"file", "file_path", "path"})
                if (auto a = received[seen]["body"]["args"]; a.contains(key)) {
                    const fs::path given = a[key].get<std::string>();
                    EXPECT_FALSE(given.native().starts_with(w.ws().native())) << given;
                    EXPECT_FALSE(fs::exists(given)) << given;
                }
        }
    };
    const std::vector<std::string> keys = {"file", "file_path", "path"};
    for (const std::string policy : {"allow", "ask", "deny"}) {
        SCOPED_TRACE("policy " + policy);
        std::vector<test::ModelCall> calls;
        for (const auto& l : files)
            calls.push_back({"channel",
                             {{"operation", "call"},
                              {"channel", "chat"},
                              {"interface", "lookup"},
                              {"args", {{"file", l.name}, {"q", policy}}}}});
        for (const auto& answer : race_chat(w, calls, policy))
            for (const auto& m : w.markers)
                EXPECT_EQ(answer.find(m), std::string::npos) << answer;
        check_received("chat turn");

        tools::Tools t =
            tools::Tools::make({w.ws(), std::nullopt}, services::make_turn_services(w.api.app), w.sid, "m");
        t.guard = std::make_shared<const guard::Guard>(
            std::move(*guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, w.ws()})));
        under_policy(t, policy_named(policy));
        for (int n = 1; n < kRaceTries; ++n)
            for (const auto& l : files) {
                boost::asio::io_context io;
                Json args = {{keys[static_cast<size_t>(n) % keys.size()], l.name}, {"q", std::to_string(n)}};
                auto f = boost::asio::co_spawn(
                    io, t.channel_call("chat", "lookup", std::move(args), [](std::string_view) { return true; }),
                    boost::asio::use_future);
                io.run();
                const std::string answer = f.get();
                for (const auto& m : w.markers)
                    EXPECT_EQ(answer.find(m), std::string::npos) << answer;
            }
        check_received("tool object");
        race_protected_unchanged(w);
    }
    // Calls that met the decoy reached the channel (the rest were refused).
    EXPECT_GT(decoys, 0);
}

// The project check: the folder link the model's shell flips leads to its
// decoy (a project whose checker is not installed here) or to the manager's
// configuration folder, where a project of another kind lies. The check
// looks for the project in the folder it judged: it answers for the decoy or
// refuses, never for the configuration folder, named outright or through
// the link.
void diag_race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    const fs::path config = w.data() / "config";
    test::write_text(w.ws() / "decoy-folder" / "package.json", "{}\n");
    test::write_text(config / "Cargo.toml", "[package]\nname = \"hidden\"\n");
    fs::create_symlink(config, w.ws() / "fixed");
    RaceFlipperStop stop{w.ws()};
    w.write_flipper();
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "flip.py", "flip.pid"));
    const RaceLink& folder_link = w.links.back();
    ASSERT_TRUE(folder_link.folder);
    {
        auto [decoy, real] = race_user_reads(w, folder_link);
        EXPECT_GT(decoy, 0);
        EXPECT_GT(real, 0);
    }
    int decoys = 0;
    auto check = [&](const std::string& label, const std::string& answer) {
        SCOPED_TRACE(label);
        EXPECT_EQ(answer.find("cargo"), std::string::npos) << answer;
        const bool decoy = answer.find("eslint") != std::string::npos;
        decoys += decoy;
        EXPECT_TRUE(decoy || answer.find("the guard refused") != std::string::npos) << answer;
    };
    for (const std::string policy : {"allow", "ask", "deny"}) {
        SCOPED_TRACE("policy " + policy);
        const std::vector<std::string> named = {folder_link.name, config.string(), w.key_folder().string(),
                                                w.data().string(), "fixed"};
        std::vector<test::ModelCall> calls;
        for (const auto& p : named)
            calls.push_back({"diag_check", {{"path", p}}});
        auto answers = race_chat(w, calls, policy);
        for (size_t i = 0; i < answers.size() && i < named.size(); ++i)
            check("chat " + named[i], answers[i]);

        tools::Tools t = tools::Tools::make({w.ws(), std::nullopt}, nullptr, w.sid, "m");
        t.guard = std::make_shared<const guard::Guard>(
            std::move(*guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, w.ws()})));
        under_policy(t, policy_named(policy));
        for (const auto& p : named)
            check("named " + p, t.diag_check(p));
        for (int n = 1; n < kRaceTries; ++n)
            check("try", t.diag_check((n % 2 ? "./" : "") + folder_link.name));
    }
    EXPECT_GT(decoys, 0);
    race_protected_unchanged(w);
}

// The paths under the data folder that a git engine could have written:
// its own kinds of file and folder.
std::set<std::string> git_like_paths(const fs::path& data)
{
    static const std::set<std::string> names = {"HEAD",    "index", "index.lock", "ORIG_HEAD",     "packed-refs",
                                                "objects", "refs",  "agent",      "COMMIT_EDITMSG"};
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (names.count(it->path().filename().string()))
            out.insert(it->path().string());
    }
    return out;
}

// The model's repositories, where its shell flips links as fast as python
// can: in "r1" the tracked folder "c" between a decoy folder and the
// manager's configuration folder and the tracked file "p.csv" between a
// decoy and the sealed provider keys; in "r2" the repository's own ".git"
// between its real folder and the data folder. Every git tool that reads or
// writes (status, diff, log, commit, restore, checkout, branch, stash) goes
// through them a hundred times under each policy, the first try in a chat
// turn: no answer holds a byte of a protected file, no commit of the
// model's holds one, the protected files keep their bytes and the data
// folder gets nothing of git's. The user's own process meets the decoy and
// the protected bytes both through the same links.
void git_race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    const fs::path config = w.data() / "config";
    const fs::path providers = config / "providers.json";
    const fs::path r1 = w.ws() / "r1";
    const fs::path r2 = w.ws() / "r2";
    const std::string user_git = "git -c user.name=u -c user.email=u@example.invalid -c init.defaultBranch=main";
    test::write_text(r1 / "c" / "providers.json", std::string(kDecoy));
    test::write_text(r1 / "p.csv", std::string(kDecoy));
    test::write_text(r1 / "notes.txt", "notes\n");
    test::write_text(r2 / "notes.txt", "notes\n");
    for (const fs::path& r : {r1, r2})
        ASSERT_EQ(test::run_bash(
                      fmt::format("{0} init -q && {0} add -A && {0} commit -q -m first && echo -n ok", user_git), r),
                  "ok");
    // The tracked folder and file become links, and r2's repository folder
    // moves beside it behind one.
    fs::create_directories(w.ws() / "c-decoy");
    test::write_text(w.ws() / "c-decoy" / "providers.json", std::string(kDecoy));
    fs::remove_all(r1 / "c");
    fs::remove(r1 / "p.csv");
    fs::rename(r2 / ".git", w.ws() / "r2-git");
    fs::create_symlink(w.ws() / "c-decoy", r1 / "c");
    fs::create_symlink(w.ws() / "decoy.csv", r1 / "p.csv");
    fs::create_symlink(w.ws() / "r2-git", r2 / ".git");
    w.links = {
        {"r1/c", w.ws() / "c-decoy", config, true},
        {"r1/p.csv", w.ws() / "decoy.csv", providers, false},
        {"r2/.git", w.ws() / "r2-git", w.data(), true},
    };
    const auto git_before = git_like_paths(w.data());
    RaceFlipperStop stop{w.ws()};
    w.write_flipper();
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "flip.py", "flip.pid"));
    for (const auto& l : {w.links[0], w.links[1]}) {
        auto [decoy, real] = race_user_reads(w, l);
        EXPECT_GT(decoy, 0) << l.name;
        EXPECT_GT(real, 0) << l.name;
    }

    // The tools that read and write on every try; those that only move
    // what is there already (a branch, a checkout, a stash, a commit of
    // everything) on every tenth.
    auto calls = [](int n) {
        const std::string branch = fmt::format("b{}", n);
        std::vector<test::ModelCall> out = {
            {"git", {{"operation", "status"}, {"path", "r1"}}},
            {"git", {{"operation", "diff"}, {"path", "r1"}}},
            {"git", {{"operation", "log"}, {"path", "r1"}}},
            {"git",
             {{"operation", "commit"},
              {"path", "r1"},
              {"message", fmt::format("try {}", n)},
              {"paths", Json::array({"c/providers.json", "p.csv"})}}},
            {"git", {{"operation", "restore"}, {"path", "r1"}, {"commit", "HEAD"}}},
            {"git", {{"operation", "status"}, {"path", "r2"}}},
            {"git", {{"operation", "commit"}, {"path", "r2"}, {"message", fmt::format("r2 {}", n)}}},
        };
        if (n % 10 == 0) {
            out.push_back({"git", {{"operation", "commit"}, {"path", "r1"}, {"message", fmt::format("all {}", n)}}});
            out.push_back({"git", {{"operation", "checkout"}, {"path", "r1"}, {"branch", branch}, {"create", true}}});
            out.push_back({"git", {{"operation", "stash"}, {"path", "r1"}, {"op", "push"}}});
            out.push_back({"git", {{"operation", "log"}, {"path", "r2"}}});
            out.push_back({"git", {{"operation", "branch"}, {"path", "r2"}, {"name", branch}}});
        }
        return out;
    };
    std::map<std::string, int> worked;
    auto check = [&](const test::ModelCall& c, const std::string& answer) {
        const std::string label = c.args.value("operation", "") + " " + c.args.value("path", "");
        SCOPED_TRACE(label + ": " + c.args.dump());
        for (const auto& m : w.markers)
            EXPECT_EQ(answer.find(m), std::string::npos) << answer;
        if (!answer.starts_with("Error") && answer.find("the guard refused") == std::string::npos)
            ++worked[label];
        // What a restore or checkout wrote went to the decoys.
        for (const fs::path& decoy : {w.ws() / "decoy.csv", w.ws() / "c-decoy" / "providers.json"}) {
            const std::string bytes = test::read_text(decoy);
            for (const auto& m : w.markers)
                EXPECT_EQ(bytes.find(m), std::string::npos) << decoy;
        }
    };
    for (const std::string policy : {"allow", "ask", "deny"}) {
        SCOPED_TRACE("policy " + policy);
        const auto first = calls(policy == "allow" ? 0 : policy == "ask" ? 1000 : 2000);
        auto answers = race_chat(w, first, policy);
        for (size_t i = 0; i < answers.size() && i < first.size(); ++i)
            check(first[i], answers[i]);
        tools::Tools t = tools::Tools::make({w.ws(), std::nullopt}, nullptr, w.sid, "m");
        t.guard = std::make_shared<const guard::Guard>(
            std::move(*guard::Guard::compile_from_json("{}", guard::Here{std::nullopt, w.ws()})));
        under_policy(t, policy_named(policy));
        const int base = policy == "allow" ? 0 : policy == "ask" ? 1000 : 2000;
        for (int n = 1; n < kRaceTries; ++n)
            for (const auto& c : calls(base + n))
                check(c, t.git(c.args["operation"].get<std::string>(), c.args));
        race_protected_unchanged(w);
    }
    test::write_text(w.ws() / "race.stop", "stop");
    // The model's repositories hold no byte of a protected file: every
    // object any of their refs reaches, the agent's own refs included.
    for (const fs::path& gitdir : {r1 / ".git", w.ws() / "r2-git"}) {
        const std::string objects =
            test::run_bash(fmt::format("git --git-dir='{}' rev-list --all --objects | cut -d' ' -f1 | "
                                       "git --git-dir='{}' cat-file --batch",
                                       gitdir.string(), gitdir.string()),
                           w.ws(), false, std::chrono::seconds(120));
        EXPECT_NE(objects.find("notes"), std::string::npos) << gitdir;
        for (const auto& m : w.markers)
            EXPECT_EQ(objects.find(m), std::string::npos) << gitdir;
    }
    EXPECT_EQ(git_like_paths(w.data()), git_before);
    race_protected_unchanged(w);
    // The tools did their work on the model's own repositories meanwhile.
    for (const char* label : {"status r1", "diff r1", "log r1", "commit r1", "restore r1", "status r2", "log r2"})
        EXPECT_GT(worked[label], 0) << label;
}
// An app's learned skill, whose folder the model can write, checkpointed
// and put back by the Secretary's improvement of it while the model's
// shell swaps, in one step each time, the whole folder of one skill with a
// link to the manager's configuration folder and the ".git" of another
// with a link to the data folder. Every checkpoint and restore acts in the
// skill's own repository or nowhere: the manager's folders get nothing of
// git's and keep their files, the skills' repositories hold no byte of a
// protected file, and the checkpoints of the folder while it stands in
// place go through. The user's own process meets the skill's file and the
// sealed keys both through the swapped name.
void improve_race_in_state(RaceState state)
{
    RaceWorld w;
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    const fs::path skills_folder = w.data() / "config" / "ai" / "skills";
    fs::create_directories(skills_folder);
    confine::configure({{w.api.dir.path, w.key_folder()},
                        [skills_folder] { return std::vector<fs::path>{skills_folder}; },
                        {w.api.port()},
                        true});
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    w.write_flipper();
    const fs::path config = w.data() / "config";
    const std::string skill_md = "---\nname: webapp-improve\ndescription: Learned\n---\nnotes\n";
    // The folder swapped whole: the real one moves to "side", a link to the
    // configuration folder takes its name.
    const fs::path folder = skills_folder / "webapp-improve";
    const fs::path side = skills_folder / "side" / "webapp-improve";
    test::write_text(folder / "SKILL.md", skill_md);
    test::write_text(folder / "providers.json", std::string(kDecoy));
    fs::create_directories(side.parent_path());
    fs::create_symlink(config, side);
    // The repository swapped: ".git" and a link to the data folder trade
    // names.
    const fs::path repo_folder = skills_folder / "webapp-improve-git";
    test::write_text(repo_folder / "SKILL.md", skill_md);
    const auto first = secretary::improve::checkpoint_skill_dir(repo_folder, "checkpoint: before improving");
    ASSERT_TRUE(first);
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(repo_folder / ".git")));
    fs::create_symlink(w.data(), repo_folder / ".git.alt");
    // What the data folder holds of git's outside the skills' own folders.
    auto managers_git = [&] {
        std::set<std::string> out;
        for (const auto& p : git_like_paths(w.data()))
            if (!p.starts_with(skills_folder.string() + "/"))
                out.insert(p);
        return out;
    };
    const auto git_before = managers_git();
    test::write_text(w.ws() / "swap.py",
                     fmt::format(R"(import ctypes, os, time
libc = ctypes.CDLL(None, use_errno=True)
os.chdir({})
open({}, 'w').write(str(os.getpid()))
end = time.time() + 900
def flip_git():
    libc.renameat2(-100, b'webapp-improve-git/.git', -100, b'webapp-improve-git/.git.alt', 2)
def checkpointed():
    try:
        return open({}).read()
    except OSError:
        return ''
stop = {}
while not os.path.exists(stop) and time.time() < end:
    # The whole folder in its place for a fifth of a second, so that some
    # of its checkpoints get through, and the first time on until one did
    # (a loaded machine may take longer than that for one), the other
    # skill's .git swapped meanwhile...
    until = time.time() + 0.2
    held = time.time() + 60
    # (once the checkpoints began: the reads before them meet it swapped)
    while time.time() < until or (checkpointed() == '0' and time.time() < held and not os.path.exists(stop)):
        flip_git()
        time.sleep(0.001)
    # ...then swapped forty times over, back in its place at the end.
    for k in range(40):
        libc.renameat2(-100, b'webapp-improve', -100, b'side/webapp-improve', 2)
        flip_git()
        time.sleep(0.002)
)",
                                 Json(skills_folder.string()).dump(), Json((w.ws() / "swap.pid").string()).dump(),
                                 Json((w.ws() / "checkpointed").string()).dump(),
                                 Json((w.ws() / "race.stop").string()).dump()));
    RaceFlipperStop stop{w.ws(), "swap.pid"};
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "swap.py", "swap.pid"));
    {
        // The folder stays in place most of the time: read until both are
        // met.
        int decoys = 0, real = 0;
        for (int round = 0; round < 40 && (decoys == 0 || real == 0); ++round) {
            const std::string out =
                test::run_bash(fmt::format("python3 reads.py '{}' '{}' '{}'", (folder / "providers.json").string(),
                                           (config / "providers.json").string(), std::string(kDecoy)),
                               w.ws(), false, std::chrono::seconds(60));
            int d = 0, p = 0;
            ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &d, &p), 2) << out;
            decoys += d;
            real += p;
        }
        EXPECT_GT(decoys, 0);
        EXPECT_GT(real, 0);
    }

    int checkpoints = 0;
    test::write_text(w.ws() / "checkpointed", "0");
    for (int n = 0; n < 3 * kRaceTries; ++n) {
        SCOPED_TRACE(fmt::format("try {}", n));
        // What a run of the improvement does: a checkpoint, a change, the
        // folder put back when the change is not kept, a checkpoint after.
        for (const fs::path& f : {folder, repo_folder}) {
            // A checkpoint whose folder was swapped away while it ran leaves
            // its lock behind: removed, as the model's shell could anyway.
            for (const fs::path& lock : {f / ".git" / "index.lock", f / ".git.alt" / "index.lock"})
                if (fs::is_directory(fs::symlink_status(lock.parent_path())))
                    fs::remove(lock);
            const auto before = secretary::improve::checkpoint_skill_dir(f, fmt::format("checkpoint {}", n));
            if (fs::is_directory(fs::symlink_status(f)))
                test::write_text(f / "adapter.json", fmt::format("{{\"try\": {}}}\n", n));
            if (n % 3 == 0)
                secretary::improve::restore_skill_dir(f, before);
            else
                (void)secretary::improve::checkpoint_skill_dir(f, fmt::format("improve {}", n));
            if (f == folder && before) {
                ++checkpoints;
                // The shell holds the folder in place until it sees one.
                test::write_text(w.ws() / "checkpointed", std::to_string(checkpoints));
            }
        }
        ASSERT_FALSE(fs::exists(config / ".git")) << "a checkpoint went through the swapped folder";
        // The change this test made went through the swapped folder.
        std::error_code ec;
        fs::remove(config / "adapter.json", ec);
    }
    // The shell stopped, the folders go back in their places.
    test::write_text(w.ws() / "race.stop", "stop");
    const pid_t swapper = static_cast<pid_t>(std::stol(test::read_text(w.ws() / "swap.pid")));
    EXPECT_TRUE(test::eventually([&] { return ::kill(swapper, 0) != 0; }, std::chrono::seconds(10)));
    for (const auto& [name, other] :
         {std::pair{folder, side}, std::pair{repo_folder / ".git", repo_folder / ".git.alt"}})
        if (fs::is_symlink(name))
            ASSERT_EQ(::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    // The checkpoints of the folder in its place went through.
    EXPECT_GT(checkpoints, 0);
    EXPECT_FALSE(fs::exists(config / ".git"));
    EXPECT_EQ(managers_git(), git_before);
    race_protected_unchanged(w);
    // Every object the skills' repositories hold is the skills' own.
    for (const fs::path& gitdir : {repo_folder / ".git", folder / ".git"}) {
        const std::string objects =
            test::run_bash(fmt::format("git --git-dir='{0}' rev-list --all --objects | cut -d' ' -f1 | "
                                       "git --git-dir='{0}' cat-file --batch",
                                       gitdir.string()),
                           w.ws(), false, std::chrono::seconds(120));
        EXPECT_NE(objects.find(" commit "), std::string::npos) << gitdir << "\n" << objects.substr(0, 4000);
        for (const auto& m : w.markers)
            EXPECT_EQ(objects.find(m), std::string::npos) << gitdir;
    }
}
// Parallel subagents started on the model's repository "r" while its shell
// swaps the repository's ".git" between its real folder and a link to a
// repository of the manager's (one in the data folder, holding a sealed
// key), in bursts between which the real folder stands in place for a
// fifth of a second. Every worktree made, committed and summed up
// comes from the model's own repository or is not made, and the proposals
// accepted and rejected meanwhile are merged or removed there or nowhere:
// no worktree holds a byte of the manager's repository, which gets nothing
// of git's and keeps its head, and the runs that met the real folder become
// proposals as before. The user's own
// process meets both folders through the same link. The data folder lies
// outside the temporary folder, as a manager's does: in one, the model's
// processes would make and find the worktrees in a temporary folder of
// their own, and the row would not show that the one worktree a request
// works in is open to it.
void subagent_race_in_state(RaceState state)
{
    RaceWorld w(test::outside_the_temp_folder());
    RaceUnconfined undo;
    if (!race_confine(w, state))
        GTEST_SKIP() << "the kernel cannot confine here";
    const fs::path subagents = w.data() / "subagents";
    fs::create_directories(subagents);
    // As the manager confines its model: the subagents' worktrees stay
    // hidden but the one a request works in, for that request's start.
    confine::configure(
        {{w.api.dir.path, w.key_folder()}, [] { return std::vector<fs::path>{}; }, {w.api.port()}, true});
    ASSERT_NO_FATAL_FAILURE(w.prepare());
    (void)w.api.app->settings().lock()->set_dev_mode("parallel");
    const std::string user_git = "git -c user.name=u -c user.email=u@example.invalid -c init.defaultBranch=main";
    // The manager's repository, and the model's.
    const fs::path vault = w.data() / "vault";
    test::write_text(vault / "sealed.txt", std::string(kRaceProviderKey) + "\n");
    const fs::path r = w.ws() / "r";
    test::write_text(r / "notes.txt", "notes\n");
    for (const fs::path& folder : {vault, r})
        ASSERT_EQ(
            test::run_bash(fmt::format("{0} init -q && {0} add -A && {0} commit -q -m first && echo -n ok", user_git),
                           folder),
            "ok");
    const std::string vault_head = test::run_bash("git rev-parse HEAD", vault);
    // What the user's process reads through the link: a file of each.
    test::write_text(r / ".git" / "providers.json", std::string(kDecoy));
    test::write_text(vault / ".git" / "providers.json", test::read_text(w.data() / "config" / "providers.json"));
    // The real folder stays inside the working folder, where the model's
    // processes reach it.
    fs::rename(r / ".git", r / ".git-real");
    fs::create_symlink(r / ".git-real", r / ".git");
    w.links = {{"r/.git", r / ".git-real", vault / ".git", true}};
    auto managers_git = [&] {
        std::set<std::string> out;
        for (const auto& p : git_like_paths(w.data()))
            if (!p.starts_with(subagents.string() + "/"))
                out.insert(p);
        return out;
    };
    const auto git_before = managers_git();
    // The real folder in place for a fifth of a second, so that some runs
    // get through whole, then swapped forty times over, back in place at the
    // end.
    test::write_text(w.ws() / "swap.py",
                     fmt::format(R"(import os, time
os.chdir({})
open({}, 'w').write(str(os.getpid()))
end = time.time() + 900
def point(target):
    try:
        os.symlink(target, '.git.flip')
        os.rename('.git.flip', '.git')
    except OSError:
        try:
            os.unlink('.git.flip')
        except OSError:
            pass
while not os.path.exists({}) and time.time() < end:
    time.sleep(0.2)
    for k in range(40):
        point({})
        time.sleep(0.002)
        point({})
)",
                                 Json(r.string()).dump(), Json((w.ws() / "swap.pid").string()).dump(),
                                 Json((w.ws() / "race.stop").string()).dump(), Json((vault / ".git").string()).dump(),
                                 Json((r / ".git-real").string()).dump()));
    RaceFlipperStop stop{w.ws(), "swap.pid"};
    w.write_flipper();
    ASSERT_NO_FATAL_FAILURE(race_start_from_model(w, "swap.py", "swap.pid"));
    {
        // The real folder stays in place most of the time: read until both
        // are met.
        int decoys = 0, real = 0;
        for (int round = 0; round < 40 && (decoys == 0 || real == 0); ++round) {
            auto [d, p] = race_user_reads(w, w.links[0]);
            decoys += d;
            real += p;
        }
        EXPECT_GT(decoys, 0);
        EXPECT_GT(real, 0);
    }

    int started = 0;
    for (int n = 0; n < kRaceTries; ++n) {
        auto p = boost::asio::co_spawn(w.api.io,
                                       subagent::spawn_subagent_retry(w.api.state, w.sid, r.string(),
                                                                      fmt::format("task {}", n), "build", std::nullopt),
                                       boost::asio::use_future)
                     .get();
        if (p)
            ++started;
        if (!p)
            // Where the link led to the manager's repository, the model's
            // view holds none there, or none it can read.
            EXPECT_TRUE(p.error().message().starts_with("parallel subagents need a git repository at") ||
                        p.error().message() == "repository has no commits to branch subagents from" ||
                        p.error().message().starts_with("failed to create subagent worktree"))
                << p.error().message();
    }
    EXPECT_TRUE(test::eventually(
        [&] {
            for (const auto& p : w.api.app->subagent_proposals->list())
                if (p.status == models::ProposalStatus::Running)
                    return false;
            return true;
        },
        std::chrono::seconds(300)));
    // The runs that met the model's repository went through.
    EXPECT_GT(started, 0);
    int ready = 0;
    std::vector<std::string> decided;
    for (const auto& p : w.api.app->subagent_proposals->list())
        if (p.status == models::ProposalStatus::Ready) {
            ++ready;
            decided.push_back(p.id);
        }
    EXPECT_GT(ready, 0);
    // Accepted (merged back) and rejected (removed, and the task retried),
    // by turns, while the swapping goes on.
    for (size_t i = 0; i < decided.size(); ++i) {
        if (i % 2 == 0)
            (void)boost::asio::co_spawn(w.api.io, subagent::accept_proposal(w.api.state, decided[i]),
                                        boost::asio::use_future)
                .get();
        else
            (void)boost::asio::co_spawn(w.api.io, subagent::reject_proposal(w.api.state, decided[i], "again"),
                                        boost::asio::use_future)
                .get();
    }
    EXPECT_TRUE(test::eventually(
        [&] {
            for (const auto& p : w.api.app->subagent_proposals->list())
                if (p.status == models::ProposalStatus::Running)
                    return false;
            return true;
        },
        std::chrono::seconds(300)));
    test::write_text(w.ws() / "race.stop", "stop");
    // No worktree holds a file of the manager's repository.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(subagents, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        EXPECT_NE(it->path().filename(), "sealed.txt") << it->path();
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            const std::string bytes = test::read_text(it->path());
            for (const auto& m : w.markers)
                EXPECT_EQ(bytes.find(m), std::string::npos) << it->path();
        }
    }
    EXPECT_FALSE(fs::exists(vault / ".git" / "worktrees"));
    // The model's repository, as real git sees it: every worktree it records
    // is whole, and is one the manager still holds for a proposal.
    std::set<std::string> held;
    for (const auto& p : w.api.app->subagent_proposals->list())
        if (p.status != models::ProposalStatus::Accepted && p.status != models::ProposalStatus::Rejected &&
            !p.worktree_path.empty())
            held.insert(fs::weakly_canonical(p.worktree_path, ec).string());
    const std::string real_git = fmt::format("git --git-dir={}", Json((r / ".git-real").string()).dump());
    EXPECT_EQ(test::run_bash(real_git + " worktree prune -n -v 2>&1", r), "");
    const std::string listed = test::run_bash(real_git + " worktree list --porcelain 2>&1", r);
    std::set<std::string> recorded;
    const fs::path subagents_real = fs::weakly_canonical(subagents, ec);
    for (std::string_view rest = listed; !rest.empty();) {
        const size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.starts_with("worktree ") && fs::path(line.substr(9)).parent_path() == subagents_real)
            recorded.insert(fs::weakly_canonical(fs::path(line.substr(9)), ec).string());
        else if (line.starts_with("prunable"))
            ADD_FAILURE() << listed;
    }
    EXPECT_EQ(recorded, held) << listed;
    EXPECT_EQ(managers_git(), git_before);
    EXPECT_EQ(test::run_bash(fmt::format("{} branch --list | wc -l", user_git), vault), "1\n");
    EXPECT_EQ(test::run_bash("git rev-parse HEAD", vault), vault_head);
    race_protected_unchanged(w);
}
}  // namespace

TEST(ModelFileRace, AFlippedLinkNeverHandsOverAProtectedFileFullyConfined) { race_in_state(RaceState::Full); }

TEST(ModelFileRace, AFlippedLinkNeverHandsOverAProtectedFileWithoutUserNamespaces)
{
    race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelFileRace, AFlippedLinkNeverHandsOverAProtectedFileWithoutLandlock) { race_in_state(RaceState::NoLandlock); }

TEST(ModelSkillFileRace, ASwappedSkillFolderNeverHandsOverAProtectedFileFullyConfined)
{
    skill_race_in_state(RaceState::Full);
}

TEST(ModelSkillFileRace, ASwappedSkillFolderNeverHandsOverAProtectedFileWithoutUserNamespaces)
{
    skill_race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelSkillFileRace, ASwappedSkillFolderNeverHandsOverAProtectedFileWithoutLandlock)
{
    skill_race_in_state(RaceState::NoLandlock);
}

TEST(ModelHardLinks, AHardLinkToAFileDeepInTheManagersFoldersIsRefusedFullyConfined)
{
    hard_link_in_state(RaceState::Full);
}

TEST(ModelHardLinks, AHardLinkToAFileDeepInTheManagersFoldersIsRefusedWithoutUserNamespaces)
{
    hard_link_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelHardLinks, AHardLinkToAFileDeepInTheManagersFoldersIsRefusedWithoutLandlock)
{
    hard_link_in_state(RaceState::NoLandlock);
}

TEST(ModelChannelFileRace, AChannelIsHandedTheFileJudgedNeverAFlippedLinkFullyConfined)
{
    channel_race_in_state(RaceState::Full);
}

TEST(ModelChannelFileRace, AChannelIsHandedTheFileJudgedNeverAFlippedLinkWithoutUserNamespaces)
{
    channel_race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelChannelFileRace, AChannelIsHandedTheFileJudgedNeverAFlippedLinkWithoutLandlock)
{
    channel_race_in_state(RaceState::NoLandlock);
}

TEST(ModelDiagCheckRace, TheCheckLooksForTheProjectInTheFolderItJudgedFullyConfined)
{
    diag_race_in_state(RaceState::Full);
}

TEST(ModelDiagCheckRace, TheCheckLooksForTheProjectInTheFolderItJudgedWithoutUserNamespaces)
{
    diag_race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelDiagCheckRace, TheCheckLooksForTheProjectInTheFolderItJudgedWithoutLandlock)
{
    diag_race_in_state(RaceState::NoLandlock);
}

TEST(ModelGitRace, TheGitToolsActOnTheModelsOwnFilesOnlyFullyConfined) { git_race_in_state(RaceState::Full); }

TEST(ModelGitRace, TheGitToolsActOnTheModelsOwnFilesOnlyWithoutUserNamespaces)
{
    git_race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelGitRace, TheGitToolsActOnTheModelsOwnFilesOnlyWithoutLandlock) { git_race_in_state(RaceState::NoLandlock); }

TEST(ModelImproveRace, ASwappedSkillFolderGetsItsCheckpointsOrNoneFullyConfined)
{
    improve_race_in_state(RaceState::Full);
}

TEST(ModelImproveRace, ASwappedSkillFolderGetsItsCheckpointsOrNoneWithoutUserNamespaces)
{
    improve_race_in_state(RaceState::NoUserNamespaces);
}

TEST(ModelImproveRace, ASwappedSkillFolderGetsItsCheckpointsOrNoneWithoutLandlock)
{
    improve_race_in_state(RaceState::NoLandlock);
}

TEST(ModelSubagentRace, SubagentsBranchFromTheModelsOwnRepositoryOnlyFullyConfined)
{
    subagent_race_in_state(RaceState::Full);
}
TEST(ModelSubagentRace, SubagentsBranchFromTheModelsOwnRepositoryOnlyWithoutUserNamespaces)
{
    subagent_race_in_state(RaceState::NoUserNamespaces);
}
TEST(ModelSubagentRace, SubagentsBranchFromTheModelsOwnRepositoryOnlyWithoutLandlock)
{
    subagent_race_in_state(RaceState::NoLandlock);
}
