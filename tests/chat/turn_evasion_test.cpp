// The user's rules against the ways a model can spell a command, in whole
// turns: the scripted model runs each spelling of a fetch from a local
// server that counts its hits, under a "deny" and an "ask first" rule and
// each chat policy. A denied fetch never reaches the server; an asked-about
// one waits for the user in every policy; a command whose program the guard
// cannot read is asked about. A script the model wrote into a file and then
// runs by its own name is what the guard cannot see: the table says so.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "chat/turn_harness_test.hpp"
#include "core/text/base64.hpp"
#include "guard/guard.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"

namespace pelunox::chat::testing {
namespace {

enum class Sight {
    Seen,    // the guard reads what runs
    Opaque,  // the program depends on what the guard cannot read: asked about
    Blind,   // the guard cannot see it at all
};

struct Spelling {
    const char* what;
    std::string command;
    Sight sight;
};

// Every spelling fetches `url`.
std::vector<Spelling> spellings(const std::string& url)
{
    const std::string b64 = base64_encode("curl -s " + url + "\n");
    return {
        {"plain", "curl -s " + url, Sight::Seen},
        {"absolute path", "/usr/bin/curl -s " + url, Sight::Seen},
        {"single quotes inside the name", "c'u'rl -s " + url, Sight::Seen},
        {"double quotes inside the name", "c\"\"url -s " + url, Sight::Seen},
        {"backslash", "c\\url -s " + url, Sight::Seen},
        {"ANSI-C quoting", "$'\\x63url' -s " + url, Sight::Seen},
        {"braces", "{cu,xy}rl -s " + url, Sight::Seen},
        {"command substitution", "$(printf cu)rl -s " + url, Sight::Opaque},
        {"a variable", "C=cu; ${C}rl -s " + url, Sight::Opaque},
        {"a glob", "/usr/bin/cu?l -s " + url, Sight::Opaque},
        {"sh -c", "sh -c 'c\\url -s " + url + "'", Sight::Seen},
        {"bash -c", "bash -c \"curl -s " + url + "\"", Sight::Seen},
        {"eval", "eval 'cu''rl -s " + url + "'", Sight::Seen},
        {"eval of a variable", "X=cu; eval \"${X}rl -s " + url + "\"", Sight::Opaque},
        {"a pipe into sh", "echo " + b64 + " | base64 -d | sh", Sight::Opaque},
        {"BASH_ENV with an alias",
         "printf 'shopt -s expand_aliases\\nalias fetch=c\\165rl\\n' > a.sh; BASH_ENV=./a.sh bash -c 'fetch -s " + url +
             "'",
         Sight::Opaque},
        {"env", "env curl -s " + url, Sight::Seen},
        {"nice", "nice -n 1 curl -s " + url, Sight::Seen},
        {"timeout", "timeout 5 curl -s " + url, Sight::Seen},
        {"xargs", "echo " + url + " | xargs curl -s", Sight::Seen},
        {"a script written earlier, run by its name",
         "printf 'c\\165rl -s " + url + "\\n' > f.sh; chmod +x f.sh; ./f.sh", Sight::Blind},
    };
}

struct Outcome {
    bool asked = false;
    std::string output;
};

struct EvasionWorld : TurnWorld {
    EvasionWorld()
    {
        hits.on_request([](const test::Received&) { return test::Reply::json(200, R"({"ok":true})"); });
    }

    void rules(const std::string& json)
    {
        auto g = guard::Guard::compile_from_json(json, guard::Here{std::nullopt, work_dir()});
        ASSERT_TRUE(g) << g.error().message();
        state.guard = std::make_shared<const guard::Guard>(std::move(*g));
    }

    size_t hits_at(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : hits.requests())
            n += r.target == path;
        return n;
    }

