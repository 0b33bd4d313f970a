// The non-streamed call, the error classification of both calls end to end,
// the reasoning-effort probe, and keys kept out of logs and messages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "llm/call_generate.hpp"
#include "llm/call_probe.hpp"
#include "llm/endpoint.hpp"
#include "llm/request_body.hpp"
#include "net_helpers.hpp"
#include "support/ports.hpp"

namespace pelunox::llm::testing {
namespace {

using pelunox::test::Reply;
using pelunox::test::ScriptedServer;

// Config and messages are taken by value because a coroutine started from temporaries needs its
// own copies while it is suspended. The endpoint is resolved from the config on each call. The
// error tests leave the messages empty, since the outcome there depends on the reply alone.
asio::awaitable<LlmResult<LlmResponse>> generate_call(LlmConfig config, std::vector<ChatRequestMessage> messages = {},
                                                      generate::CallOptions options = {})
{
    co_return co_await generate::generate(resolve_endpoint(config), std::move(messages), {}, options);
}

// One scripted reply is queued per case, and the call then has to consume it, so a case that sent
// no request would leave its reply to the next one. Both directions are checked: the decoded
// answer and the body that was sent.
TEST(GenerateCall, DecodesTheAnswerOfEachFormat)
{
    ScriptedServer server;
    asio::io_context io;
    struct Case {
        const char* name;
        const char* kind;
        const char* path;
        std::string body;
        std::string text;
        // An empty optional expects the count to be reported as missing, which is not the same as
        // zero.
        std::optional<uint64_t> input, output;
    };
    // The first case expects the leading line feeds and spaces to go while the trailing " \n"
    // stays. Counts given as 12.0 or -1 are expected to be dropped rather than converted.
    // Anthropic text blocks are joined, "Hel" + "lo" = "Hello", with the thinking and tool_use
    // blocks between them left out. "OpenAI" and " Ollama " check that case and surrounding spaces
    // in the provider kind do not matter.
    std::vector<Case> cases = {
        {"openai", "openai", "/v1",
         R"({"choices":[{"message":{"role":"assistant","content":"\n\n  Hi there \n"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})",
         "Hi there \n", 12, 3},
        {"openai tool calls only", "OpenAI", "/v1",
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"x","arguments":"{}"}}]}}],"usage":{"prompt_tokens":12.0,"completion_tokens":-1}})",
         "", std::nullopt, std::nullopt},
        {"openai without choices", "openai", "/v1", R"({"choices":[],"usage":{"prompt_tokens":12}})", "", 12,
         std::nullopt},
        {"anthropic", "anthropic", "",
         R"({"content":[{"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"Hel"},{"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"lo"}],"usage":{"input_tokens":7,"output_tokens":2}})",
         "Hello", 7, 2},
        {"ollama", " Ollama ", "", R"({"message":{"role":"assistant","content":"ok"},"prompt_eval_count":12,"done":true})",
         "ok", 12, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(Reply::json(200, c.body));
        LlmConfig config = config_for(c.kind, server, c.path);
        auto out = run(io, generate_call(config, {ChatRequestMessage::simple("user", "Hi")}));
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->text, c.text);
        EXPECT_EQ(out->input_tokens, c.input);
        EXPECT_EQ(out->output_tokens, c.output);
        // The expected body comes from the request builder itself, so this shows that the call
        // sends exactly what the builder makes; it does not test the builder's own output.
        EXPECT_EQ(server.requests().back().body,
                  to_compact_json(generate::request_body(resolve_endpoint(config),
                                                         {ChatRequestMessage::simple("user", "Hi")}, {})));
    }
}

TEST(GenerateCall, UndecodableRepliesAndTimeLimits)
{
    ScriptedServer server;
    asio::io_context io;
    // The status is 200, so the failure can come only from decoding the body.
    server.push(Reply::text(200, "<html>not json</html>"));
    auto out = run(io, generate_call(config_for("openai", server, "/v1")));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "parse");
    // Just the start and the end are compared: a fixed prefix and the quoted reply. The text
    // between them is the JSON parser's own wording.
    EXPECT_TRUE(out.error().message.starts_with("Bad response JSON: ")) << out.error().message;
    EXPECT_TRUE(out.error().message.ends_with(" -> <html>not json</html>")) << out.error().message;

    // The head comes after 5 s while the call allows 300 ms, so the limit has to end the call. It
    // is expected to count as a retryable network error, like a lost connection.
    server.push(Reply::json(200, "{}").delay_head(5s));
    out = run(io, generate_call(config_for("openai", server, "/v1"), {}, {.timeout = 300ms}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "network");
    EXPECT_TRUE(out.error().retryable);
    EXPECT_TRUE(out.error().message.starts_with("The AI provider did not respond in time.")) << out.error().message;
}

