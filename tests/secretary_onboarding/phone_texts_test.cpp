// Codes read from the paired phone through a real phone plugin: a python3
// service run by the real plugin manager on 127.0.0.1 whose tool
// "mobile_recent_texts" answers the texts the test wrote into its folder
// and records the arguments it was called with.

#include <gtest/gtest.h>

#include <fstream>

#include "core/async.hpp"
#include "core/json/json.hpp"
#include "plugins/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/onboarding/phone_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary::login {
namespace {

constexpr const char* kPhoneService = R"PY(import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
port = int(args[args.index('--port') + 1])
here = os.path.dirname(os.path.abspath(__file__))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, raw):
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def do_GET(self):
        self.answer(b'{"ok": true}')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        with open(os.path.join(here, 'calls.jsonl'), 'a') as f:
            f.write(body.decode() + '\n')
        with open(os.path.join(here, 'answer.json'), 'rb') as f:
            self.answer(f.read())


ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

class PhoneTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::write_text(folder / ".claude-plugin" / "plugin.json",
                         R"({"name": "phone", "version": "1.0.0",)"
                         R"( "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})");
        test::write_text(folder / "tools.json",
                         R"([{"name": "mobile_recent_texts", "description": "Recent texts of the phone."}])");
        test::write_text(folder / "setup.sh", "true\n");
        test::write_text(folder / "service.py", kPhoneService);
        answer(R"({"ok": true, "result": {"texts": []}})");
        plugins = plugins::PluginManager::create(dir.path);
    }
    void TearDown() override { plugins->shutdown_all(); }

    void answer(const std::string& reply) { test::write_text(folder / "answer.json", reply); }
    void texts(const Json& list) { answer(Json{{"ok", true}, {"result", Json{{"texts", list}}}}.dump()); }

    std::optional<std::string> otp(std::vector<std::string> tried = {}, std::int64_t since_ms = 0)
    {
        return loop.run(otp_from_phone(plugins, view, std::move(tried), since_ms));
    }

    std::vector<Json> calls() const
    {
        std::vector<Json> out;
        std::ifstream in(folder / "calls.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(*parse_json(line));
        return out;
    }

    test::TempDataDir dir;
    std::filesystem::path folder = dir.path / "config" / "plugins" / "phone";
    std::shared_ptr<plugins::PluginManager> plugins;
    WebAppProfile view{"example", "Example", "https://example.com", "https://example.com"};
    LoopThread loop;
};

TEST_F(PhoneTexts, TextsNamingTheAppComeFirstAndTriedCodesArePassedOver)
{
    const Json push{{"kind", "push"}, {"text", "Your Example code: 1111"}};
    const Json sms{{"kind", "sms"}, {"text", "2222 is your code"}};
    texts(Json::array({push, sms}));
    EXPECT_EQ(otp(), "1111");
    EXPECT_EQ(otp({"1111"}), "2222");
    EXPECT_EQ(otp({"1111", "2222"}), std::nullopt);
    texts(Json::array({sms, push}));
    EXPECT_EQ(otp(), "1111");

    // The code follows its keyword, so the order number before it is not
    // taken; a text whose first candidate was tried offers its other runs.
    texts(Json::array({Json{{"kind", "sms"}, {"text", "Order 5521 shipped. Your verification code is 918273"}}}));
    EXPECT_EQ(otp(), "918273");
    EXPECT_EQ(otp({"918273"}), "5521");
    EXPECT_EQ(otp({"918273", "5521"}), std::nullopt);

    // A push that neither names the app nor mentions a code is not read.
    texts(Json::array({Json{{"kind", "push"}, {"text", "Meet at 4821"}}}));
    EXPECT_EQ(otp({}, 1700000000000), std::nullopt);
    auto sent = calls();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (Json{{"limit", 40}}));
    EXPECT_EQ(sent.back(), (Json{{"limit", 40}, {"since_ms", 1700000000000}}));
}

TEST_F(PhoneTexts, AnyBadAnswerGivesNoTexts)
{
    for (const char* reply : {R"({"ok": false, "error": "phone offline"})", R"({"ok": true, "result": "not json"})",
                              R"({"ok": true, "result": {"texts": {"kind": "sms"}}})", "garbage"}) {
        answer(reply);
        EXPECT_TRUE(loop.run(phone_recent_texts(plugins, 0, 15)).empty()) << reply;
    }
    // Elements of the wrong shape are skipped, the others kept in order.
    texts(Json::array({Json{{"kind", "sms"}}, Json{{"kind", "sms"}, {"text", "a"}}, 7,
                       Json{{"kind", "push"}, {"text", "b"}}}));
    EXPECT_EQ(loop.run(phone_recent_texts(plugins, 0, 15)),
              (std::vector<PhoneText>{{"sms", "a"}, {"push", "b"}}));
}

}  // namespace
}  // namespace pelunox::secretary::login
