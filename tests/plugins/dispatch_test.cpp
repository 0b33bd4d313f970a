// Tool dispatch against the node test service: the reply table, the path
// encoding, call's own rules, and the approval of sensitive tools.

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "agent/exec/exec_plugin.hpp"
#include "guard/guard.hpp"
#include "plugin_fixture.hpp"
#include "plugins/dispatch.hpp"

namespace pelunox::plugins::test {
namespace {

const char* kTools = R"([{"name": "text"}, {"name": "absent"}, {"name": "object"}, {"name": "strok"},
    {"name": "array"}, {"name": "boom"}, {"name": "nostring"}, {"name": "html"}, {"name": "a b"},
    {"name": "echo"}, {"name": "slow"}, {"name": "pid"},
    {"name": "secret", "sensitive": true}, {"name": "guarded", "sensitive": true},
    {"name": "denied", "sensitive": true}])";

std::string dispatch(std::shared_ptr<PluginManager> mgr, const std::string& tool, Json args = Json::object(),
                     Approval approval = nullptr)
{
    return run_co(dispatch_tool(std::move(mgr), tool, std::move(args), std::move(approval)));
}

// Asks before "guarded", refuses "denied", allows the rest.
std::shared_ptr<const guard::Guard> approval_guard()
{
    return std::make_shared<const guard::Guard>(
        guard::Guard::compile_from_json(
            R"({"commands":[{"pattern":"plugin tool guarded","rule":"confirm"},{"pattern":"plugin tool denied"}]})", {})
            .value());
}

TEST(PluginDispatch, ReplyTable)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .tools = kTools});
    auto mgr = home.open();
    const std::string html_tail = "Error: plugin 'svc' returned non-JSON: ..." + std::string(183, 'x') + "END</body></html>";
    const std::pair<std::string, std::string> cases[] = {
        {"text", "done"},
        {"absent", "null"},
        {"object", "{\n  \"n\": 1\n}"},
        {"strok", "Error: plugin tool failed"},
        {"array", "Error: plugin tool failed"},
        {"boom", "Error: boom"},  // HTTP 500 with a JSON body
        {"nostring", "Error: plugin tool failed"},
        {"html", html_tail},
        {"a b", "spaced"},  // travels as /tools/a%20b
        {"slow", "late"},
        {"nobody", "Unknown tool: nobody"},
    };
    for (const auto& [tool, text] : cases)
        EXPECT_EQ(dispatch(mgr, tool), text) << tool;
    EXPECT_EQ(dispatch(mgr, "echo", Json{{"q", "\xC3\xA9"}, {"n", 2}}), "{\n  \"q\": \"\xC3\xA9\",\n  \"n\": 2\n}");
}

TEST(PluginDispatch, CallRules)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .tools = kTools});
    auto mgr = home.open();
    EXPECT_EQ(run_co(mgr->call("svc", "POST", "/tools/text", Json::object())).error().message(),
              "plugin 'svc' is not running");
    EXPECT_EQ(run_co(mgr->call("zzz", "POST", "/", std::nullopt)).error().message(), "plugin 'zzz' not found");
    ASSERT_TRUE(run_co(mgr->ensure_started("svc")));
    // Any method text but PUT, POST and DELETE is sent as GET.
    auto lower = run_co(mgr->call("svc", "post", "/tools/text", std::nullopt)).value();
    EXPECT_EQ(lower["error"], "no route GET /tools/text");
    EXPECT_EQ(run_co(mgr->call("svc", "POST", "/tools/text", Json::object())).value()["result"], "done");

    // A service that died: call says so; dispatch starts it again first.
    const std::string old_pid = dispatch(mgr, "pid");
    ::kill(static_cast<pid_t>(std::stoi(old_pid)), SIGKILL);
    for (int i = 0; i < 100 && child_alive(mgr->get("svc")->child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run_co(mgr->call("svc", "POST", "/tools/text", Json::object())).error().message(),
              "plugin 'svc' is not running");
    const std::string new_pid = dispatch(mgr, "pid");
    EXPECT_NE(new_pid, old_pid);
    EXPECT_NE(new_pid.find_first_of("0123456789"), std::string::npos);
}

TEST(PluginDispatch, ApprovalTable)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .tools = kTools});
    auto mgr = home.open();
    auto guard = approval_guard();
    using guard::Policy;
    struct Case {
        const char* tool;
        Policy policy;
        bool with_guard;
        bool runs;
    };
    const Case cases[] = {
        {"secret", Policy::Allow, true, true},
        // The user's own rules about a tool hold under the allowing policy:
        // a denial refuses, and an "ask first" rule with nobody asked is no.
        {"denied", Policy::Allow, true, false},
        {"guarded", Policy::Allow, true, false},
        {"denied", Policy::Allow, false, true},
        {"secret", Policy::Deny, false, false},
        {"secret", Policy::Deny, true, false},
        {"text", Policy::Deny, true, true},  // not sensitive: every mode runs it
        {"secret", Policy::Confirm, false, true},
        {"denied", Policy::Confirm, false, true},
        {"secret", Policy::Confirm, true, true},    // the guard allows it
        {"guarded", Policy::Confirm, true, false},  // confirm-first counts as no
        {"denied", Policy::Confirm, true, false},
    };
    for (const Case& c : cases) {
        std::string out = dispatch(mgr, c.tool, Json::object(), agent::exec::plugin_approval(c.with_guard ? guard : nullptr, c.policy));
        if (c.runs)
            EXPECT_EQ(out.find("not approved"), std::string::npos) << c.tool << " " << int(c.policy) << ": " << out;
        else
            EXPECT_EQ(out, std::string("Error: ") + c.tool + " not approved") << c.tool << " " << int(c.policy);
    }
    // The approval is asked with the act's description.
    std::string asked;
    dispatch(mgr, "secret", Json::object(), [&](std::string_view d) {
        asked = d;
        return false;
    });
    EXPECT_EQ(asked, "run plugin tool secret");
}

// Through a turn's tools: a sensitive tool that the guard puts to the user
// is asked about with the tools' asker, in a turn on either policy; the
// answer decides.
TEST(PluginDispatch, ConfirmFirstAsksTheUser)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .tools = kTools});
    auto mgr = home.open();
    auto guard = approval_guard();
    using Answer = std::optional<std::vector<std::string>>;
    struct Case {
        const char* tool;
        Answer answer;
        bool asked;
        bool runs;
    };
    const Answer allow = std::vector<std::string>{"Allow"}, deny = std::vector<std::string>{"Deny"};
    const Case cases[] = {
        {"guarded", allow, true, true},
        {"guarded", deny, true, false},
        {"guarded", std::nullopt, true, false},  // dismissed
        {"denied", allow, false, false},         // the guard's own no is not put to anybody
        {"secret", deny, false, true},           // the guard allows it outright
        {"text", deny, false, true},             // not sensitive
    };
    // The user's "ask first" rule asks under the allowing policy as well.
    for (const auto policy : {guard::Policy::Confirm, guard::Policy::Allow})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.tool) + (policy == guard::Policy::Allow ? " allow" : " confirm"));
            std::vector<std::string> questions;
            tools::Tools t;
            t.guard = guard;
            t.guard_policy = policy;
            t.questions = std::make_shared<tools::AskUser>(
                [&](const std::string& q, const std::vector<std::string>& options, const std::string& kind) -> Answer {
                    questions.push_back(q + " | " + options.at(0) + "/" + options.at(1) + " | " + kind);
                    return c.answer;
                });
            std::string out = run_co(agent::exec::run_plugin_tool(mgr, c.tool, Json::object(), t));
            if (c.asked)
                EXPECT_EQ(questions, std::vector<std::string>{std::string("run plugin tool ") + c.tool +
                                                              " \u2014 allow it? | Allow/Deny | guard"});
            else
                EXPECT_TRUE(questions.empty());
            if (c.runs)
                EXPECT_EQ(out.find("not approved"), std::string::npos) << out;
            else
                EXPECT_EQ(out, std::string("Error: ") + c.tool + " not approved");
        }
    // Without an asker nobody is asked and the tool is refused.
    tools::Tools alone;
    alone.guard = guard;
    alone.guard_policy = guard::Policy::Confirm;
    EXPECT_EQ(run_co(agent::exec::run_plugin_tool(mgr, "guarded", Json::object(), alone)),
              "Error: guarded not approved");
}

}  // namespace
}  // namespace pelunox::plugins::test
