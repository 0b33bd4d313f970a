// The in-app engine on real pages in WebKitGTK: snapshots, actions and
// their answers, navigation and history.

#include "browser_agent/engine_fixture.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

using test::PageServer;

// Pages with the shapes the page bridge must handle.
void add_pages(PageServer& s)
{
    s.page("/hidden-body", "<title>Hidden</title><body style='display:none'><button>Secret</button></body>");
    // The button asks for display:block, but an ancestor with display:none still keeps it off the
    // screen. A check of the element's own style alone would wrongly keep it.
    s.page("/subtree", "<title>Subtree</title><body><div style='display:none'><p>gone</p>"
                       "<button style='display:block'>inner</button></div><p>kept text</p></body>");
    // The link sits directly in the body and the button one div deeper, so the snapshot's numbers
    // and its indentation can be told apart.
    s.page("/numbers", "<title>Numbers</title><body><a href='#x'>x</a><div><button>y</button></div></body>");
    // The button's centre is at (50, 25), under a cover that is 300 by 100 and comes later in the
    // document. A pointer click there would land on the cover, and the title changes only if the
    // button's own handler runs.
    s.page("/covered",
           "<title>Covered</title><body><button id='b' style='position:absolute;left:10px;top:10px;width:80px;"
           "height:30px' onclick=\"document.title='clicked'\">Go</button><div style='position:absolute;left:0;"
           "top:0;width:300px;height:100px;background:#eee'>cover</div></body>");
    s.page("/form", "<title>Form</title><body><form action='/submitted' method='get'><input name='q' "
                    "placeholder='Search'></form></body>");
    // The name field has a value that should be shown, and the password field has both a value to
    // withhold and a placeholder that may be shown instead.
    s.page("/password", "<title>Login</title><body><input id='u' name='user' value='alice'>"
                        "<input id='p' type='password' name='pw' value='hunter2-secret' placeholder='Password'>"
                        "</body>");
    // The second option is selected, and its value differs from its label, so the test can see
    // which of the two is reported.
    s.page("/select", "<title>Select</title><body><select id='s'><option value='a'>Apple</option>"
                      "<option value='b' selected>Banana</option></select></body>");
    s.page("/shadow", "<title>Shadow</title><body><div id='host'>light</div><script>"
                      "document.getElementById('host').attachShadow({mode:'open'}).innerHTML="
                      "'<button>inside shadow</button>';</script></body>");
    s.page("/iframe", "<title>Frame</title><body><iframe src='/numbers' style='width:300px;height:200px'></iframe>"
                      "</body>");
    // The image request is left unanswered, which holds back the page's load event.
    s.page("/slow", "<title>Slow</title><body><p>slow page</p><img src='/hang'></body>");
    // The fake answers in the bridge's own form with another title and a null tree, so its use
    // would show in the snapshot. The try block keeps a refused assignment from raising an error
    // in the page.
    s.page("/forged",
           "<title>Forged</title><body><p>real content</p><script>try { window.__pelunox_ab2 = {run: function () {"
           " return Promise.resolve({url: 'http://evil/', title: 'forged', tree: null}); }}; } catch (e) {}"
           "</script></body>");
    // The needle has 5000 px above it and 5000 px below, so it starts out of view and can be
    // scrolled to without running into either end.
    std::string tall = "<title>Tall</title><body style='margin:0'><div style='height:5000px'>top</div>"
                       "<section><div><p id='needle'>the needle text</p></div></section>"
                       "<div style='height:5000px'>end</div></body>";
    s.page("/tall", tall);
    s.page("/a", "<title>Page A</title><body><a id='to-b' href='/b'>to b</a></body>");
    s.page("/b", "<title>Page B</title><body><p>page b</p></body>");
    // The id starts with a digit and contains a dot and a colon, none of which may stand unescaped
    // in a CSS id selector.
    s.page("/odd-id", "<title>Odd</title><body><button id='2.x:y' onclick=\"document.title='odd'\">odd</button></body>");
    s.page("/inputs", "<title>Inputs</title><body><input id='t' value='ab'><textarea id='ta'>x</textarea></body>");
}

class EnginePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: what follows uses the UI runtime, and a skip here leaves SetUp and
        // keeps the test body from running.
        PELUNOX_NEED_RUNTIME();
        add_pages(server);
        // The runtime is shared by the whole process, so this closes the view an earlier test left
        // and starts on this test's empty profile.
        engine = fresh_engine(dir.path());
        ASSERT_TRUE(engine);
        // A real viewport: the view is docked at a size, as the UI would.
        ASSERT_TRUE(sync_browser_view(0, 0, 800, 600, true));
    }
    // Returns the snapshot text, or "error: " and the message, so a failed navigation shows up in
    // the caller's comparison instead of ending the test.
    std::string go(const std::string& path) { return text_of(run(engine->navigate(server.url(path), false))); }
    // Gives the raw JSON answer, for fields the text form leaves out. If the call itself fails,
    // the test is marked failed and goes on with a null value. An answer with success false still
    // counts as an answer.
    Json bridge(const std::string& action, Json args = Json::object())
    {
        auto r = run(engine->call_bridge(action, std::move(args)));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? *r : Json();
    }
    std::string eval(const std::string& code) { return text_of(run(engine->eval_js(code))); }

    // The fixture pages are on 127.0.0.1.
    test::PrivateReach reach;
    // Members are destroyed in reverse order, so the fixture lets go of the engine before the
    // profile folder and this server go.
    PageServer server;
    test::TempDir dir;
    std::shared_ptr<NativeWebviewBackend> engine;
};

TEST_F(EnginePages, SnapshotsKeepVisibleElementsAndNumberThemInDocumentOrder)
{
    auto hidden = go("/hidden-body");
    // The title is still reported, but with a null tree nothing follows it. The blank page below
    // differs: it adds a note that the page may still be loading.
    EXPECT_EQ(hidden, "URL: " + server.url("/hidden-body") + "\nTitle: Hidden\n");
    EXPECT_TRUE(bridge("tree_snapshot")["tree"].is_null());
    EXPECT_EQ(text_of(run(engine->navigate("about:blank", false))),
              "URL: about:blank\nTitle: \n(empty — page may still be loading; try snapshot again)");

    auto subtree = go("/subtree");
    EXPECT_NE(subtree.find("p: kept text"), std::string::npos) << subtree;
    EXPECT_EQ(subtree.find("inner"), std::string::npos) << subtree;
    EXPECT_EQ(subtree.find("gone"), std::string::npos) << subtree;

    auto numbers = go("/numbers");
    // Numbers count the elements that can be acted on, while tabs follow depth. The div takes a
    // level but no number, so y is [2] at two tabs.
    EXPECT_NE(numbers.find("\t[1]<a role=\"link\"> \"x\"\n"), std::string::npos) << numbers;
    EXPECT_NE(numbers.find("\t\t[2]<button role=\"button\"> \"y\"\n"), std::string::npos) << numbers;

    // The shadow host is kept; its tree is not entered.
    go("/shadow");
    auto shadow = bridge("tree_snapshot");
    auto host = shadow["tree"]["children"][0];
    EXPECT_EQ(host["isShadowHost"], true);
    EXPECT_EQ(host["shadowType"], "open");
    // The button inside the shadow tree would have been given a number had the walk gone in, so an
    // empty map proves it did not.
    EXPECT_TRUE(shadow["selectorMap"].empty()) << shadow.dump();

    // A large frame is one numbered element; its document is not entered.
    auto frame = go("/iframe");
    EXPECT_NE(frame.find("[1]<iframe role=\"\">"), std::string::npos) << frame;
    // The framed page holds a link and a button. Entering it would have produced at least a [2].
    EXPECT_EQ(frame.find("[2]"), std::string::npos) << frame;
}

TEST_F(EnginePages, PasswordValuesNeverLeaveThePage)
{
    auto text = go("/password");
    EXPECT_NE(text.find("\"alice\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Password\""), std::string::npos) << text;
    // The raw JSON is searched because a value dropped from the text could still be carried in it.
    auto raw = bridge("tree_snapshot").dump();
    EXPECT_EQ(raw.find("hunter2"), std::string::npos) << raw;
    auto filled = bridge("fill", {{"selector", "#p"}, {"text", "new-secret"}});
    EXPECT_EQ(filled["success"], true);
    // The fill succeeds, yet the answer gives an empty value. Otherwise the text just typed would
    // come back through the reply.
    EXPECT_EQ(filled["value"], "");
    EXPECT_EQ(bridge("tree_snapshot").dump().find("new-secret"), std::string::npos);
}

