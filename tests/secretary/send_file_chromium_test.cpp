// Sending a file into a web app on Debian's chromium: a small messenger
// page on 127.0.0.1 (chat list, file input, attach button with a file
// chooser, composer, thread), the app's skill with its in-page send_file
// adapter and a node protocol server, and the scripted model for the page
// driver.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "inbound/router.hpp"
#include "script_host/peer_process.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/file_routes.hpp"
#include "secretary/send/file_send.hpp"
#include "skills/skill_servers.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::send {
namespace {

namespace fs = std::filesystem;
using browser_automation::browser::BrowserProfileConfig;

// A sent file becomes a bubble "📎 name caption" in the open thread; the
// chat list's preview shows the draft's file name as soon as it is attached,
// so that a check reading the whole page would pass before anything is sent.
constexpr const char* kMessenger = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Messenger</title></head>
<body>
<ul id="chats"><li class="chat" data-peer="5501">Ali Rezaei <span class="preview"></span></li>
<li class="chat" data-peer="5502">Sara <span class="preview"></span></li></ul>
<div id="thread" role="log"><div class="msg">Hello there</div></div>
<input type="file" id="file">
<button id="attach" style="position:absolute;left:400px;top:20px;width:80px;height:30px">Attach</button>
<input type="file" id="hidden" style="display:none">
<input id="composer" placeholder="Message"><button id="send">Send</button>
<script>
let attached = null;
const thread = document.getElementById('thread');
for (const id of ['file', 'hidden'])
  document.getElementById(id).addEventListener('change', (e) => {
    const f = e.target.files[0];
    attached = f ? f.name : null;
    if (attached) document.querySelector('.chat .preview').textContent = 'draft: ' + attached;
  });
document.getElementById('attach').addEventListener('click', () => document.getElementById('hidden').click());
document.getElementById('send').addEventListener('click', () => {
  const text = document.getElementById('composer').value;
  if (!attached && !text) return;
  const b = document.createElement('div');
  b.className = 'msg out';
  if (attached) b.appendChild(Object.assign(document.createElement('span'), {className: 'file', textContent: '\u{1F4CE} ' + attached + ' '}));
  b.appendChild(Object.assign(document.createElement('span'), {className: 'caption', textContent: text}));
  thread.appendChild(b);
  attached = null;
  document.getElementById('composer').value = '';
});
</script></body></html>)HTML";

// The in-page adapter: "prepare" names the attach route the page asks for
// (window.route), "confirm" types the caption and sends.
constexpr const char* kSendFileJs = R"JS(
const a = pelunox.args;
if (a.phase === 'prepare') {
  if (window.useChooser) {
    const r = document.getElementById('attach').getBoundingClientRect();
    return {chooser_click: {x: r.x + r.width / 2, y: r.y + r.height / 2}, file_input_selector: '#nothing'};
  }
  return {file_input_selector: '#file'};
}
if (window.fx && window.fx.sendText) {
  if (a.caption) await fx.sendText(a.caption);
} else {
  document.getElementById('composer').value = a.caption;
  document.getElementById('send').click();
}
return {note: 'sent ' + a.file_name + ' to the open chat'};
)JS";

// The skill's protocol-server action "send_file": it uploads what it is
// given to the app's upload API (the node peer below) and reports the
// peer's answer.
constexpr const char* kSendFileEndpoint = R"JS(
const r = await pn.http(UPLOAD_URL, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                     body: JSON.stringify({args, session_type: typeof session})});
if (r.status !== 200) throw new Error('upload refused: ' + r.status);
return {note: r.text};
)JS";

// The app's upload API, played by node's http module: it answers with what
// it received (the argument keys in order, the decoded file, the mime type)
// and refuses the peer "Nobody".
constexpr const char* kUploadPeer = R"JS(
const http = require('http');
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    const { args, session_type } = JSON.parse(body);
    if (args.to === 'Nobody') { res.statusCode = 404; res.end('{"error":"no such peer"}'); return; }
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({keys: Object.keys(args), uid: args.uid, type: args.type, mime: args.mime,
                            name: args.file_name, size: args.file_size, b64: args.file_b64,
                            content: Buffer.from(args.file_b64, 'base64').toString('utf8'),
                            caption: args.caption, session: session_type}));
  });
});
server.listen(0, '127.0.0.1', () => process.stdout.write('ready ' + server.address().port + '\n'));
)JS";


class SendFileChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        site.on_request([](const test::Received&) { return test::Reply::text(200, kMessenger, "text/html; charset=utf-8"); });
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        test::chromium::use_for_the_pool(*state);
        {
            auto store = state->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        }
        add_app("/chat");
        channel.id = *channel_id_for("", "chat");
        channel.connector = "webapp";
        channel.config = Json{{"webapp", "chat"}, {"company", "default"}};
        file = dir.path() / "files" / "report.txt";
        test::write_text(file, "quarterly figures");
    }
    void TearDown() override
    {
        if (!state)
            return;
        {
            auto skills = state->skills_for_company("default");
            skills::stop_server(skills, "webapp-chat");
        }
        loop.run(secretary::manager_of(*state)->shutdown_for_reset());
    }
    void add_app(const std::string& path)
    {
        WebApp app = WebApp::make("chat", "Chat", site.url(path), "protected", "user");
        app.status = "connected";
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("", app));
    }
    // The app's skill; `endpoint` adds the protocol server's "send_file",
    // `script` the in-page adapter.
    void install_skill(bool endpoint, bool script)
    {
        const fs::path folder = state->skills_for_company("default").dir() / "webapp-chat";
        test::write_text(folder / "SKILL.md", "---\nname: webapp-chat\ndescription: Messenger\n---\n");
        Json platform = {{"slug", "chat"}, {"home", site.url("/chat")}, {"api_hosts", Json::array()}};
        if (endpoint) {
            test::write_text(dir.path() / "upload_peer.cjs", kUploadPeer);
            upload = std::make_unique<test::PeerProcess>("exec node " + (dir.path() / "upload_peer.cjs").string());
            ASSERT_EQ(upload->ports().size(), 1u);
            const std::string api = "http://127.0.0.1:" + std::to_string(upload->ports()[0]);
            platform["api_hosts"].push_back(api);
            std::string script = kSendFileEndpoint;
            script.replace(script.find("UPLOAD_URL"), 10, "'" + api + "/upload'");
            test::write_text(folder / "server" / "endpoints" / "send_file.js", script);
        }
        Json adapter = {{"format", 1}, {"platform", platform}, {"interfaces", Json::object()}};
        test::write_text(folder / "adapter.json", adapter.dump());
        test::write_text(folder / "adapters" / "actions" / "resolve_peer.js",
                         "return {uid: '  u-' + pelunox.args.to + ' ', type: 2};");
        if (script)
            test::write_text(folder / "adapters" / "actions" / "send_file.js", kSendFileJs);
    }
    // The model's answers, one per request in order.
    void answers(std::vector<std::string> replies)
    {
        auto shared = std::make_shared<std::vector<std::string>>(std::move(replies));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        model.on_request([shared, next](const test::Received&) {
            size_t i = (*next)++;
            return test::plain_answer(i < shared->size() ? (*shared)[i] : shared->back());
        });
    }
    Result<std::string> send(const std::string& path, const std::string& caption, const std::string& to = "Ali Rezaei")
    {
        return loop.run(webapp_send_file(*state, channel, to, path, caption));
    }
    // The texts of the sent bubbles in the app's page.
    std::string sent_bubbles()
    {
        auto browser = loop.run(pool::acquire_browser(*state, "default", "chat", chat_app()));
        if (!browser)
            return "no browser: " + browser.error().message();
        auto v = loop.run((*browser)->eval_raw(
            "Array.from(document.querySelectorAll('.msg.out')).map((b) => b.textContent).join('|')"));
        return v && v->is_string() ? v->get<std::string>() : "eval failed";
    }
    WebAppProfile chat_app() { return WebAppProfile::from(*secretary::manager_of(*state)->webapp_for("", "chat")); }
    // Whether the inbound router takes the text from Ali for the echo of a
    // sent one.
    bool echoed(const std::string& text) { return inbound::is_own_echo(*state, channel.id, "Ali Rezaei", "Ali Rezaei", text); }
    // The same for the caption the page shows under the newest sent file.
    bool page_caption_echoed()
    {
        auto browser = loop.run(pool::acquire_browser(*state, "default", "chat", chat_app()));
        if (!browser)
            return false;
        auto v = loop.run((*browser)->eval_raw("document.querySelector('.msg.out:last-child .caption').textContent"));
        return v && v->is_string() && echoed(v->get<std::string>());
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    test::ScriptedServer model;
    std::shared_ptr<app::AppState> state;
    connectors::Channel channel;
    fs::path file;
    std::unique_ptr<test::PeerProcess> upload;
};

