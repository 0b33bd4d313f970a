// How a browser call reaches its operation: the native dispatcher and the
// code-action binding read the operation word and each operation's
// arguments by their own rules. The engine is the recording stand-in, whose
// answer names the engine call and its arguments as the tool made them.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "core/async.hpp"
#include "exec_fixture_test.hpp"
#include "support/recording_engine.hpp"

namespace pelunox::agent::testing {
namespace {

using executor::KeywordArgs;
using executor::Value;

void hold_engine(app::AppState& state, std::shared_ptr<test::StandInEngine> engine)
{
    auto held = std::make_shared<browser_agent::adapter::NativeBrowserAdapter>();
    held->backend = std::move(engine);
    *state.browser_engine->lock() = held;
}

// The order matters, since the error messages quote this list word for word. Handoff is missing
// because code actions do not offer it; the native test appends it.
constexpr const char* kOps = "open,snapshot,read,click,fill,type,press,scroll,eval,back,forward,reload,close,extract,"
                             "screenshot,dropdown_options,select_dropdown,find_text,find_elements,tab_new,tab_switch,"
                             "tab_list,tab_close";

TEST(BrowserDispatch, NativeCallsReadTheirOperationAndArguments)
{
    ExecFixture f;
    auto engine = std::make_shared<test::StandInEngine>();
    hold_engine(*f.state, engine);
    const std::string ops = std::string(kOps) + ",handoff";
    struct Case {
        // The operation word ignores case, but argument types are strict: a numeric target is read
        // as empty, and a scroll amount of 2.5 or an index of 2.0 is treated as not given.
        std::string args;
        // In scroll replies a dash stands for an argument that did not arrive. Text keeps its
        // blanks, hence the two spaces before Ann. An empty file_name still saves, while an absent
        // one gives an empty reply.
        std::string reply;
    } cases[] = {
        {R"({})", "Error: browser requires 'operation' \u2014 one of " + ops},
        {R"({"operation":3})", "Error: browser requires 'operation' \u2014 one of " + ops},
        {R"({"operation":"hover"})", "Error: unknown browser operation 'hover' \u2014 use " + ops},
        {R"({"operation":"Click","target":"[3]"})", "click [3]"},
        {R"({"operation":"click","target":7})", "click "},
        {R"({"operation":"fill","target":"2","text":" Ann "})", "fill 2  Ann "},
        {R"({"operation":"type","target":"2","text":"x"})", "type 2 x"},
        {R"({"operation":"press","keys":"Enter"})", "press Enter"},
        {R"({"operation":"scroll"})", "scroll - - -"},
        {R"({"operation":"scroll","target":"4","direction":"down","amount":200})", "scroll '4' 'down' 200"},
        {R"({"operation":"scroll","amount":2.5,"target":4})", "scroll - - -"},
        {R"({"operation":"scroll","target":"[4]"})", "scroll '[4]' - -"},
        {R"({"operation":"eval","js":"document.title"})", "eval document.title"},
        {R"({"operation":"dropdown_options"})", "options 0"},
        {R"({"operation":"select_dropdown","index":2.0,"text":"Blue"})", "select 0 Blue"},
        {R"({"operation":"select_dropdown","index":3,"text":"Blue"})", "select 3 Blue"},
        {R"({"operation":"find_text","text":"otter"})", "find_text otter"},
        {R"({"operation":"find_elements","selector":"a.x"})", "find_elements a.x"},
        {R"({"operation":"screenshot","file_name":""})", "saved "},
        {R"({"operation":"screenshot"})", ""},
        {R"({"operation":"tab_list"})", "list_tabs"},
        {R"({"operation":"back"})", "back"},
        {R"({"operation":"extract","query":"q"})",
         "Extraction failed: no model provider configured. Add a provider in Settings first."},
    };
    // All cases share one engine and fixture. The handoff has to come after them, because once it
    // is granted even back is refused.
    for (const auto& c : cases)
        EXPECT_EQ(f.call("browser", c.args).observation, c.reply) << c.args;

    // The handoff: refused in a headless run, else given (without a reason too).
    f.env.config.headless_browser = true;
    EXPECT_EQ(f.call("browser", R"({"operation":"handoff","reason":"login"})").observation,
              "(not available \u2014 the browser is headless; ask the user to complete such steps in their own "
              "browser or provide credentials via ask_user)");
    // The refusal must come before the engine is touched, so the window has not been shown.
    EXPECT_FALSE(engine->shown);
    // Changed on the same fixture between two calls, so the setting is read at each call and not
    // once at the start.
    f.env.config.headless_browser = false;
    EXPECT_TRUE(f.call("browser", R"({"operation":"handoff"})")
                    .observation.starts_with("The browser window is now interactive for the user (reason: )."));
    EXPECT_TRUE(engine->shown);
    // The same call returned plain back in the table above; now the handed-over state answers in
    // place of the engine.
    EXPECT_TRUE(f.call("browser", R"({"operation":"back"})").observation.starts_with("The browser is handed"));
}

TEST(BrowserDispatch, CodeActionsReadPositionsAndKeywords)
{
    ExecFixture f;
    auto engine = std::make_shared<test::StandInEngine>();
    hold_engine(*f.state, engine);
    // Declared before ctx, which holds its executor, so the loop is destroyed after it.
    LoopThread loop;
    CodeToolContext ctx;
    ctx.tools = std::make_shared<tools::Tools>(
        tools::Tools::make(tools::ToolContext{f.work, std::nullopt}, services::make_turn_services(f.state), "s1", "m1"));
    ctx.services = services::make_turn_services(f.state);
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    ctx.runtime = loop.executor();
    auto call = [&](std::vector<Value> args, KeywordArgs kwargs) {
        return code_tool_call(ctx, "browser", std::move(args), std::move(kwargs));
    };
    auto s = [](const char* v) { return Value::str(v); };
    // Navigation replies are wrapped in a context line and a view line. Most other operations
    // reply bare, and tab_switch adds only the view line.
    auto framed = [](std::string e) { return "[ctx]\n" + e + "\n[view] side panel has no tab shown right now"; };

    auto failed = call({}, {});
    ASSERT_FALSE(failed);
    // The same wording as the native tool, but without the Error: prefix and without handoff in
    // the list.
    EXPECT_EQ(failed.error().message(), std::string("browser requires 'operation' \u2014 one of ") + kOps);
    // An operation that is not a string counts as missing, not as unknown.
    failed = call({}, {{"operation", Value::integer(4)}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), std::string("browser requires 'operation' \u2014 one of ") + kOps);
    // Code actions hand nothing to the user.
    failed = call({s("handoff")}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), std::string("unknown browser operation 'handoff' \u2014 use ") + kOps);