TEST_F(EnginePages, ClickFillTypePressAndTheirAnswers)
{
    go("/covered");
    auto clicked = bridge("click", {{"selector", "#b"}});
    // The cover takes the pointer's place over the button, so the click is made from script, and
    // the answer says so.
    EXPECT_EQ(clicked["method"], "js-click");
    EXPECT_EQ(eval("document.title"), "JS result: \"clicked\"");

    go("/inputs");
    // The prefix "css:" marks a selector and is not part of it. The quote inside the text is
    // escaped in the answer but reaches the field as typed.
    EXPECT_EQ(text_of(run(engine->fill("css:#t", "a\"b"))), "Filled element at selector \"#t\" with \"a\\\"b\"");
    EXPECT_EQ(eval("document.getElementById('t').value"), "JS result: \"a\\\"b\"");
    // Typing adds to what the field holds, where fill replaces it: a"b becomes a"bcd, and x in the
    // textarea becomes xyz.
    EXPECT_EQ(text_of(run(engine->type_text("css:#t", "cd"))), "Typed \"cd\" into element at selector \"#t\"");
    EXPECT_EQ(eval("document.getElementById('t').value"), "JS result: \"a\\\"bcd\"");
    EXPECT_EQ(text_of(run(engine->type_text("css:#ta", "yz"))), "Typed \"yz\" into element at selector \"#ta\"");
    EXPECT_EQ(eval("document.getElementById('ta').value"), "JS result: \"xyz\"");
    // A bare "#t" is neither a "css:" selector nor a number in brackets, so it is rejected as a
    // target. "[42]" is well formed and fails later, when no element has that number.
    EXPECT_EQ(text_of(run(engine->click("#t"))), "error: Invalid target #t");
    EXPECT_EQ(text_of(run(engine->click("[42]"))), "error: element not found: 42");

    // Enter in a form field submits the form; the answer comes once the
    // submitted page has committed, so the address is already the new one.
    go("/form");
    // The number refers to the snapshot taken by the navigation just before, in which the input is
    // the one numbered element.
    EXPECT_EQ(text_of(run(engine->fill("[1]", "pelunox"))), "Filled [1] with \"pelunox\"");
    EXPECT_EQ(text_of(run(engine->press("Enter"))), "Pressed Enter");
    EXPECT_EQ(engine->current_url(), server.url("/submitted?q=pelunox"));

    // A path made from an id that is not a plain name still finds it.
    go("/odd-id");
    auto selector = bridge("tree_snapshot")["selectorMap"]["1"]["selector"].get<std::string>();
    // A leading digit is written as its code point and a space, so 2 becomes \32 followed by a
    // space, and the dot and colon take a backslash each. The C++ literal doubles every backslash.
    EXPECT_EQ(selector, "button#\\32 \\.x\\:y");
    EXPECT_TRUE(run(engine->click("css:" + selector)));
    EXPECT_EQ(eval("document.title"), "JS result: \"odd\"");

    go("/select");
    // The select is shown with its current value, b, and not with the label Banana.
    EXPECT_NE(text_of(run(engine->snapshot())).find("[1]<select role=\"combobox\"> \"b\""), std::string::npos);
    EXPECT_EQ(text_of(run(engine->dropdown_options(1))),
              "error: dropdown_options not yet implemented for the native WebView engine");
}

TEST_F(EnginePages, ScrollAndFindTextMeanWhatTheySay)
{
    go("/tall");
    auto scroll_y = [&] { return eval("window.scrollY"); };
    EXPECT_EQ(text_of(run(engine->scroll(std::nullopt, "bottom", std::nullopt))), "Scrolled bottom");
    // Kept as text, since the exact offset depends on layout. It is enough that it is not 0 and
    // that scrolling up changes it.
    auto bottom = scroll_y();
    EXPECT_NE(bottom, "JS result: 0");
    EXPECT_EQ(text_of(run(engine->scroll(std::nullopt, "up", 100))), "Scrolled up");
    EXPECT_NE(scroll_y(), bottom);
    EXPECT_EQ(text_of(run(engine->scroll(std::nullopt, "top", std::nullopt))), "Scrolled top");
    EXPECT_EQ(scroll_y(), "JS result: 0");
    // With no direction and no amount the page moves down 400 px. Starting from the top makes the
    // offset exactly 400.
    EXPECT_EQ(text_of(run(engine->scroll(std::nullopt, std::nullopt, std::nullopt))), "Scrolled down");
    EXPECT_EQ(scroll_y(), "JS result: 400");
    EXPECT_EQ(text_of(run(engine->scroll(std::nullopt, "sideways", std::nullopt))),
              "error: unknown scroll direction: sideways (use up, down, top or bottom)");

    // Back to the top first, so that the offset measured below can only come from find_text.
    ASSERT_TRUE(run(engine->scroll(std::nullopt, "top", std::nullopt)));
    EXPECT_EQ(text_of(run(engine->find_text("the needle"))), "JS result: \"Scrolled to text: the needle\"");
    // Drops the 11 characters of "JS result: " and leaves the number.
    auto y = std::stod(scroll_y().substr(11));
    // The needle is about 5000 px down and the view is 600 px high, so wherever in the view it
    // lands the offset is above 4000.
    EXPECT_GT(y, 4000);
    EXPECT_EQ(text_of(run(engine->find_text("no such words"))), "JS result: \"Text not found: no such words\"");
    EXPECT_EQ(text_of(run(engine->find_elements("p"))), "JS result: \"1. <p> the needle text\"");
}