TEST_F(SendFileChromium, ProtocolServerReceivesTheFileAsBase64)
{
    install_skill(true, true);
    auto sent = send(file.string(), "Figures attached");
    ASSERT_TRUE(sent) << sent.error().message();
    const Json got = Json::parse(*sent);
    EXPECT_EQ(got["keys"], Json::parse(R"(["to","uid","type","file_b64","file_name","file_size","mime","caption"])"));
    EXPECT_EQ(got["uid"], "u-Ali Rezaei");
    EXPECT_EQ(got["type"], 2);
    EXPECT_EQ(got["mime"], "text/plain");
    EXPECT_EQ(got["name"], "report.txt");
    EXPECT_EQ(got["size"], 17);
    EXPECT_EQ(got["content"], "quarterly figures");
    EXPECT_EQ(got["b64"], "cXVhcnRlcmx5IGZpZ3VyZXM=");
    EXPECT_EQ(got["caption"], "Figures attached");
    EXPECT_EQ(got["session"], "object");
    // The network route delivered: the page's own adapter was not run.
    EXPECT_EQ(sent_bubbles(), "");
    EXPECT_TRUE(echoed("Figures attached"));
}

TEST_F(SendFileChromium, SkillAdapterAttachesByInputOrByChooser)
{
    install_skill(false, true);
    auto by_input = send(file.string(), "");
    ASSERT_TRUE(by_input) << by_input.error().message();
    EXPECT_EQ(*by_input, "sent report.txt to the open chat");
    EXPECT_EQ(sent_bubbles(), "\U0001F4CE report.txt ");

    // A chooser answer wins over the selector the same answer names.
    auto browser = loop.run(pool::acquire_browser(*state, "default", "chat", chat_app()));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(loop.run((*browser)->eval_raw("window.useChooser = true")));
    auto by_chooser = send(file.string(), "See the report");
    ASSERT_TRUE(by_chooser) << by_chooser.error().message();
    EXPECT_EQ(sent_bubbles(), "\U0001F4CE report.txt |\U0001F4CE report.txt See the report");
}

// The shared fixture messenger uploads the chosen file by XHR and shows its
// bubble; the adapter sends the caption after it, which the page then shows
// as the newest message and the router takes for the echo it is.
TEST_F(SendFileChromium, FixtureMessengerReceivesTheFileThroughItsChooser)
{
    test::messenger::serve(site);
    add_app("/chat.html?open=5501");
    install_skill(false, true);
    auto browser = loop.run(pool::acquire_browser(*state, "default", "chat", chat_app()));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(loop.run(pool::navigate_retry(*browser, chat_app().url)));
    ASSERT_TRUE(loop.run((*browser)->eval_raw("window.useChooser = true")));
    auto sent = send(file.string(), "The figures you asked for");
    ASSERT_TRUE(sent) << sent.error().message();
    auto uploads = [&] {
        size_t n = 0;
        for (const auto& r : site.requests())
            n += r.target == "/api/upload?peer=5501&name=report.txt" && r.body == "quarterly figures";
        return n;
    };
    // The file's bubble shows when its upload answers, which may be after
    // the caption's: wait for both, in whichever order.
    auto both_shown = [&] {
        const std::string bubbles = sent_bubbles();
        return bubbles.find("\U0001F4CE report.txt") != std::string::npos &&
               bubbles.find("The figures you asked for") != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!both_shown() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(uploads(), 1u);
    const std::string bubbles = sent_bubbles();
    EXPECT_TRUE(bubbles == "\U0001F4CE report.txt|The figures you asked for" ||
                bubbles == "The figures you asked for|\U0001F4CE report.txt")
        << bubbles;
    auto caption = loop.run((*browser)->eval_raw(
        "[...document.querySelectorAll('#thread .msg')].map(m => m.textContent)"
        ".find(t => t.includes('The figures you asked for'))"));
    ASSERT_TRUE(caption && caption->is_string());
    EXPECT_TRUE(echoed(caption->get<std::string>()));
}

TEST_F(SendFileChromium, ProtocolServerFailureFallsBackToTheAdapter)
{
    install_skill(true, true);
    auto sent = send(file.string(), "ok", "Nobody");
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, "sent report.txt to the open chat");
}