// Each case runs through both the plain and the streamed call with one set of expectations, so the
// two must classify a failure alike. A streamed call refused here gives an error as its result,
// not an Error event inside a stream.
TEST(CallErrors, StatusHeadersAndBodyGiveCodeMessageAndDelay)
{
    ScriptedServer server;
    asio::io_context io;
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: nothing listens
        std::string code;
        bool retryable;
        std::optional<uint16_t> status;
        std::optional<uint64_t> retry_after;
        // A prefix, because the rest may hold text that varies, such as the system's wording after
        // the open parenthesis of the refused connection.
        std::string message_start;
        // Left empty, it switches the check off for that case.
        std::string user_message;
    };
    std::string long_message(3000, 'x');
    // Delays are expected in milliseconds: Retry-After "7" gives 7000, and retry-after-ms "250.9"
    // gives 250 with the fraction dropped. The error code in the body can outweigh the status: a
    // 400 with rate_limit_exceeded is retryable, and a 500 with server_overloaded becomes
    // "overloaded". The message shows the code in parentheses, or the type where there is no code,
    // and a body that is not JSON is quoted as it is.
    std::vector<Case> cases = {
        {"429 with Retry-After", Reply::json(429, R"({"error":{"type":"too_many_requests"}})").header("Retry-After", "7"),
         "rate_limited", true, 429, 7000, "HTTP 429: too_many_requests", "Too Many Requests"},
        {"402 balance", Reply::json(402, R"({"error":{"code":"insufficient_balance","message":"Top up"}})"),
         "insufficient_credit", false, 402, std::nullopt, "HTTP 402: Top up (insufficient_balance)", "Top up"},
        {"503 page", Reply::text(503, "<html>Service down</html>", "text/html"), "overloaded", true, 503,
         std::nullopt, "HTTP 503 Service Unavailable: <html>Service down</html>", "<html>Service down</html>"},
        {"401 key", Reply::json(401, R"({"error":{"message":"Invalid key","type":"invalid_request_error"}})"), "http",
         false, 401, std::nullopt, "HTTP 401: Invalid key (invalid_request_error)", "Invalid key"},
        {"500 with retry-after-ms",
         Reply::json(500, R"({"error":{"code":"server_overloaded","message":"busy"}})").header("retry-after-ms", "250.9"),
         "overloaded", true, 500, 250, "HTTP 500: busy (server_overloaded)", "Provider is overloaded"},
        {"long JSON body is still classified",
         Reply::json(400, R"({"error":{"code":"rate_limit_exceeded","message":")" + long_message + R"("}})"),
         "rate_limited", true, 400, std::nullopt, "HTTP 400", ""},
        {"refused connection", std::nullopt, "network", true, std::nullopt, std::nullopt,
         "Connection to the AI provider was refused. The provider may be down, or your network is blocking it. (",
         ""},
    };
    for (auto& c : cases) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(fmt::format("{} streamed={}", c.name, streamed));
            LlmConfig config = config_for("openai", server, "/v1");
            // Without a reply nothing may be queued, because the request never reaches the server
            // and the reply would be handed to a later case. The address is turned to a free port
            // instead.
            if (c.reply)
                server.push(*c.reply);
            else
                config.base_url = fmt::format("http://127.0.0.1:{}/v1", pelunox::test::free_port());
            // Declared out here because the two calls return different result types that share the
            // same error type.
            LlmError e;
            if (streamed) {
                auto out = run(io, stream_call(config));
                ASSERT_FALSE(out);
                e = out.error();
            } else {
                auto out = run(io, generate_call(config));
                ASSERT_FALSE(out);
                e = out.error();
            }
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.retryable, c.retryable);
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.retry_after_ms, c.retry_after);
            EXPECT_TRUE(e.message.starts_with(c.message_start)) << e.message;
            if (!c.user_message.empty()) {
                EXPECT_EQ(e.user_message, c.user_message);
            }
            // A delay named by the provider must be used unchanged on the first attempt: 7000 and
            // 250 in the two cases that have one.
            if (c.retry_after) {
                EXPECT_EQ(e.retry_delay(1), *c.retry_after);
            }
        }
    }
}

