// How soon the words of an answer reach a client while the model writes
// them: a provider streams prose at a steady pace (one token a piece), a
// manager (the program as `make run` builds it) runs the turn, and an SSE
// client of the session stamps each text delta as it reads it.
//
//   first character: from the provider's write of its first token to the
//                    first text delta at the client
//   per-token lag:   for each token, from its write to the first delta at
//                    which the client's text holds it whole
//
// Each turn's text is words of the form " w<n>" (or "w<n> " with "after"),
// a few of them ending in what may begin a marker or a tag ("<", "f").
//
//   stream_pace_bench [turns=5] [tokens=100] [tokens_per_second=50] [before|after]
//
// SHOW_DELTAS=1 prints each turn's deltas and the first tokens' lags.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

Json post_json(unsigned short port, const std::string& target, const Json& body)
{
    auto r = test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

std::string content_payload(const std::string& text)
{
    return Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// A word with its space in front, as most models' tokenizers cut text, or
// (`space_after`) behind it, as some cut it.
std::string token(int i, bool space_after)
{
    // Every seventh word ends like the start of a tag, every eleventh like
    // the start of the marker word: held until the next token shows they
    // are neither (with the space behind, the space shows they are not).
    const char* end = i % 7 == 3 ? "<" : i % 11 == 5 ? "f" : "";
    return space_after ? fmt::format("w{}{} ", i, end) : fmt::format(" w{}{}", i, end);
}

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty()) {
        fmt::print("{}: no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    fmt::print("{}: n={} p50={:.1f} ms p90={:.1f} ms p99={:.1f} ms max={:.1f} ms\n", what, ms.size(), at(0.5), at(0.9),
               at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv)
{
    const int turns = argc > 1 ? std::atoi(argv[1]) : 5;
    const int tokens = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 50;
    const bool space_after = argc > 4 && std::string_view(argv[4]) == "after";

    test::ChatProvider model("openai");
    for (const char* probe : {R"("max_tokens":1,)", R"("max_tokens":1})"})
        model.answer_side(probe, [](const std::string&) { return "OK"; });
    std::vector<std::string> words;
    for (int i = 0; i < tokens; ++i)
        words.push_back(token(i, space_after));
    std::shared_ptr<std::vector<int64_t>> sent;
    model.shape_steps = [&](test::Reply& reply, const test::Received&) {
        std::vector<std::string> payloads;
        for (const auto& w : words)
            payloads.push_back(content_payload(w));
        test::Reply paced = test::Reply::openai_sse(payloads);
        paced.piece_delay = std::chrono::milliseconds(1000 / rate);
        paced.sent_at = sent;
        reply = std::move(paced);
    };

    test::TempDir home;
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    pid_t pid = test::start_manager(home.path(), data, port, log);
    test::ManagerStop stop{pid};
    if (pid <= 0 || !test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30))) {
        fmt::print("the manager did not start:\n{}\n", test::read_text(log));
        return 1;
    }
    const std::string provider =
        post_json(port, "/api/providers", {{"name", "openai"}, {"base_url", model.server.url("/v1")}, {"api_key", "sk-test"}})
            .value("id", "");
    post_json(port, "/api/providers/" + provider + "/models", {{"model_id", "test-model"}});

    std::vector<double> first_char, lag;
    for (int t = 0; t < turns; ++t) {
        sent = std::make_shared<std::vector<int64_t>>();
        const std::string sid = post_json(port, "/api/sessions", Json::object()).value("id", "");
        test::SseClient events(port, "/api/sessions/" + sid + "/events");
        post_json(port, "/api/chat",
                  {{"session_id", sid}, {"content", "go"}, {"provider_id", provider}, {"model_id", "test-model"},
                   {"enabled_memory", false}});
        // (arrival, text so far) at each text delta of the step.
        std::vector<std::pair<int64_t, size_t>> seen;
        std::string text;
        while (auto f = events.next(std::chrono::seconds(60))) {
            if (f->event == "message.completed")
                break;
            if (f->event != "message.part")
                continue;
            Json d = Json::parse(f->data, nullptr, false);
            const Json& part = d.is_object() && d.contains("part") ? d["part"] : Json();
            if (!part.is_object() || part.value("type", "") != "text_delta")
                continue;
            // The first step's text alone.
            if (part.value("id", "") != "text-1")
                continue;
            text += part.value("text", "");
            seen.emplace_back(now_ns(), text.size());
        }
        events.close();
        if (std::getenv("SHOW_DELTAS"))
            fmt::print("turn {}: {} deltas for {} tokens; text: {}\n", t, seen.size(), words.size(), text.substr(0, 120));
        const auto& at = *sent;
        // The first piece written holds the first token.
        if (seen.empty() || at.size() < words.size()) {
            fmt::print("turn {}: {} deltas, {} pieces written\n", t, seen.size(), at.size());
            continue;
        }
        first_char.push_back(static_cast<double>(seen.front().first - at[0]) / 1e6);
        size_t need = 0;
        size_t k = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            need += words[i].size();
            while (k < seen.size() && seen[k].second < need)
                ++k;
            if (k == seen.size())
                break;
            lag.push_back(static_cast<double>(seen[k].first - at[i]) / 1e6);
            if (std::getenv("SHOW_DELTAS") && i < 12)
                fmt::print("token {} {:?}: delta {} (text {} of {} bytes) after {:.1f} ms\n", i, words[i], k,
                           seen[k].second, need, lag.back());
        }
    }
    fmt::print("{} turns of {} tokens at {} tokens/s, the space {} each word, through a manager\n", turns, tokens, rate,
               space_after ? "after" : "before");
    report("provider's first token -> first character at the SSE client", first_char);
    report("each token's write -> the SSE client holds it", lag);
    return first_char.empty() ? 1 : 0;
}
