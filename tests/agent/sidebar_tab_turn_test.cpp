// The side-panel tab tool through the native dispatcher, the code-action
// binding and a whole turn against the scripted provider, over the tab list
// of a real application state.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "browser/app_tabs.hpp"
#include "core/async.hpp"
#include "support/temp_dir.hpp"
#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

using executor::KeywordArgs;
using executor::Value;

// Calls the sidebar_tab tool by three routes and compares its replies with the tab list kept in
// the application state, so a reply that claims a change without making it is noticed. Each test
// has a state of its own, but the calls within a test build on one another: a tab opened by one
// call is what the later ones list, read or close, so their order matters. Replies that go on with
// generated ids or page text are compared by their beginning.
TEST(SidebarTabTool, NativeCallsAnswerFromTheTabList)
{
    ExecFixture f;
    struct Case {
        std::string args;
        std::string starts;
    } cases[] = {
        {R"({})", "Error: sidebar_tab requires 'operation' \u2014 one of list,get,activate,close,undock,dock,open"},
        {R"({"operation":7})", "Error: sidebar_tab requires 'operation'"},
        {R"({"operation":"Shelve"})",
         "Error: unknown sidebar_tab operation 'shelve' \u2014 use list,get,activate,close,undock,dock,open"},
        {R"({"operation":"LIST"})", "No tabs open."},
        {R"({"operation":"open","app":"browser","kind":"html","content":"<b>hi</b>","title":"Made"})",
         "Opened browser tab "},
        {R"({"operation":"get","tab_id":"nope"})", "Tab not found: nope (No embedded UI runtime"},
        {R"({"operation":"activate","tab_id":"nope"})", "Tab not found: nope"},
        {R"({"operation":"undock","tab_id":"nope"})", "Tab not found: nope"},
        {R"({"operation":"close","tab_id":"nope"})", "Tab not found: nope"},
        {R"({"operation":"dock","tab_id":"nope"})", "Docked tab nope back to the sidebar tabs."},
        {R"({"operation":"list"})", "Open tabs (1):\n- "},
    };
    // Runs from top to bottom on one fixture: "LIST" finds no tabs because it stands before
    // "open", and the last "list" finds the one made in between. The reply to "Shelve" shows that
    // the operation is lower-cased before it is looked up. "dock" reports success for an unknown
    // id, and the count of 1 after it shows that it added no tab.
    for (const auto& c : cases) {
        std::string observation = f.call("sidebar_tab", c.args).observation;
        EXPECT_TRUE(observation.starts_with(c.starts)) << c.args << ": " << observation;
    }
    // A copy, so nothing stays locked while the calls below change the list, and the id can still
    // be read after the tab is closed.
    auto tabs = *f.state->app_tabs().lock();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    EXPECT_EQ(tabs.tabs[0].title, "Made");
    EXPECT_EQ(f.call("sidebar_tab", Json{{"operation", "close"}, {"tab_id", tabs.tabs[0].id}}).observation,
              "Closed tab " + tabs.tabs[0].id);
    // Looks at the live list again, because the copy above still holds the closed tab.
    EXPECT_TRUE(f.state->app_tabs().lock()->tabs.empty());
}

TEST(SidebarTabTool, CodeActionsCallTheSameOperations)
{
    ExecFixture f;
    // Declared before ctx, which holds its executor, and so destroyed after it.
    LoopThread loop;
    CodeToolContext ctx;
    tools::ToolContext tc;
    tc.working_dir = f.work;
    // The tools get the same session and message ids as ctx below; the two must stay in step.
    ctx.tools = std::make_shared<tools::Tools>(tools::Tools::make(tc, services::make_turn_services(f.state), "s1", "m1"));
    ctx.services = services::make_turn_services(f.state);
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    ctx.runtime = loop.executor();
    auto call = [&](std::vector<Value> args, KeywordArgs kwargs) {
        return code_tool_call(ctx, "sidebar_tab", std::move(args), std::move(kwargs));
    };
    // For calls that must return a string. Any other outcome is recorded as a failure and gives an
    // empty string, so the caller's comparison fails instead of reading a missing value. Calls
    // expected to fail use call directly.
    auto text = [&](std::vector<Value> args, KeywordArgs kwargs) {
        auto r = call(std::move(args), std::move(kwargs));
        EXPECT_TRUE(r && r->is_str()) << (r ? "" : r.error().message());
        return r && r->is_str() ? r->str_value() : std::string();
    };

    // A missing or unknown operation is an error on this route, and its message lacks the "Error:
    // " that the native observation starts with.
    auto failed = call({}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "sidebar_tab requires 'operation' \u2014 one of list,get,activate,close,undock,dock,open");
    // Lower-cased but not trimmed: "Dock " becomes "dock " and no longer matches the operation.
    failed = call({Value::str("Dock ")}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "unknown sidebar_tab operation 'dock ' \u2014 use list,get,activate,close,undock,dock,open");

    EXPECT_EQ(text({Value::str("list")}, {}), "No tabs open.");
    // The app comes from its keyword only; the url is positional 1.
    test::write_text(f.work / "plan.md", "# Plan\n\nPlant the tulips.\n");
    // The relative path names the file just written to the working directory set in tc. focus is
    // passed as the integer 1, not as a boolean.
    std::string opened = text({Value::str("open")}, {{"path", Value::str("plan.md")}, {"focus", Value::integer(1)}});
    EXPECT_TRUE(opened.starts_with("Opened document tab ")) << opened;
    EXPECT_NE(opened.find("tulips"), std::string::npos) << opened;
    std::string alias = text({Value::str("open"), Value::str("https://example.test/")}, {{"app", Value::str("browser")}});
    EXPECT_TRUE(alias.starts_with("(sidebar_tab 'open' with a URL is a legacy alias")) << alias;

    auto tabs = *f.state->app_tabs().lock();
    // Still one tab after two "open" calls: the call with the URL answered with its notice and
    // added none.
    ASSERT_EQ(tabs.tabs.size(), 1u);
    std::string id = tabs.tabs[0].id;
    EXPECT_EQ(tabs.active, id);
    // The id is taken as the second positional argument here and as the keyword tab_id in the next
    // call.
    EXPECT_TRUE(text({Value::str("get"), Value::str(id)}, {}).starts_with("Tab " + id + " (")) << id;
    EXPECT_TRUE(text({Value::str("activate")}, {{"tab_id", Value::str(id)}}).starts_with("Brought tab " + id));
    EXPECT_EQ(text({}, {{"operation", Value::str("close")}, {"tab_id", Value::str(id)}}), "Closed tab " + id);
    // A second close of the same id is an ordinary text reply, not an error like the missing
    // operation above.
    EXPECT_EQ(text({Value::str("close"), Value::str(id)}, {}), "Tab not found: " + id);
}

TEST(SidebarTabTool, ATurnOpensGeneratedContentInTheSidePanel)
{
    WholeTurn t("openai");
    t.script({"sidebar_tab",
              {{"operation", "open"}, {"app", "browser"}, {"kind", "text"}, {"content", "The otter report."}}});
    auto r = t.run("Show me the report in the side panel.");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->find("Content snapshot:\nThe otter report."), std::string::npos) << *r;
    EXPECT_EQ(r->find("not available in this build"), std::string::npos) << *r;
    auto tabs = *t.state->app_tabs().lock();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    // The tab just opened is also the active one, although the call did not ask for focus.
    EXPECT_EQ(tabs.active, tabs.tabs[0].id);
}

}  // namespace
}  // namespace pelunox::agent::testing