    struct Case {
        // Positions are mapped per operation: fill takes target then text, and press takes its
        // keys. Scroll, select_dropdown and screenshot ignore a second position, so down, Blue and
        // a.png are lost there and have to be passed by keyword.
        std::vector<Value> args;
        // Visible goes by truthiness, so 1 and even the string no open a new view, while 0 does
        // not. The others are strict: an integer target becomes empty, an amount of 3.0 is dropped
        // and an index given as the string 2 falls back to 0.
        KeywordArgs kwargs;
        // For tab_switch the web- prefix is removed before the engine sees the id, so web-abrw
        // arrives as abrw.
        std::string reply;
    } cases[] = {
        {{s("OPEN"), s("http://a.test/")}, {}, framed("navigate http://a.test/")},
        {{s("open"), s("http://a.test/")}, {{"visible", Value::integer(1)}}, framed("navigate http://a.test/ new")},
        {{s("open"), s("http://a.test/")}, {{"visible", s("no")}}, framed("navigate http://a.test/ new")},
        {{s("open"), s("http://a.test/")}, {{"visible", Value::integer(0)}}, framed("navigate http://a.test/")},
        {{s("fill"), s("3"), s("ann")}, {}, "fill 3 ann"},
        {{s("fill")}, {{"target", s("3")}, {"text", s("ann")}}, "fill 3 ann"},
        {{s("fill")}, {{"target", Value::integer(12)}, {"text", s("ann")}}, "fill  ann"},
        {{s("click"), s("@5")}, {}, "click @5"},
        {{s("scroll"), s("down")}, {}, "scroll - - -"},
        {{s("scroll")}, {{"amount", Value::floating(3.0)}}, "scroll - - -"},
        {{s("scroll")}, {{"amount", Value::integer(3)}, {"direction", s("up")}}, "scroll - 'up' 3"},
        {{s("select_dropdown"), s("Blue")}, {}, "select 0 "},
        {{s("select_dropdown")}, {{"index", Value::integer(2)}, {"text", s("Blue")}}, "select 2 Blue"},
        {{s("dropdown_options")}, {{"index", s("2")}}, "options 0"},
        {{s("screenshot"), s("a.png")}, {}, ""},
        {{s("screenshot")}, {{"file_name", Value::integer(1)}}, ""},
        {{s("screenshot")}, {{"file_name", s("a.png")}}, "saved a.png"},
        {{s("press"), s("Enter")}, {}, "press Enter"},
        {{s("eval")}, {{"js", s("1")}}, "eval 1"},
        {{s("find_elements"), s("li")}, {}, "find_elements li"},
        {{s("tab_switch"), s("web-abrw")}, {}, "tab_switch abrw\n[view] side panel has no tab shown right now"},
        {{s("extract"), s("q")}, {},
         "Extraction failed: no model provider configured. Add a provider in Settings first."},
    };
    for (auto& c : cases) {
        auto r = call(c.args, c.kwargs);
        // Stops the test on a failed or non-string result, because str_value is read next.
        ASSERT_TRUE(r && r->is_str()) << c.reply;
        EXPECT_EQ(r->str_value(), c.reply);
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