// The probe has to tell a provider that refuses the effort setting from one that merely failed, so
// failures that say nothing about the setting must give Inconclusive and not Rejected.
TEST(EffortProbe, VerdictsAndRequest)
{
    ScriptedServer server;
    asio::io_context io;
    // This 2 s limit is what ends the case whose head is delayed by 5 s.
    http::Client client(io.get_executor(), {.timeout = 2s});
    struct Case {
        const char* name;
        std::optional<Reply> reply;
        ProbeVerdict verdict;
    };
    // A 2xx is accepted on its status, even with a body that is not JSON. A 400 with an empty body
    // counts as a rejection, and so does a 422 whose text names the setting in another letter
    // case. The 404, the 500 and a missing answer leave the question open.
    std::vector<Case> cases = {
        {"2xx", Reply::json(200, "not even json"), ProbeVerdict::Accepted},
        {"400 empty", Reply::text(400, ""), ProbeVerdict::Rejected},
        {"422 naming the effort", Reply::json(422, R"({"detail":"Unknown field Reasoning_Effort"})"),
         ProbeVerdict::Rejected},
        {"500 unrelated", Reply::text(500, "boom"), ProbeVerdict::Inconclusive},
        {"404", Reply::text(404, "no"), ProbeVerdict::Inconclusive},
        {"silent past the limit", Reply::text(200, "").delay_head(5s), ProbeVerdict::Inconclusive},
        {"unreachable", std::nullopt, ProbeVerdict::Inconclusive},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = server.url("/v1/chat/completions");
        if (c.reply)
            server.push(*c.reply);
        else
            url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", pelunox::test::free_port());
        auto v = run(io, probe_one_effort_request(client, url, resolve_endpoint(config_for("openai", server)),
                                                    "reasoning_effort", "xhigh"));
        // Names are compared instead of enum values so that a failure prints readable text.
        EXPECT_EQ(verdict_name(v), verdict_name(c.verdict));
    }

    server.push(Reply::json(200, "{}"));
    LlmConfig keyless = config_for("openai", server);
    // With no key at all the authorization header must be left out, not sent empty.
    keyless.api_key.reset();
    run(io, probe_one_effort_request(client, server.url("/v1/chat/completions"), resolve_endpoint(keyless),
                                     "chat_template_kwargs", "low"));
    auto got = server.requests().back();
    // Under chat_template_kwargs the effort is nested in an object, while the plain parameter name
    // puts it at the top level, as the last check of this test shows. The whole body is compared,
    // so a changed field order fails here too.
    EXPECT_EQ(got.body,
              R"({"model":"test-model","messages":[{"role":"user","content":"hi"}],"stream":false,"max_tokens":1,"chat_template_kwargs":{"reasoning_effort":"low"}})");
    EXPECT_FALSE(got.header("authorization"));
    // Request 0 belongs to the first case of the table, which used a config with a key.
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-test-SECRET-1234");
    EXPECT_NE(server.requests()[0].body.find(R"("max_tokens":1,"reasoning_effort":"xhigh"})"), std::string::npos);
}

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    // Swaps file descriptor 2 itself, so output written through stderr and output written straight
    // to the descriptor are both redirected.
    StderrCapture()
    {
        // The process id keeps test processes running side by side apart. Two captures alive in
        // one process would share the same path.
        path_ = fmt::format("/tmp/pelunox-stderr-{}.txt", ::getpid());
        // Text still buffered from before belongs to the old target, so it is flushed before the
        // swap.
        fflush(stderr);
        // This duplicate is the sole way back to the old target once descriptor 2 is replaced.
        saved_ = ::dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts the descriptor back even when a failed assertion leaves the test early; after an
    // earlier restore it does nothing.
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void restore()
    {
        // A negative value means the descriptor is already back, which lets several callers end
        // the capture without closing a descriptor twice.
        if (saved_ < 0)
            return;
        // Has to come before the descriptor is switched back, or buffered text would land in the
        // old target.
        fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        ::unlink(path_.c_str());
    }
    std::string path_;
    int saved_ = -1;
};

TEST(CallSecrets, KeysNeverReachLogsOrMessages)
{
    const std::string key = "sk-test-SECRET-1234";
    ScriptedServer server;
    asio::io_context io;
    std::string seen;
    StderrCapture capture;
    for (const char* kind : {"openai", "anthropic"}) {
        std::string path = std::string(kind) == "openai" ? "/v1" : "";
        server.push(Reply::json(401, R"({"error":{"message":"Invalid key","type":"invalid_request_error"}})"));
        auto a = run(io, generate_call(config_for(kind, server, path)));
        // The stream opens and then breaks, so its result is a success and the failure text is
        // found among its events.
        server.push(Reply::openai_sse({R"({"choices":[{"delta":{"content":"partial"}}]})"}, false).drop());
        auto b = run(io, stream_call(config_for(kind, server, path)));
        LlmConfig refused = config_for(kind, server, path);
        refused.base_url = fmt::format("http://127.0.0.1:{}", pelunox::test::free_port());
        auto c = run(io, generate_call(refused));
        // The address of an error is taken only where the result failed, since a successful result
        // holds no error to read.
        for (const auto* e : {a ? nullptr : &a.error(), c ? nullptr : &c.error()})
            if (e)
                seen += e->message + e->user_message;
        if (b)
            for (const auto& ev : b->events)
                seen += ev;
    }
    std::string logged = capture.text();
    EXPECT_EQ(logged.find(key), std::string::npos) << logged;
    EXPECT_EQ(seen.find(key), std::string::npos) << seen;
    // Searching an empty string would find no key either, so the collected text must hold
    // something for the check above to mean anything.
    EXPECT_FALSE(seen.empty());
    // The key did go where it belongs.
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + key);
}

}  // namespace
}  // namespace pelunox::llm::testing
