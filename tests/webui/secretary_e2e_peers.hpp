#pragma once
// What the Secretary's browser test signs into and learns: the fixture
// messenger on 127.0.0.1 and a model that answers the Secretary by what it
// is asked.
//
// The site's "/chat.html" is the sign-in page of the fixture messenger
// (phone, then the code 918273) until the browser holds its session
// cookie, then the messenger itself (tests/secretary/fixtures/messenger,
// with the query the app's address gives it).
//
// The signed-in messenger also asks its site for new messages
// ("/api/inbox", every message received so far, oldest first) and shows
// those it has not shown yet as a contact's message arriving, the way a
// messenger's server push does; receive() adds one. What the page sends
// ("/api/send") is kept for sent().
//
// The model: the pre-flight's "ok"; the sign-in driver presses "Send code"
// and reports the code step; the session judge sees a session where the
// page shows the chat list or a Log out button; the learning run gets the
// analysis of a messenger with one action, "done" for every training step,
// and as the skill's adapters those of the fixture's own skill (inbox,
// observer, self and send_message); the watcher's reading of page changes
// is "nothing incoming" (the inbox scan publishes); a staff member's turn
// (a room's Secretary) ends at once with "Noted."; any other request
// (titles, replies of the Secretary) a short text.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

class SecretaryPeers {
public:
    SecretaryPeers()
    {
        const std::string sign_in = read_text(std::string(SECRETARY_FIXTURES) + "/login/agent/messenger.html");
        std::string messenger = read_text(std::string(SECRETARY_FIXTURES) + "/messenger/chat.html");
        messenger.insert(messenger.rfind("</body>"), kInboxPoll);
        site_.on_request([sign_in, messenger, inbox = inbox_](const Received& r) {
            const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
            if (path == "/chat.html") {
                const bool signed_in = r.header("cookie").value_or("").find("sid=signed-in") != std::string::npos;
                return Reply::text(200, signed_in ? messenger : sign_in, "text/html; charset=utf-8");
            }
            if (path == "/api/inbox") {
                std::lock_guard lock(inbox->mutex);
                return Reply::json(200, inbox->messages.dump());
            }
            if (path == "/api/send" || path == "/api/upload")
                return Reply::json(200, R"({"ok":true,"id":"m-1"})");
            return Reply::text(200, "<!doctype html><title>Blank</title>", "text/html; charset=utf-8");
        });
        model_.on_request([](const Received& r) { return answer(r); });
    }

    std::string model_url() const { return model_.url("/v1/"); }
    std::string messenger_url() const { return site_.url("/chat.html"); }

    // A message from a contact: {"peer": row id, "text", "ts"}.
    void receive(const Json& message)
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->messages.push_back(message);
    }

    // The texts the page sent, oldest first, as it posted them.
    Json sent() const
    {
        Json out = Json::array();
        for (const auto& r : site_.requests())
            if (r.method == "POST" && r.target.starts_with("/api/send"))
                out.push_back(Json::parse(r.body, nullptr, false));
        return out;
    }

private:
    // Asks the site for new messages twice a second and shows each one once.
    static constexpr std::string_view kInboxPoll = R"(<script>
(function () {
  let shown = 0;
  async function poll() {
    try {
      const list = await (await fetch('/api/inbox')).json();
      for (; shown < list.length; shown++) window.fx.receive(list[shown].peer, list[shown].text, list[shown].ts);
    } catch (e) {}
    setTimeout(poll, 500);
  }
  poll();
})();
</script>
)";

    struct Inbox {
        std::mutex mutex;
        Json messages = Json::array();
    };

    static std::string adapter_script(std::string_view name)
    {
        return read_text(std::string(SECRETARY_FIXTURES) + "/messenger/skill/adapters/" + std::string(name));
    }

    static Reply answer(const Received& r)
    {
        if (r.method == "GET" && r.target.ends_with("/models"))
            return Reply::json(200, R"({"object":"list","data":[{"id":"scripted-model"}]})");
        const Json body = Json::parse(r.body, nullptr, false);
        std::string system, all;
        if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
            for (const auto& m : body["messages"])
                if (m.is_object() && m.contains("content") && m["content"].is_string()) {
                    if (system.empty() && m.value("role", "") == "system")
                        system = m["content"].get<std::string>();
                    all += m["content"].get<std::string>() + "\n";
                }
        }
        const auto has = [&](std::string_view text) { return all.find(text) != std::string::npos; };
        if (has("Reply with the single word: ok"))
            return plain_answer("ok");
        if (has("You are the session judge"))
            return plain_answer(has("Log out") || has("Search chats")
                                    ? R"({"signedIn": true, "evidence": "the chat list"})"
                                    : R"({"signedIn": false, "evidence": "a sign-in form"})");
        if (has("Sign in to the web app")) {
            if (has("Verification code sent"))
                return plain_answer(R"({"action": "done", "note": "the code step is showing"})");
            return plain_answer(R"({"action": "click", "target": "css:#send"})");
        }
        if (system.starts_with("You analyze a web app for the Secretary"))
            return plain_answer(
                R"({"done":true,"explore":"","analysis":{"kind":"messenger","summary":"Chats with people",)"
                R"("inputs":[{"id":"chats","title":"Chats"}],)"
                R"("actions":[{"name":"send_message","title":"Send","goal":"Send {text} to {to}",)"
                R"("args":[{"name":"to","required":true},{"name":"text","required":true}]}]}})");
        if (system.starts_with("You author the INBOUND"))
            return plain_answer(Json{{"self_js", adapter_script("self.js")},
                                     {"inbox_js", adapter_script("inbox.js")},
                                     {"observe_js", adapter_script("observe.js")},
                                     {"inbox_route", "/chat.html"},
                                     {"outgoing_markers", {{"classes", {"out"}}, {"note", "own messages carry out"}}}}
                                    .dump());
        if (system.starts_with("You author") && has("Interface name: send_message"))
            return plain_answer(Json{{"verify", "the text shows as an own bubble in the chat"},
                                     {"adapter_js", adapter_script("send_message.js")}}
                                    .dump());
        if (system.starts_with("You author"))
            return plain_answer("{}");
        if (has("You watch the web messenger"))
            return plain_answer(R"({"incoming": false, "peer": "", "text": "", "name": ""})");
        if (has("you have to return a final answer using the `final_answer` tool")) {
            const std::string step = "Thought: Nothing to do here.\n<code>\nfinal_answer(\"Noted.\")\n</code>";
            if (body.value("stream", false))
                return Reply::openai_sse({content_payload(step), usage_payload(100, 10)});
            return plain_answer(step);
        }
        if (has("\"action\"") || has("Learn how to") || has("recipe"))
            return plain_answer(R"({"action": "done", "note": "1. open the chat\n2. type the text\n3. press Enter"})");
        return plain_answer("Noted.");
    }

    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    ScriptedServer site_, model_;
};

}  // namespace pelunox::test
