#include "secretary/adapters/trusted_input.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log_file.hpp"
#include "core/text/utf8.hpp"
#include "secretary/adapters/detail.hpp"
#include "secretary/adapters/page_lock.hpp"

namespace pelunox::secretary::adapter {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrainLifetime = std::chrono::seconds(120);
constexpr auto kPollEvery = std::chrono::milliseconds(120);
constexpr auto kRetryTakeAfter = std::chrono::milliseconds(250);
constexpr int kMaxFailedTakes = 40;
constexpr double kKeyEventLimitSecs = 5;

bool debug_on()
{
    const char* v = std::getenv("PN_DRAIN_DEBUG");
    return v && std::string_view(v) == "1";
}

// The first `max` bytes of the text, never ending inside a character.
std::string cut_bytes(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string record_of(const std::string& run_id)
{
    return "const runs = window.__pnRuns; const rec = runs && runs['" + run_id + "'];";
}

int32_t coordinate(const Json& op, const char* key)
{
    auto it = op.find(key);
    if (it == op.end() || !it->is_number())
        return 0;
    const double v = std::trunc(it->get<double>());
    if (std::isnan(v))
        return 0;
    if (v <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (v >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

std::string text_of(const Json& op, const char* key)
{
    auto it = op.find(key);
    return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json ok_result() { return Json{{"ok", true}}; }
Json error_result(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

// keyDown (with the character as "text" when the key is one character) and
// keyUp. The keyUp is sent whatever the runner wants meanwhile: the drain
// only looks at its stop flag between two requests. It is also sent when the
// keyDown got no answer in time, which says nothing about whether the page
// got the press: a press is never left without its release.
asio::awaitable<Json> press_key(browser_automation::cdp::CdpClient& client, const std::string& page_session,
                                const Json& op)
{
    const std::string key = text_of(op, "key");
    const std::string code = text_of(op, "code");
    int32_t vk = 0;
    if (auto it = op.find("vk"); it != op.end() && it->is_number_integer()) {
        const auto wide = it->get<int64_t>();
        vk = static_cast<int32_t>(wide);
    }
    std::optional<std::string> failed;
    for (const char* type : {"keyDown", "keyUp"}) {
        Json params = {{"type", type}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", vk},
                       {"nativeVirtualKeyCode", vk}};
        if (std::string_view(type) == "keyDown" && utf8_char_count(key) == 1)
            params["text"] = key;
        auto sent = co_await client.send_session("Input.dispatchKeyEvent", std::move(params), page_session,
                                                 kKeyEventLimitSecs);
        if (!sent && !failed)
            failed = sent.error().text();
    }
    co_return failed ? error_result(std::move(*failed)) : ok_result();
}

struct Drain {
    std::shared_ptr<CdpBackend> browser;
    std::string run_id;
    std::shared_ptr<browser_automation::cdp::CdpClient> client;
    std::string page_session;

    asio::awaitable<Json> perform(const Json& op)
    {
        auto stamp = op.find("stamp");
        if (stamp == op.end() || !stamp->is_string() || !run_secret_known(browser, stamp->get<std::string>()))
            co_return error_result("trusted input refused: not requested by an adapter run");
        const std::string kind = text_of(op, "op");
        if (kind == "click") {
            const int32_t x = coordinate(op, "x"), y = coordinate(op, "y");
            auto session = browser->session();
            browser_automation::browser::SessionResult<void> done;
            if (text_of(op, "pointer") == "touch")
                done = co_await session->touch_click_coordinate(x, y);
            else
                done = co_await session->click_coordinate(x, y);
            if (!done)
                co_return error_result(done.error().text());
            co_return ok_result();
        }
        if (kind == "key")
            co_return co_await press_key(*client, page_session, op);
        co_return error_result("unknown trusted-input op");
    }

    // Writes the result for the waiting request; a failed write is tried
    // once more. A performed op is never queued again: doing it twice could
    // press "Send" twice.
    asio::awaitable<void> answer(const std::string& op_id, const Json& result)
    {
        const std::string script = result_script(run_id, op_id, result);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (co_await browser->eval_raw(script))
                co_return;
            co_await detail::pause_for(kPollEvery);
        }
    }

    asio::awaitable<void> replay(const Json& op)
    {
        auto id = op.find("id");
        if (id == op.end() || !id->is_string() || id->get<std::string>().empty())
            co_return;
        if (debug_on()) {
            Json shown = op;
            shown.erase("stamp");  // the run's secret stays out of logs
            log::info("drain " + run_id, "op: " + detail::compact_or(shown, "{}"));
        }
        Json result = co_await perform(op);
        co_await answer(id->get<std::string>(), result);
    }
};

}  // namespace

std::string take_script(const std::string& run_id)
{
    // "done" only for this run's own end: a take that reaches the page before
    // the run's script has started still sees the flag of the run before.
    return "(() => { " + record_of(run_id) + " const done = window.__pnRunId === '" + run_id +
           "' && window.__pnAdapterDone === true;"
           " if (!rec) return JSON.stringify({gone: true, done});"
           " const q = Array.isArray(rec.queue) ? rec.queue.splice(0, rec.queue.length) : [];"
           " return JSON.stringify({q, done}); })()";
}

std::string result_script(const std::string& run_id, const std::string& op_id, const Json& result)
{
    return "(() => { " + record_of(run_id) +
           " if (!rec) return false;"
           " if (!rec.results || typeof rec.results !== 'object') rec.results = {};"
           " rec.results[" +
           detail::compact_or(Json(op_id), "\"\"") + "] = " + detail::compact_or(result, R"({"ok":false})") +
           "; return true; })()";
}

namespace {

// The parsed answer of a take: the requests taken and whether the run's
// script had finished. Nothing (no value) when the take failed.
struct Taken {
    Json queue = Json::array();
    bool done = false;
};

asio::awaitable<std::optional<Taken>> take_once(Drain& drain, const std::string& take)
{
    auto taken = co_await drain.browser->eval_raw(take);
    if (!taken)
        co_return std::nullopt;
    if (debug_on())
        log::info("drain " + drain.run_id, "take: " + cut_bytes(detail::compact_or(*taken, "null"), 200));
    Json value = *taken;
    if (value.is_string()) {
        auto parsed = parse_json(value.get<std::string>());
        value = parsed ? std::move(*parsed) : Json::object();
    }
    Taken out;
    if (value.is_object()) {
        out.done = value.contains("done") && value["done"] == true;
        if (auto q = value.find("q"); q != value.end() && q->is_array())
            out.queue = std::move(*q);
    }
    co_return out;
}

// Every request taken is performed: it has left the page's queue, so no
// other take will find it.
asio::awaitable<void> perform_all(Drain& drain, const Json& queue)
{
    for (const auto& op : queue)
        if (op.is_object())
            co_await drain.replay(op);
}

asio::awaitable<std::optional<Drain>> open_drain(std::shared_ptr<CdpBackend> browser, std::string run_id)
{
    Drain drain{browser, std::move(run_id), browser->session()->cdp(), {}};
    if (!drain.client)
        co_return std::nullopt;
    auto page = co_await browser->session()->get_or_create_cdp_session();
    if (!page)
        co_return std::nullopt;
    drain.page_session = page->second;
    co_return drain;
}

}  // namespace

asio::awaitable<void> drain_trusted_input(std::shared_ptr<CdpBackend> browser, std::string run_id, DrainStop stop)
{
    auto opened = co_await open_drain(browser, run_id);
    if (!opened)
        co_return;
    Drain& drain = *opened;

    const std::string take = take_script(run_id);
    const auto started = Clock::now();
    int failures = 0;
    while (!stop->stop && Clock::now() - started < kDrainLifetime) {
        stop->busy = true;
        auto taken = co_await take_once(drain, take);
        if (!taken) {
            stop->busy = false;
            if (++failures > kMaxFailedTakes)
                co_return;
            co_await detail::pause_for(kRetryTakeAfter);
            continue;
        }
        failures = 0;
        co_await perform_all(drain, taken->queue);
        stop->drained = taken->done;
        stop->busy = false;
        if (stop->drained)
            co_return;
        co_await detail::pause_for(kPollEvery);
    }
}

asio::awaitable<void> perform_left_over(std::shared_ptr<CdpBackend> browser, std::string run_id)
{
    auto opened = co_await open_drain(browser, run_id);
    if (!opened)
        co_return;
    auto taken = co_await take_once(*opened, take_script(run_id));
    if (taken)
        co_await perform_all(*opened, taken->queue);
}

}  // namespace pelunox::secretary::adapter