TEST_F(SendFileChromium, PageDriverSucceedsOnlyOnceTheFileIsInTheThread)
{
    // The first "done" comes while the file is only attached: its name is on
    // the page (the chat list's preview) but not among the thread's messages.
    answers({R"({"action": "click", "target": "css:li[data-peer='5501']"})",
             R"({"action": "upload", "target": "css:#file", "value": ")" + file.string() + R"("})",
             R"({"action": "done", "note": "attached"})",
             R"({"action": "type", "target": "css:#composer", "text": "Here it is"})",
             R"({"action": "click", "target": "css:#send"})",
             R"({"action": "done", "note": "file sent"})"});
    auto sent = send(file.string(), "Here it is");
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, "file sent");
    EXPECT_EQ(sent_bubbles(), "\U0001F4CE report.txt Here it is");
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_NE(requests[3].body.find("the file name is not yet visible in the chat"), std::string::npos);
    EXPECT_TRUE(page_caption_echoed());
}

TEST_F(SendFileChromium, TrainedActionSendsAndAFailureRetractsTheCaption)
{
    // The skill's adapter fails; the trained action still gets the file.
    install_skill(false, true);
    test::write_text(state->skills_for_company("default").dir() / "webapp-chat" / "adapters" / "actions" / "send_file.js",
                     "return {ok: false, error: 'no attach button'};");
    ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("", "chat", [](WebApp& app) {
        WebAppAction action;
        action.name = "send_file";
        action.title = "Send a file";
        action.goal = "attach {file_path} in the chat of {to} and send it with {caption}";
        app.actions.push_back(action);
    }));
    answers({R"({"action": "upload", "target": "css:#attach", "value": ")" + file.string() + R"("})",
             R"({"action": "type", "target": "css:#composer", "text": "By the action"})",
             R"({"action": "click", "target": "css:#send"})", R"({"action": "done", "note": "sent by the action"})"});
    auto sent = send(file.string(), "By the action");
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, "sent by the action");
    EXPECT_EQ(sent_bubbles(), "\U0001F4CE report.txt By the action");
    EXPECT_NE(model.requests().front().body.find(file.string()), std::string::npos);
    EXPECT_TRUE(page_caption_echoed());

    // The model never finishes: the send fails and its caption is forgotten.
    answers({R"({"action": "scroll", "direction": "down"})"});
    auto failed = send(file.string(), "Never delivered");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("ran out of steps"), std::string::npos) << failed.error().message();
    EXPECT_FALSE(echoed("Never delivered"));
    EXPECT_TRUE(echoed("By the action"));
}

TEST_F(SendFileChromium, RefusedFilesTouchNothing)
{
    install_skill(true, true);
    const fs::path inside = state->data_dir / "secretary.json";
    test::write_text(inside, "{}");
    const fs::path big = dir.path() / "files" / "big.bin";
    test::write_text(big, "");
    fs::resize_file(big, kMaxSendFileBytes + 1);
    const std::pair<std::string, std::string> cases[] = {
        {file.parent_path().string(), "file_path is not an existing file: "},
        {inside.string(), "file_path lies inside the data directory and is never sent: "},
        {big.string(), "file is larger than 100 MB: "},
    };
    for (const auto& [path, error] : cases) {
        auto sent = send(path, "Refused caption");
        ASSERT_FALSE(sent) << path;
        EXPECT_EQ(sent.error().message(), error + path);
    }
    EXPECT_FALSE(echoed("Refused caption"));
    EXPECT_TRUE(model.requests().empty());
    EXPECT_TRUE(secretary::manager_of(*state)->browsers().keys().empty()) << "no browser is opened for a refused file";
}

}  // namespace
}  // namespace pelunox::secretary::send
