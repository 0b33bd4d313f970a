// A provider that misbehaves in one way per row, against whole turns with a
// retry window of 4 s and of 40 s and the other limits as they come (first
// byte 60 s, stream idle 180 s, 5 retries): every turn ends within its
// window and a second of its first step request, with a message that says
// what the provider did, each failed attempt kept with the message and what
// the provider had sent kept too. The rows of one window run side by side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/loop_state.hpp"
#include "llm/call_send.hpp"
#include "loop_harness_test.hpp"

namespace pelunox::agent::testing {
namespace {

using std::chrono::steady_clock;

// Takes every connection and never reads from it nor answers.
class DeafListener {
public:
    DeafListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the deaf listener cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                std::lock_guard lock(mu_);
                held_.push_back(c);
                accepted_.push_back(steady_clock::now());
            }
        });
    }
    ~DeafListener()
    {
        stop_ = true;
        thread_.join();
        for (int c : held_)
            ::close(c);
        ::close(fd_);
    }
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::vector<steady_clock::time_point> accepted() const
    {
        std::lock_guard lock(mu_);
        return accepted_;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<int> held_;
    std::vector<steady_clock::time_point> accepted_;
};

enum class Mode {
    HalfThenSilence,
    HeadThenSilence,
    AcceptsNeverReads,
    ReadsNeverAnswers,
    ResetsEvery,
    ResetsEverySecond,
    TooManyRequests,
    ServerError,
};

constexpr std::string_view kHalf = "Half an answer that goes on past what the parser holds back";

