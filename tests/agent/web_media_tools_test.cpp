// search_web, web_fetch, media and computer through the native dispatcher,
// the code-action bindings and a whole turn: each reaches its tool (never
// "not available in this build") and reads its arguments as the call
// writes them.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "core/async.hpp"
#include "tools/web.hpp"
#include "support/temp_dir.hpp"
#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

using executor::KeywordArgs;
using executor::Value;

// The expected page text further down is "Tide tables High water at 06:12.": the script body must
// vanish, and the heading and paragraph must join with a single space.
const char* kPage = "<html><head><script>var hidden = 1;</script></head><body><h1>Tide tables</h1>"
                    "<p>High water at 06:12.</p></body></html>";

// Calls tools the way a code action does, over the same state and working folder as the fixture's
// native calls, so both routes can be held to the same expected strings. loop is declared before
// ctx and so is destroyed after it, which keeps the executor stored in ctx.runtime valid for as
// long as ctx exists.
struct CodeCalls {
    explicit CodeCalls(ExecFixture& f)
    {
        tools::ToolContext tc;
        tc.working_dir = f.work;
        ctx.tools =
            std::make_shared<tools::Tools>(tools::Tools::make(tc, services::make_turn_services(f.state), "s1", "m1"));
        ctx.services = services::make_turn_services(f.state);
        ctx.session_id = "s1";
        ctx.message_id = "m1";
        ctx.agent_name = "build";
        ctx.runtime = loop.executor();
    }
    std::string text(const std::string& name, std::vector<Value> args, KeywordArgs kwargs = {})
    {
        // A failed call or a non-string value records a test failure and yields an empty string,
        // so the caller's comparison goes on without dereferencing an empty result.
        auto r = code_tool_call(ctx, name, std::move(args), std::move(kwargs));
        EXPECT_TRUE(r && r->is_str()) << name << (r ? "" : ": " + r.error().message());
        return r && r->is_str() ? r->str_value() : std::string();
    }
    LoopThread loop;
    CodeToolContext ctx;
};

// The pages come from servers on 127.0.0.1, which the model's fetches
// reach only where private addresses are allowed.
struct PrivateFetch {
    // The initialiser list saves the old setting before the body switches it on; the destructor
    // puts it back even when an assertion leaves the test early.
    PrivateFetch() : before(tools::private_web_fetch_allowed()) { tools::allow_private_web_fetch(true); }
    ~PrivateFetch() { tools::allow_private_web_fetch(before); }
    bool before;
};

TEST(WebAndMediaTools, NativeCallsAndCodeActionsReachTheTools)
{
    PrivateFetch allowed;
    ExecFixture f;
    ScriptedServer site;
    // /tides is the one page served, so /gone takes the 404 branch and produces the failure text.
    site.on_request([](const Received& r) {
        if (r.target == "/tides")
            return Reply::text(200, kPage, "text/html; charset=utf-8");
        return Reply::text(404, "none");
    });
    std::string page = "URL: " + site.url("/tides") + "\n\nTide tables High water at 06:12.";
    std::string missing = "Could not fetch " + site.url("/gone") +
                          " over HTTP: HTTP 404 Not Found. The site may block plain requests \u2014 use search_web "
                          "to find the content instead.";

    EXPECT_EQ(f.call("web_fetch", Json{{"url", site.url("/tides")}}).observation, page);
    EXPECT_EQ(f.call("web_fetch", Json{{"url", site.url("/gone")}}).observation, missing);
    EXPECT_EQ(f.call("search_web", R"({"query":"   "})").observation, "Search query is empty.");
    // The native call accepts FRAMES in capitals and reports the missing path under the name
    // extract_frames.
    EXPECT_EQ(f.call("media", R"({"operation":"FRAMES"})").observation, "media extract_frames: `path` is required");
    EXPECT_TRUE(f.call("media", "{}").observation.starts_with("Unknown media operation \"\". Use probe | "));
    EXPECT_EQ(f.call("computer", "{}").observation,
              "Error: computer requires 'operation' \u2014 one of screenshot,click,move,drag,scroll,type,key,windows,"
              "ui_tree,click_element,type_element,set_value,read_element");

    CodeCalls code(f);
    EXPECT_EQ(code.text("web_fetch", {Value::str(site.url("/tides"))}), page);
    EXPECT_EQ(code.text("web_fetch", {}, {{"url", Value::str(site.url("/gone"))}}), missing);
    EXPECT_EQ(code.text("search_web", {}, {{"query", Value::str(" ")}}), "Search query is empty.");
    // A positional operation word goes first; the keywords follow as written.
    EXPECT_EQ(code.text("media", {Value::str("probe")}, {{"path", Value::str("nothing.mp4")}}),
              "File not found: nothing.mp4");
    // Unlike the native call above, the code binding keeps the case of the operation: "probe" was
    // accepted, "Probe" is unknown and quoted as written. computer does lower it, so "Fly" comes
    // back as 'fly'.
    EXPECT_TRUE(code.text("media", {}, {{"operation", Value::str("Probe")}})
                    .starts_with("Unknown media operation \"Probe\". Use probe | "));
    EXPECT_TRUE(code.text("computer", {Value::str("Fly")}).starts_with("Error: unknown computer operation 'fly'"));
}

TEST(WebAndMediaTools, ATurnReadsThePageItFetched)
{
    PrivateFetch allowed;
    WholeTurn t("openai");
    ScriptedServer site;
    // One queued reply serves the single fetch of the script.
    site.push(Reply::text(200, kPage, "text/html"));
    t.script({"web_fetch", {{"url", site.url("/tides")}}});
    auto r = t.run("When is high water?");
    ASSERT_TRUE(r) << r.error().message;
    // The final answer repeats the tool result taken from the second model request, so this text
    // has passed through the whole turn. "hidden" occurs only inside the page's script, so its
    // absence shows that the script was dropped.
    EXPECT_NE(r->find("High water at 06:12."), std::string::npos) << *r;
    EXPECT_EQ(r->find("hidden"), std::string::npos) << *r;
}

}  // namespace
}  // namespace pelunox::agent::testing