TEST_F(EnginePages, EvaluationAnswers)
{
    go("/numbers");
    struct Case {
        std::string code;
        std::string answer;
    };
    // The cases share one page and run in order, which the typeof case depends on: it checks that
    // the a and n declared earlier are gone. {a:1} is read as an object and not as a block, and a
    // promise is not awaited, so it prints as an empty object.
    const Case cases[] = {
        {"1+1", "JS result: 2"},
        {"document.title", "JS result: \"Numbers\""},
        {"undefined", "JS result: undefined"},
        {"{a:1}", "JS result: {\"a\":1}"},
        {"Promise.resolve(3)", "JS result: {}"},
        // Statements: the last expression's value is the result, and what
        // they declare stays inside the one evaluation.
        {"let a = 1", "JS result: undefined"},
        {"let a = 2; a * 3", "JS result: 6"},
        {"const t = document.title;\nt + '!'", "JS result: \"Numbers!\""},
        {"if (document.title) { 'yes' } else { 'no' }", "JS result: \"yes\""},
        {"var n = 0; for (const el of document.querySelectorAll('a, button')) n++; n", "JS result: 2"},
        {"typeof a + ' ' + typeof n", "JS result: \"undefined undefined\""},
        {"throw new Error('boom')", "error: Error: boom"},
        {"let x = 1; throw new TypeError('late')", "error: TypeError: late"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.code), c.answer) << c.code;
    // Just the error's name is looked for, because the rest of a syntax error's wording belongs to
    // the JavaScript engine.
    EXPECT_NE(eval("let = = 1").find("SyntaxError"), std::string::npos);
    // An unknown action is answered by the bridge itself, so the call succeeds and the failure is
    // in the JSON.
    EXPECT_EQ(bridge("foo"), Json({{"success", false}, {"error", "unknown action: foo"}}));
}

TEST_F(EnginePages, NavigationAnswersWithTheNewPage)
{
    auto a = go("/a");
    EXPECT_NE(a.find("Title: Page A"), std::string::npos) << a;
    auto b = go("/b");
    EXPECT_NE(b.find("Title: Page B"), std::string::npos) << b;

    // A page whose load never completes still answers with its own address.
    auto slow = go("/slow");
    // The snapshot has to be of this page: an answer taken too early would still show /b.
    EXPECT_TRUE(slow.starts_with("URL: " + server.url("/slow") + "\nTitle: Slow\n")) << slow;

    // History steps and clicks: the URL is the one the view shows.
    go("/a");
    // A click or a key that sends the page elsewhere answers once the new
    // page has committed: the address right after it is the new one.
    EXPECT_EQ(text_of(run(engine->click("css:#to-b"))), "Clicked element at selector \"#to-b\"");
    EXPECT_EQ(engine->current_url(), server.url("/b"));
    EXPECT_EQ(text_of(run(engine->back())), "Navigated back");
    EXPECT_EQ(engine->current_url(), server.url("/a"));
    EXPECT_EQ(text_of(run(engine->forward())), "Navigated forward");
    EXPECT_EQ(engine->current_url(), server.url("/b"));
    EXPECT_EQ(text_of(run(engine->reload())), "Reloaded");
    EXPECT_EQ(text_of(run(engine->list_tabs())),
              "Open tabs (1):\n> " + server.url("/b") + " — " + server.url("/b") + " [active]");
    EXPECT_EQ(run(engine->tab_context()), "[PeluNox browser (docked)] " + server.url("/b") + " (1 tab)");

    // A closed engine comes back with a new view on its next operation,
    // whichever operation that is.
    for (const char* after : {"navigate", "back", "eval", "snapshot"}) {
        EXPECT_EQ(text_of(run(engine->close())), "Closed the browser engine");
        // The lookup runs on the UI thread, where the helper waits for its result.
        EXPECT_FALSE(on_ui_now([] { return app_handle()->find_webview(kEngineLabel) != nullptr; }).value());
        // The std::string on the right makes these comparisons go by content. Two plain char
        // pointers would be compared by address.
        std::string answer = after == std::string("navigate") ? go("/a")
                             : after == std::string("back")   ? text_of(run(engine->back()))
                             : after == std::string("eval")   ? eval("1 + 1")
                                                              : text_of(run(engine->snapshot()));
        // A new view has no history, yet going back must not be an error.
        EXPECT_FALSE(answer.starts_with("error:")) << after << ": " << answer;
        EXPECT_TRUE(on_ui_now([] { return app_handle()->find_webview(kEngineLabel) != nullptr; }).value()) << after;
    }
    EXPECT_NE(go("/b").find("Title: Page B"), std::string::npos);

}

TEST_F(EnginePages, APageCannotReplaceTheBridge)
{
    auto text = go("/forged");
    // The comparison is case-sensitive: the page's own title is "Forged" and the fake's is
    // "forged". The fake's null tree would also have left out the paragraph checked next.
    EXPECT_NE(text.find("Title: Forged"), std::string::npos) << text;
    EXPECT_NE(text.find("real content"), std::string::npos) << text;
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter
