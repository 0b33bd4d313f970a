// The web interface in a real browser: headless chromium, driven over the
// DevTools protocol, against the built manager serving frontend/dist.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include "api/test_http_client.hpp"
#include "support/cdp_driver.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "webui/manager_process.hpp"
#include "webui/scripted_model.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// Unwraps a Result inside a test, failing with its message.
#define ASSERT_OK_AND(var, expr)                                   \
    auto var##_result = (expr);                                    \
    ASSERT_TRUE(var##_result) << var##_result.error().message();   \
    auto& var = *var##_result
// As ASSERT_OK, with more context streamed into the failure message.
#define ASSERT_OK_CTX(expr, context)                                          \
    do {                                                                      \
        auto ok_result_ = (expr);                                             \
        ASSERT_TRUE(ok_result_) << ok_result_.error().message() << context;   \
    } while (0)
#define ASSERT_OK(expr) ASSERT_OK_CTX(expr, "")

std::string js(const std::string& text) { return Json(text).dump(); }

class WebUi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!find_chromium())
            return;
        auto manager = ManagerProcess::start(PELUNOX_EXE, PELUNOX_DIST_DIR);
        if (!manager) {
            start_error_ = manager.error().message();
            return;
        }
        manager_ = std::move(*manager);
        auto browser = Browser::launch();
        if (!browser) {
            start_error_ = browser.error().message();
            return;
        }
        browser_ = std::move(*browser);
        // The page holds the user's credential as the interface that
        // `pelunox web` opens does: through the manager's one-time link.
        auto link = manager_->open_link();
        if (!link) {
            start_error_ = link.error().message();
            return;
        }
        // It leads on to the interface, without the code in the address.
        auto opened = browser_->call("Page.navigate", Json{{"url", *link}});
        auto landed = opened
                          ? browser_->wait_for(fmt::format("location.href === {} && document.readyState === 'complete'",
                                                           js(manager_->url("/"))))
                          : Result<Json>(tl::unexpected(opened.error()));
        if (!landed)
            start_error_ = "the one-time link did not open the interface: " + landed.error().message();
    }

    static void TearDownTestSuite()
    {
        browser_.reset();
        manager_.reset();
    }

    void SetUp() override
    {
        if (!find_chromium())
            GTEST_SKIP() << "chromium is not installed: the browser tests need Debian's chromium package";
        ASSERT_TRUE(start_error_.empty()) << start_error_;
        ASSERT_OK(browser_->navigate(manager_->url("/")));
        ASSERT_OK(browser_->evaluate("localStorage.clear(), true"));
        ASSERT_OK(browser_->navigate(manager_->url("/")));
        ASSERT_OK(browser_->wait_for("typeof window.PeluNox === 'object'"));
        errors_before_ = browser_->page_errors().size();
    }

    void TearDown() override
    {
        if (!browser_)
            return;
        auto errors = browser_->page_errors();
        for (size_t i = errors_before_; i < errors.size(); ++i)
            ADD_FAILURE() << "page error: " << errors[i];
    }

    Browser& page() { return *browser_; }
    ManagerProcess& manager() { return *manager_; }

    static inline std::unique_ptr<ManagerProcess> manager_;
    static inline std::unique_ptr<Browser> browser_;
    static inline std::string start_error_;
    size_t errors_before_ = 0;
};

TEST_F(WebUi, ManagerServesTheInterfaceFromItsOwnOrigin)
{
    auto index = http_call(manager().port(), "GET", "/");
    EXPECT_EQ(index.status, 200u);
    EXPECT_NE(index.header("content-type").find("text/html"), std::string::npos);
    // The script the index names, by absolute path under /assets with a
    // hash in its name (the first screen's styles are inside the index).
    std::vector<std::string> assets;
    for (size_t at = index.body.find("\"/assets/"); at != std::string::npos;
         at = index.body.find("\"/assets/", at + 1)) {
        const std::string named = index.body.substr(at + 1, index.body.find('"', at + 1) - at - 1);
        if (std::find(assets.begin(), assets.end(), named) == assets.end())
            assets.push_back(named);
    }
    ASSERT_EQ(assets.size(), 1u) << index.body;
    EXPECT_NE(index.body.find("<style>"), std::string::npos);
    for (const auto& file : assets) {
        EXPECT_TRUE(file.starts_with("/assets/app-")) << file;
        auto res = http_call(manager().port(), "GET", file);
        EXPECT_EQ(res.status, 200u) << file;
        EXPECT_FALSE(res.body.empty()) << file;
        EXPECT_EQ(res.header("cache-control"), "public, max-age=31536000, immutable") << file;
        // Compressed at build time, sent to whoever accepts it.
        auto packed = http_call(manager().port(), "GET", file, {{"Accept-Encoding", "gzip, br"}});
        EXPECT_EQ(packed.header("content-encoding"), "br") << file;
        EXPECT_LT(packed.body.size(), res.body.size() / 2) << file;
    }
    EXPECT_EQ(http_call(manager().port(), "GET", "/", {{"If-None-Match", index.header("etag")}}).status, 304u);

    ASSERT_OK_AND(title, page().evaluate("document.title"));
    EXPECT_EQ(title, "PeluNox");
    // Every resource the page loaded came from the manager itself.
    ASSERT_OK_AND(foreign, page().evaluate(
        "performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith(location.origin))"));
    EXPECT_EQ(foreign, Json::array());
    // The composer and the chat list are there and labelled.
    ASSERT_OK_AND(labelled, page().evaluate(
        "!!document.querySelector('label[for=input]') && document.getElementById('input').dir === 'auto'"
        " && !!document.querySelector('aside[aria-label]') && !!document.querySelector('[aria-live]')"));
    EXPECT_EQ(labelled, true);
}

TEST_F(WebUi, MarkdownRendererKeepsMarkupButNeverScripts)
{
    struct Case {
        std::string input;
        std::vector<std::string> contains;
    };
    const std::vector<Case> cases = {
        {"<script>alert(1)</script>\n\nafter", {"<p dir=\"auto\">after</p>"}},
        {"<img src=x onerror=alert(1)>", {}},
        {"[click](javascript:alert(1))", {"click"}},
        {"[x](https://x.org/\" onmouseover=\"alert(1))", {}},
        {"[x](java\tscript:alert(1))", {}},
        {"<a href=\"javascript:alert(1)\">a</a> <b onclick=\"alert(1)\">b</b>", {"<b>b</b>"}},
        {"[site](https://example.org/a?b=1&c=2)",
         {"<a href=\"https://example.org/a?b=1&amp;c=2\" target=\"_blank\" rel=\"noopener noreferrer\">site</a>"}},
        {"**bold**, *it* and `a<b`", {"<strong>bold</strong>", "<em>it</em>", "<code dir=\"ltr\">a&lt;b</code>"}},
        {"```js\nif (a < b) {}\n```", {"<pre dir=\"ltr\"><code class=\"language-js\" dir=\"ltr\">if (a &lt; b) {}\n</code></pre>"}},
        {"- one\n- two\n\n1. first", {"<ul dir=\"auto\">\n<li dir=\"auto\">one</li>", "<ol dir=\"auto\">\n<li dir=\"auto\">first</li>"}},
        {"# Title\n> quoted **x**", {"<h1 dir=\"auto\">Title</h1>", "<blockquote dir=\"auto\">\n<p dir=\"auto\">quoted <strong>x</strong></p>"}},
        {"`<b>` in **`code`**", {"<code dir=\"ltr\">&lt;b&gt;</code>", "<strong><code dir=\"ltr\">code</code></strong>"}},
        {"[a](https://x.org/_f_) _b_", {"<a href=\"https://x.org/_f_\"", "<em>b</em>"}},
    };
    for (const auto& c : cases) {
        ASSERT_OK_AND(html, page().evaluate("PeluNox.markdown(" + js(c.input) + ")"));
        for (const auto& piece : c.contains)
            EXPECT_NE(html.get<std::string>().find(piece), std::string::npos)
                << "input: " << c.input << "\nhtml: " << html.get<std::string>() << "\nmissing: " << piece;
        // Parsed by the browser itself: no script, no handler, no address
        // other than http(s) or mailto.
        ASSERT_OK_AND(unsafe, page().evaluate(
            "(() => { const t = document.createElement('template'); t.innerHTML = PeluNox.markdown(" + js(c.input) +
            "); return [...t.content.querySelectorAll('*')].filter(e => ['SCRIPT','IMG','IFRAME','STYLE'].includes("
            "e.tagName) || [...e.attributes].some(a => a.name.startsWith('on') || (a.name === 'href' && "
            "!/^(https?:|mailto:)/i.test(a.value)))).map(e => e.outerHTML); })()"));
        EXPECT_EQ(unsafe, Json::array()) << "input: " << c.input;
    }
}

// The parts of a message as a turn streams them, fed to the page's event
// handler in the order the session's stream delivers them.
TEST_F(WebUi, ChatViewRendersEachKindOfPartLive)
{
    const std::string events = R"js(
      const P = PeluNox, part = (p) => P.applyEvent('message.part', {message_id: 'a1', part: p});
      P.applyEvent('message.created', {id: 'u1', role: 'user', content: 'سلام، این فایل را درست کن', parts: []});
      P.applyEvent('message.created', {id: 'a1', role: 'assistant', content: '', parts: []});
      part({type: 'reasoning_delta', id: 'reasoning-1', text: 'The user '});
      part({type: 'reasoning_delta', id: 'reasoning-1', text: 'wants a fix.'});
      part({type: 'text_delta', id: 'text-1', text: 'Hel'});
      part({type: 'text_delta', id: 'text-1', text: 'lo **wor'});
      part({type: 'text_delta', id: 'text-1', text: 'ld**'});
      part({type: 'tool', id: 'tool-1-0', name: 'read_file', state: 'running', input: {path: 'a.txt'}});
      part({type: 'tool', id: 'tool-1-0', name: 'read_file', state: 'complete', input: {path: 'a.txt'}, output: 'old body'});
      part({type: 'file_diff', id: 'diff-1', file: 'a.txt', patch: '--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old body\n+new body',
            additions: 1, deletions: 1, status: 'modified'});
      part({type: 'retry', id: 'retry', attempt: 2, message: 'The provider is overloaded', code: 'overloaded', next: Date.now() + 10000});
      P.applyEvent('question.asked', {request_id: 'q1', session_id: 's1', question: 'Keep a backup?',
                                      options: ['Yes', 'No'], message_id: 'a1', kind: 'ask'});
      P.applyEvent('message.created', {id: 'a2', role: 'assistant', content: '', parts: []});
      P.applyEvent('message.part', {message_id: 'a2', part: {type: 'text', id: 'text-e', text: 'Error: No models found'}});
      true)js";
    // The conversation is drawn once its view is in the page: events that
    // came before would only be kept, not drawn.
    ASSERT_OK(page().wait_for("!!document.querySelector('#messages') && !!document.getElementById('input')"));
    ASSERT_OK(page().evaluate(events));
    ASSERT_OK(page().wait_for("!!document.querySelector('#messages li[data-id=\"a1\"] .part-question') && "
                              "!!document.querySelector('#messages li[data-id=\"a2\"] .md')"));

    ASSERT_OK_AND(view, page().evaluate(R"js((() => {
      const a1 = document.querySelector('#messages li[data-id="a1"]');
      const q = (s) => a1.querySelectorAll(s);
      const user = document.querySelector('#messages li[data-id="u1"] .md.typed');
      return {
        texts: [...q('.part-text')].map(e => e.innerHTML.trim()),
        reasoning_folded: q('.part-reasoning')[0].tagName === 'DETAILS' && !q('.part-reasoning')[0].open,
        reasoning: [...q('.part-reasoning')].map(e => e.textContent),
        tools: [...q('.part-tool')].map(e => e.textContent),
        diff_added: [...q('.part-file_diff .diff .add')].map(e => e.textContent),
        diff_removed: [...q('.part-file_diff .diff .del')].map(e => e.textContent),
        retry: q('.part-retry')[0].textContent,
        options: [...q('.part-question .options button')].map(b => b.textContent),
        answer_box: q('.part-question input[type=text]').length,
        user_direction: getComputedStyle(user).direction,
        error_styled: document.querySelector('#messages li[data-id="a2"] .md').classList.contains('error'),
      };
    })())js"));
    EXPECT_EQ(view["texts"], Json::array({"<p dir=\"auto\">Hello <strong>world</strong></p>"}));
    EXPECT_EQ(view["reasoning_folded"], true);
    EXPECT_EQ(view["reasoning"], Json::array({"ReasoningThe user wants a fix."}));
    ASSERT_EQ(view["tools"].size(), 1u) << view.dump();
    for (const char* piece : {"read_file", "done", "\"path\": \"a.txt\"", "old body"})
        EXPECT_NE(view["tools"][0].get<std::string>().find(piece), std::string::npos) << piece;
    EXPECT_EQ(view["diff_added"], Json::array({"+new body\n"}));
    EXPECT_EQ(view["diff_removed"], Json::array({"-old body\n"}));
    EXPECT_NE(view["retry"].get<std::string>().find("attempt 2"), std::string::npos);
    EXPECT_EQ(view["options"], Json::array({"Yes", "No"}));
    EXPECT_EQ(view["answer_box"], 1);
    EXPECT_EQ(view["user_direction"], "rtl");
    EXPECT_EQ(view["error_styled"], true);

    fs::path shot = fs::path(PELUNOX_TEST_OUTPUT) / "chat-parts.png";
    ASSERT_OK(page().screenshot(shot));
    std::cout << "screenshot of the chat view: " << shot.string() << "\n";

    // The completed message replaces the live parts with the stored ones:
    // the retry notice goes, the answered question stays answered.
    ASSERT_OK(page().evaluate(R"js(PeluNox.applyEvent('message.completed', {message_id: 'a1', message: {
      id: 'a1', role: 'assistant', content: 'Hello **world**', completed_at: '2026-01-01T00:00:00Z', parts: [
        {type: 'text', id: 'text-1', text: 'Hello **world**'},
        {type: 'question', id: 'question-q1', question: 'Keep a backup?', answer: 'Yes', state: 'answered', kind: 'ask'}]}}),
      true)js"));
    ASSERT_OK_AND(after, page().evaluate(R"js((() => {
      const a1 = document.querySelector('#messages li[data-id="a1"]');
      return [a1.querySelectorAll('.part-retry').length, a1.querySelectorAll('.part-tool').length,
              a1.querySelector('.part-question').textContent];
    })())js"));
    EXPECT_EQ(after[0], 0);
    EXPECT_EQ(after[1], 0);
    EXPECT_NE(after[2].get<std::string>().find("Answer: Yes"), std::string::npos);
}

// ---- a whole chat through the interface, against the scripted provider ----

class WebUiChat : public WebUi {
protected:
    // Adds the scripted provider through the settings page and picks its
    // first model as the default.
    void add_provider_in_settings()
    {
        ASSERT_OK(page().evaluate("location.hash = '#/settings', true"));
        ASSERT_OK(page().wait_for("!document.getElementById('settings-view').hidden"));
        ASSERT_OK(page().click("#provider-name"));
        ASSERT_OK(page().type_text(provider_name()));
        ASSERT_OK(page().click("#provider-base"));
        ASSERT_OK(page().type_text(model.server.url("/v1/")));
        ASSERT_OK(page().click("#provider-key"));
        ASSERT_OK(page().type_text("sk-scripted"));
        ASSERT_OK(page().press("Enter"));
        // Adding the provider asks for its models at once; choosing the
        // default ticks the model too. (Other tests' providers may be listed
        // first: without a choice their model would stay the default.)
        const std::string card = ".provider[aria-label=\"" + provider_name() + "\"]";
        const std::string offered = card + " .discover-form input[name=default-choice][value=\"scripted-model\"]";
        ASSERT_OK(page().wait_for("document.querySelector(" + js(offered) + ")"));
        ASSERT_OK(page().click(offered));
        ASSERT_OK(page().click(card + " .discover-form button[type=submit]"));
        ASSERT_OK(page().wait_for("document.querySelector(" +
                                  js(card + " .models li[data-model=\"scripted-model\"] input[type=radio]") +
                                  ")?.checked"));
    }

    // Each test's provider has a name of its own (the kind stays
    // OpenAI-compatible).
    std::string provider_name() const { return "scripted-" + std::to_string(model.server.port()); }

    // The chat view's state as the page holds it, and the session's state
    // as the manager holds it.
    Json chat_state()
    {
        auto v = page().evaluate("JSON.parse(JSON.stringify({session: PeluNox.state.session, "
                                 "messages: PeluNox.state.messages}))");
        Json out = v ? *v : Json::object();
        if (out.is_object() && out["session"].is_object()) {
            auto sid = out["session"].value("id", "");
            try {
                auto read = Json::parse(http_call(manager().port(), "GET", "/api/sessions/" + sid).body, nullptr, false);
                out["manager_session"] = read.is_object() ? read["session"] : read;
            } catch (const std::exception& e) {
                out["manager_session"] = std::string("the manager does not answer: ") + e.what();
                out["manager_log"] = manager().log();
            }
        }
        return out;
    }

    ScriptedModel model;
};

TEST_F(WebUiChat, AddProviderDiscoverModelsAndChooseTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(add_provider_in_settings());

    // The provider and its model are stored by the manager, with the key,
    // which the manager's answers never carry.
    auto providers = Json::parse(http_call(manager().port(), "GET", "/api/providers").body);
    auto it = std::find_if(providers.begin(), providers.end(),
                           [&](const Json& p) { return p.value("base_url", "") == model.server.url("/v1"); });
    ASSERT_NE(it, providers.end()) << providers.dump();
    EXPECT_EQ(it->value("api_key", "?"), "");
    EXPECT_EQ(it->value("api_key_set", false), true);
    ASSERT_EQ((*it)["models"].size(), 1u);
    EXPECT_EQ((*it)["models"][0]["id"], "scripted-model");
    // Discovery asked the provider's listing with the key.
    auto requests = model.server.requests();
    auto listing = std::find_if(requests.begin(), requests.end(),
                                [](const Received& r) { return r.target == "/v1/models"; });
    ASSERT_NE(listing, requests.end());
    EXPECT_EQ(listing->header("authorization").value_or(""), "Bearer sk-scripted");
    // The key itself never reaches the page.
    ASSERT_OK_AND(shown, page().evaluate("document.getElementById('providers').textContent"));
    EXPECT_EQ(shown.get<std::string>().find("sk-scripted"), std::string::npos);
    // The chosen default survives a reload and is what the composer uses.
    ASSERT_OK(page().navigate(manager().url("/")));
    ASSERT_OK_AND(line, page().wait_for("document.getElementById('model-line').textContent.includes('scripted-model')"
                                        " && document.getElementById('model-line').textContent"));
    EXPECT_NE(line.get<std::string>().find("scripted"), std::string::npos);
}