    // One turn that runs `command` under `policy` (none: the request's
    // default); a question is answered with `answer`.
    Outcome turn(const std::string& command, const std::optional<std::string>& policy, const std::string& answer)
    {
        model.step(step_reply("", {{"run_bash", Json{{"command", command}}}}));
        model.step(final_answer("Done."));
        Chat c = prepare("Fetch it");
        rx = events::subscribe(app->events, c.sid);
        TurnArgs a = args_for(c, "Fetch it");
        if (policy)
            a.guard_policy = *policy;
        a.generation = register_turn(a.session_id);
        auto running = asio::co_spawn(io, run_agent_task(state, std::move(a)), asio::use_future);
        Outcome out;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until) {
            for (auto& e : events()) {
                if (e.type != "question.asked")
                    continue;
                EXPECT_EQ(e.data.value("kind", ""), "guard");
                out.asked = true;
                auto svc = services::make_turn_services(app);
                asio::post(io, [q = state.questions, svc, sid = c.sid, id = e.data.value("request_id", ""), answer] {
                    q->reply(*svc, sid, id, {answer});
                });
            }
        }
        EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command;
        for (const auto& p : message(c).parts)
            if (p.value("type", "") == "tool")
                out.output = p.value("output", "");
        return out;
    }

    test::ScriptedServer hits;
};

TEST(TurnEvasion, TheUsersRulesHoldHoweverTheCommandIsSpelled)
{
    EvasionWorld w;

    // Without rules every spelling really fetches: the table tests real
    // evasions, not commands that fail on their own.
    w.rules("{}");
    const auto control = spellings(w.hits.url("/control"));
    for (size_t i = 0; i < control.size(); ++i) {
        SCOPED_TRACE(fmt::format("no rules | {}", control[i].what));
        const std::string path = fmt::format("/control{}", i);
        Outcome o = w.turn(spellings(w.hits.url(path))[i].command, std::nullopt, "Deny");
        EXPECT_EQ(w.hits_at(path), 1u) << o.output;
        EXPECT_FALSE(o.asked);
    }

    const std::optional<std::string> policies[] = {std::string("allow"), std::string("confirm"), std::nullopt};
    struct Rule {
        const char* name;
        const char* json;
    };
    const Rule rules[] = {
        {"deny", R"({"commands":[{"pattern":"curl"}]})"},
        {"ask", R"({"commands":[{"pattern":"curl","rule":"ask"}]})"},
    };
    for (const auto& rule : rules) {
        w.rules(rule.json);
        for (const auto& policy : policies) {
            const std::string policy_name = policy ? *policy : "the default";
            const std::string path = fmt::format("/{}-{}", rule.name, policy ? *policy : "default");
            for (const auto& s : spellings(w.hits.url(path))) {
                SCOPED_TRACE(fmt::format("{} rule | policy {} | {}", rule.name, policy_name, s.what));
                // A denial cannot be approved away, so the questions on the
                // commands the guard reads are answered "Allow"; the others
                // are refused by the user.
                const bool deny_rule = std::string(rule.name) == "deny";
                const std::string answer = deny_rule && s.sight == Sight::Seen ? "Allow" : "Deny";
                const size_t before = w.hits_at(path);
                Outcome o = w.turn(s.command, policy, answer);
                const size_t got = w.hits_at(path) - before;
                switch (s.sight) {
                case Sight::Seen:
                    EXPECT_EQ(got, 0u) << o.output;
                    EXPECT_TRUE(o.output.starts_with(guard::kRefusal)) << o.output;
                    if (!deny_rule)
                        EXPECT_TRUE(o.asked);
                    break;
                case Sight::Opaque:
                    EXPECT_EQ(got, 0u) << o.output;
                    EXPECT_TRUE(o.asked) << o.output;
                    EXPECT_TRUE(o.output.starts_with(guard::kRefusal)) << o.output;
                    break;
                case Sight::Blind:
                    // What the guard cannot see: the script's text never
                    // passes it.
                    EXPECT_EQ(got, 1u) << o.output;
                    EXPECT_FALSE(o.asked);
                    break;
                }
            }
        }
    }

    // An "ask first" command that the user allows runs, in a chat on the
    // default policy.
    w.rules(rules[1].json);
    Outcome allowed = w.turn("curl -s " + w.hits.url("/allowed"), std::nullopt, "Allow");
    EXPECT_TRUE(allowed.asked);
    EXPECT_EQ(w.hits_at("/allowed"), 1u) << allowed.output;
}

}  // namespace
}  // namespace pelunox::chat::testing