// The step answers of a mode; the goal and controller requests are answered
// as a working provider does (the deaf listener hears none of them).
Reply step_answer(Mode mode, size_t nth)
{
    switch (mode) {
    case Mode::HalfThenSilence:
        return Reply::openai_sse(
                   {content_payload(std::string(kHalf)), tool_call_payload(0, "read_file", R"({"path": "a.t)")}, false)
            .hang();
    case Mode::HeadThenSilence: return Reply::openai_sse({content_payload("")}, false).hang();
    case Mode::ReadsNeverAnswers: return Reply::json(200, "{}").delay_head(std::chrono::minutes(10));
    case Mode::ResetsEvery: return Reply::json(200, "{}").reset();
    case Mode::ResetsEverySecond:
        if (nth % 2 == 0)
            return Reply::json(200, "{}").reset();
        return step_reply("", {{"final_answer", {{"answer", "done"}}}});
    case Mode::TooManyRequests: return Reply::json(429, R"({"error":{"message":"slow down, please"}})");
    case Mode::ServerError: return Reply::json(500, R"({"error":{"message":"the upstream fell over"}})");
    case Mode::AcceptsNeverReads: break;
    }
    return Reply::json(500, "{}");
}

class FaultyProvider {
public:
    explicit FaultyProvider(Mode mode) : mode_(mode)
    {
        server.on_request([this](const Received& r) {
            if (r.body.find("You are watching an AI agent helping a user") != std::string::npos)
                return plain_answer("Finish the user's task.");
            if (r.body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
                return Reply::openai_sse({content_payload("CONTINUE")});
            std::lock_guard lock(mu_);
            steps_.push_back(steady_clock::now());
            return step_answer(mode_, steps_.size() - 1);
        });
    }
    std::string base() const { return mode_ == Mode::AcceptsNeverReads ? deaf_.url("/v1") : server.url("/v1"); }
    // When the step's first request came, and how many came.
    std::optional<steady_clock::time_point> first_step() const
    {
        if (mode_ == Mode::AcceptsNeverReads) {
            // The goal's call is the first connection.
            auto a = deaf_.accepted();
            return a.size() >= 2 ? std::optional(a[1]) : std::nullopt;
        }
        std::lock_guard lock(mu_);
        return steps_.empty() ? std::nullopt : std::optional(steps_.front());
    }
    size_t step_requests() const
    {
        if (mode_ == Mode::AcceptsNeverReads) {
            auto n = deaf_.accepted().size();
            return n == 0 ? 0 : n - 1;
        }
        std::lock_guard lock(mu_);
        return steps_.size();
    }

    ScriptedServer server;

private:
    Mode mode_;
    DeafListener deaf_;
    mutable std::mutex mu_;
    std::vector<steady_clock::time_point> steps_;
};

struct Row {
    const char* what;
    Mode mode;
    bool answers;      // the turn ends with an answer (not an error)
    std::string says;  // in the turn's closing text
    std::string kept;  // in the text stored with the message ("" nothing to look for)
    bool every_attempt_fails;
};

std::vector<Row> rows()
{
    const std::string no_reply = "the provider did not begin its reply";
    return {
        {"half an answer, then silence", Mode::HalfThenSilence, true, std::string(loop::kProviderStoppedMidAnswer),
         std::string(kHalf), true},
        {"the head only, then silence", Mode::HeadThenSilence, true, std::string(loop::kProviderWentQuiet), "", true},
        {"accepts and never reads", Mode::AcceptsNeverReads, false, no_reply, "", true},
        {"reads and never answers", Mode::ReadsNeverAnswers, false, no_reply, "", true},
        {"resets every connection", Mode::ResetsEvery, false, "gave up after", "", true},
        {"resets every second connection", Mode::ResetsEverySecond, true, "done", "", false},
        {"429 forever", Mode::TooManyRequests, false, "gave up after", "", true},
        {"500 forever", Mode::ServerError, false, "the upstream fell over", "", true},
    };
}

struct Outcome {
    bool answered = false;
    std::string text;
    std::optional<std::chrono::milliseconds> took;  // from the first step request to the turn's end
    size_t requests = 0;
    size_t kept_attempts = 0;
    std::string stored_text;
};

Outcome run_row(const Row& row, std::chrono::milliseconds window)
{
    TurnFixture f;
    FaultyProvider provider(row.mode);
    AgentRunContext ctx = f.context();
    ctx.config.endpoint = llm::resolve_endpoint(
        llm::LlmConfig{.provider = "openai", .model = "test-model", .api_key = "sk-test", .base_url = provider.base()});
    ctx.config.retry_window = window;
    AgentRun turn(std::move(ctx), {});
    auto r = f.run(turn);
    const auto ended = steady_clock::now();
    Outcome out;
    out.answered = r.has_value();
    out.text = r ? *r : r.error().message;
    if (auto first = provider.first_step())
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *first);
    out.requests = provider.step_requests();
    for (const auto& p : f.persistence->parts()) {
        if (p.value("type", "") == "retry")
            ++out.kept_attempts;
        if (p.value("type", "") == "text")
            out.stored_text += p.value("text", "");
    }
    return out;
}

void every_row_ends_within(std::chrono::milliseconds window)
{
    const std::vector<Row> table = rows();
    std::vector<Outcome> outcomes(table.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < table.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = run_row(table[i], window); });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(o.answered, row.answers) << o.text;
        EXPECT_NE(o.text.find(row.says), std::string::npos) << o.text;
        ASSERT_TRUE(o.took) << "no step request came";
        EXPECT_LE(*o.took, window + 1s);
        if (!row.kept.empty())
            EXPECT_NE(o.stored_text.find(row.kept), std::string::npos) << o.stored_text;
        if (row.every_attempt_fails) {
            EXPECT_GE(o.requests, 1u);
            EXPECT_EQ(o.kept_attempts, o.requests) << "each failed attempt is kept with the message";
        } else {
            EXPECT_EQ(o.kept_attempts + 1, o.requests);
        }
    }
}

TEST(ProviderFaults, EveryTurnEndsWithinAShortWindow) { every_row_ends_within(4s); }

TEST(ProviderFaults, EveryTurnEndsWithinAFortySecondWindow) { every_row_ends_within(40s); }

// The default window (300 s): five minutes, so not part of the suite. Run it
// by hand:
//   build-test/tests/agent/provider_faults_tests --gtest_also_run_disabled_tests \
//     --gtest_filter='ProviderFaults.DISABLED_EveryTurnEndsWithinTheDefaultWindow'
TEST(ProviderFaults, DISABLED_EveryTurnEndsWithinTheDefaultWindow) { every_row_ends_within(300s); }

}  // namespace
}  // namespace pelunox::agent::testing