TEST_F(WebUiChat, ChatStreamsToolCallsAndAnswersQuestions)
{
    ASSERT_NO_FATAL_FAILURE(add_provider_in_settings());
    write_text(manager().workdir() / "notes.txt", "remember the milk\n");

    // 1. A turn with a tool call and a streamed final answer. The message is
    //    typed on two lines: Shift+Enter breaks the line, Enter sends.
    model.step(Reply::openai_sse({delta({{"content", "Let me read the notes."}}),
                                  tool_call("read_file", {{"path", "notes.txt"}}), usage()}));
    model.step(Reply::openai_sse({delta({{"content", "The notes say: "}}), delta({{"content", "**remember "}}),
                                  delta({{"content", "the milk**"}}),
                                  tool_call("final_answer", {{"answer", "The notes say: **remember the milk**"}}),
                                  usage()})
                   .delay_pieces(std::chrono::milliseconds(150)));
    ASSERT_OK(page().evaluate("location.hash = '#/', true"));
    ASSERT_OK(page().click("#new-chat"));
    ASSERT_OK(page().click("#input"));
    ASSERT_OK(page().type_text("Read my"));
    ASSERT_OK(page().press("Enter", kShift));
    ASSERT_OK(page().type_text("notes"));
    ASSERT_OK(page().press("Enter"));

    auto tool = page().wait_for(
        "[...document.querySelectorAll('#messages .part-tool')].map(e => e.textContent)"
        ".find(t => t.includes('read_file') && t.includes('remember the milk'))",
        std::chrono::seconds(30));
    ASSERT_TRUE(tool) << tool.error().message() << "\n" << chat_state().dump() << "\n" << manager().log();
    EXPECT_NE(tool->get<std::string>().find("notes.txt"), std::string::npos);
    ASSERT_OK_CTX(page().wait_for("document.querySelector('#messages .part-text strong')?.textContent === 'remember the milk'"
                              " && PeluNox.state.session.state === 'idle'",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    auto steps = model.step_requests();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_NE(steps[0].dump().find("Read my\\nnotes"), std::string::npos);
    EXPECT_EQ(steps[0].value("model", ""), "scripted-model");

    // 2. A turn that asks the user; the answer is picked in the page and
    //    reaches the model with the next step.
    model.step(Reply::openai_sse({tool_call("ask_user", {{"question", "Which colour?"}, {"options", {"Red", "Blue"}}}),
                                  usage()}));
    model.step(Reply::openai_sse({tool_call("final_answer", {{"answer", "Blue it is."}}), usage()}));
    size_t before = model.step_requests().size();
    ASSERT_OK(page().type_text("Pick a colour with me"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK_CTX(page().wait_for("[...document.querySelectorAll('.part-question .options button')]"
                              ".some(b => b.textContent === 'Blue')",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    ASSERT_OK(page().evaluate("[...document.querySelectorAll('.part-question .options button')]"
                              ".find(b => b.textContent === 'Blue').click(), true"));
    ASSERT_OK_CTX(page().wait_for("[...document.querySelectorAll('#messages .part-text')]"
                              ".some(e => e.textContent.includes('Blue it is.'))"
                              " && PeluNox.state.session.state === 'idle'",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    steps = model.step_requests();
    ASSERT_GE(steps.size(), before + 2);
    EXPECT_NE(steps[before + 1].dump().find("Blue"), std::string::npos);
    ASSERT_OK_AND(answered, page().evaluate("document.querySelector('.part-question').textContent"));
    EXPECT_NE(answered.get<std::string>().find("Blue"), std::string::npos);

    fs::path shot = fs::path(PELUNOX_TEST_OUTPUT) / "chat-done.png";
    ASSERT_OK(page().screenshot(shot));
    std::cout << "screenshot of the chat view: " << shot.string() << "\n";
}

// A turn whose provider stalls mid-answer: what streamed so far shows while
// the turn runs, a second message waits in the queue and is cancelled there,
// and Escape stops the turn and drops the provider's connection. The last 32
// bytes of streamed prose stay back until more text or the end of the answer
// (they may still become a marker or a tag), so the stalled text is longer.
TEST_F(WebUiChat, RunningTurnShowsPartialTextQueuesAndStopsOnEscape)
{
    ASSERT_NO_FATAL_FAILURE(add_provider_in_settings());
    // The new chat starts from the chat view.
    ASSERT_OK(page().click("#nav-chat"));
    ASSERT_OK(page().wait_for("document.getElementById('new-chat')"));
    ASSERT_OK(page().click("#new-chat"));
    // From the settings page the chat view comes with the route change.
    ASSERT_OK(page().wait_for("!document.getElementById('chat-view').hidden"
                              " && document.activeElement === document.getElementById('input')"));
    model.step(Reply::openai_sse({delta({{"content", "Counting the stars, one by one: "}}),
                                  delta({{"content", "Sirius, Canopus, Arcturus, Vega.\n\n"}})},
                                 false)
                   .hang());
    ASSERT_OK(page().click("#input"));
    ASSERT_OK(page().type_text("Count the stars"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK_CTX(page().wait_for("[...document.querySelectorAll('#messages .part-text')]"
                              ".some(e => e.textContent.includes('Counting the stars'))"
                              " && PeluNox.state.session.state === 'working'"
                              " && !document.getElementById('abort').disabled",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    EXPECT_FALSE(model.server.client_gone_at()) << "the text must show while the provider's stream is open";

    // The composer takes the next message once the first send has returned
    // (it empties the input then); the stream's events may come before that.
    ASSERT_OK(page().wait_for("document.getElementById('input').value === ''", std::chrono::seconds(30)));
    ASSERT_OK(page().type_text("And the moons"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK_CTX(page().wait_for("document.querySelector('#messages li.queued .extra button')",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    fs::path shot = fs::path(PELUNOX_TEST_OUTPUT) / "chat-working.png";
    ASSERT_OK(page().screenshot(shot));
    std::cout << "screenshot of the chat view: " << shot.string() << "\n";
    ASSERT_OK(page().evaluate("[...document.querySelectorAll('#messages li.queued .extra button')]"
                              ".find(b => b.textContent === 'Cancel').click(), true"));
    ASSERT_OK(page().wait_for("!document.querySelector('#messages li.queued')"));

    ASSERT_OK(page().press("Escape"));
    ASSERT_OK_CTX(page().wait_for("PeluNox.state.session.state === 'idle' && document.getElementById('abort').disabled",
                              std::chrono::seconds(30)), "\n" << chat_state().dump());
    EXPECT_TRUE(model.server.wait_client_gone(std::chrono::seconds(10)));
    // The cancelled message never reached the model, and what the user saw
    // stays with the stopped answer.
    auto steps = model.step_requests();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].dump().find("And the moons"), std::string::npos);
    ASSERT_OK_AND(kept, page().evaluate("[...document.querySelectorAll('#messages .part-text')]"
                                        ".some(e => e.textContent.includes('Counting the stars'))"));
    EXPECT_EQ(kept, true) << chat_state().dump();
}


// A new user on a fresh data folder: before any provider exists the chat
// view points to the settings page and sends nothing; adding a provider
// offers its models at once with a default to pick, and the model line then
// names the model that answers, also after a reload.
class WebUiFirstRun : public WebUiChat {};

TEST_F(WebUiFirstRun, GuidesToAProviderThenChatsWithTheChosenDefault)
{
    ASSERT_OK(page().wait_for("!document.getElementById('setup-hint').hidden"));
    ASSERT_OK_AND(hint, page().evaluate("document.getElementById('setup-hint').textContent"));
    EXPECT_NE(hint.get<std::string>().find("No AI provider is set up yet"), std::string::npos) << hint;
    ASSERT_OK_AND(line, page().evaluate("document.getElementById('model-line').textContent"));
    EXPECT_EQ(line, "Model: none yet");

    // Sending now keeps the text, creates no chat and leads to the hint.
    ASSERT_OK(page().click("#input"));
    ASSERT_OK(page().type_text("Hello there"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK(page().wait_for("document.activeElement === document.getElementById('setup-link')"));
    ASSERT_OK_AND(kept, page().evaluate("document.getElementById('input').value"));
    EXPECT_EQ(kept, "Hello there");
    EXPECT_EQ(Json::parse(http_call(manager().port(), "GET", "/api/sessions").body), Json::array());
    EXPECT_TRUE(model.server.requests().empty());

    // The hint's link leads to the settings; the new provider's models are
    // offered without asking, and picking a default adds that model.
    ASSERT_OK(page().click("#setup-link"));
    ASSERT_OK(page().wait_for("!document.getElementById('settings-view').hidden"));
    ASSERT_OK(page().click("#provider-name"));
    ASSERT_OK(page().type_text(provider_name()));
    ASSERT_OK(page().click("#provider-base"));
    ASSERT_OK(page().type_text(model.server.url("/v1/")));
    ASSERT_OK(page().click("#provider-key"));
    ASSERT_OK(page().type_text("sk-scripted"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK(page().wait_for("document.querySelectorAll('.discover-form input[name=model]').length === 2"));
    ASSERT_OK(page().click(".discover-form input[name=default-choice][value=\"scripted-mini\"]"));
    ASSERT_OK_AND(ticked, page().evaluate("document.querySelector('.discover-form input[name=model][value=\"scripted-mini\"]').checked"));
    EXPECT_EQ(ticked, true);
    ASSERT_OK(page().click(".discover-form button[type=submit]"));
    ASSERT_OK(page().wait_for("document.querySelector('.models li[data-model=\"scripted-mini\"] input[type=radio]')?.checked"));
    auto providers = Json::parse(http_call(manager().port(), "GET", "/api/providers").body);
    ASSERT_EQ(providers.size(), 1u) << providers.dump();
    ASSERT_EQ(providers[0]["models"].size(), 1u) << providers.dump();
    EXPECT_EQ(providers[0]["models"][0]["id"], "scripted-mini");

    // Back in the chat the hint is gone and the line names the model.
    const std::string named = "Model: scripted-mini (" + provider_name() + ")";
    ASSERT_OK(page().evaluate("location.hash = '#/', true"));
    ASSERT_OK(page().wait_for("document.getElementById('setup-hint').hidden"
                              " && document.getElementById('model-line').textContent === " + js(named)));
    model.step(Reply::openai_sse({tool_call("final_answer", {{"answer", "Hello from the mini model."}}), usage()}));
    ASSERT_OK(page().click("#input"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK_CTX(page().wait_for("[...document.querySelectorAll('#messages .part-text')]"
                                  ".some(e => e.textContent.includes('Hello from the mini model.'))"
                                  " && PeluNox.state.session.state === 'idle'",
                                  std::chrono::seconds(30)), "\n" << chat_state().dump());
    auto steps = model.step_requests();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].value("model", ""), "scripted-mini");
    // The name, before the badges (the message's mode) that follow it.
    ASSERT_OK_AND(who, page().evaluate("document.querySelector('#messages li.role-assistant .who').firstChild.textContent"));
    EXPECT_EQ(who, "Assistant");

    ASSERT_OK(page().navigate(manager().url("/")));
    ASSERT_OK(page().wait_for("document.getElementById('model-line').textContent === " + js(named)));
}

TEST_F(WebUiFirstRun, ANewChatRunsInTheFolderChosenForIt)
{
    ASSERT_NO_FATAL_FAILURE(add_provider_in_settings());
    TempDir folder;
    write_text(folder.path() / "plan.txt", "water the ferns\n");
    model.step(Reply::openai_sse({tool_call("read_file", {{"path", "plan.txt"}}), usage()}));
    model.step(Reply::openai_sse({tool_call("final_answer", {{"answer", "The plan is read."}}), usage()}));

    ASSERT_OK(page().evaluate("location.hash = '#/', true"));
    ASSERT_OK(page().click("#new-chat"));
    ASSERT_OK(page().wait_for("!document.getElementById('folder-row').hidden"));
    ASSERT_OK(page().click("#folder"));
    ASSERT_OK(page().type_text(folder.path().string()));
    ASSERT_OK(page().click("#input"));
    ASSERT_OK(page().type_text("Read my plan"));
    ASSERT_OK(page().press("Enter"));
    ASSERT_OK_CTX(page().wait_for("[...document.querySelectorAll('#messages .part-text')]"
                                  ".some(e => e.textContent.includes('The plan is read.'))"
                                  " && PeluNox.state.session.state === 'idle'",
                                  std::chrono::seconds(30)), "\n" << chat_state().dump());
    // The relative path was read in the chosen folder.
    auto steps = model.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_NE(steps[1].dump().find("water the ferns"), std::string::npos) << steps[1].dump();

    // The chat keeps its folder: shown in its header, stored with the
    // session, offered again for the next chat.
    ASSERT_OK_AND(header, page().evaluate("document.getElementById('chat-folder').textContent"));
    EXPECT_EQ(header, "in " + folder.path().string());
    ASSERT_OK_AND(hidden, page().evaluate("document.getElementById('folder-row').hidden"));
    EXPECT_EQ(hidden, true);
    ASSERT_OK_AND(sid, page().evaluate("PeluNox.state.sessionId"));
    auto read = Json::parse(http_call(manager().port(), "GET", "/api/sessions/" + sid.get<std::string>()).body);
    EXPECT_EQ(read["session"]["directory"], folder.path().string());
    ASSERT_OK_AND(recent, page().evaluate("[...document.querySelectorAll('#recent-folders option')].map(o => o.value)"));
    EXPECT_EQ(recent, Json::array({folder.path().string()}));
}

TEST_F(WebUiFirstRun, FaviconIsServed)
{
    for (const char* path : {"/favicon.ico", "/favicon.svg"}) {
        auto got = http_call(manager().port(), "GET", path);
        EXPECT_EQ(got.status, 200u) << path;
    }
}

}  // namespace
}  // namespace pelunox::test
