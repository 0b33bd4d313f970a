// The computer tool's operations: the gate, the worker jobs under their
// limits, the events around them and the observation texts.

#include "tools/computer.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "computer_use/capture.hpp"
#include "computer_use/input.hpp"
#include "computer_use/stop_chord.hpp"
#include "computer_use_uia/uia.hpp"
#include "core/async.hpp"
#include "core/blocking.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"

namespace pelunox::tools::computer {

namespace asio = boost::asio;
namespace input = ::pelunox::computer_use::input;
using Answer = asio::awaitable<std::string>;
using std::chrono::seconds;

// Named (not anonymous): coroutine frames of this file hold them.
namespace detail {

using Job = Result<std::string>;

// How one screen operation is named and framed.
struct Frame {
    std::string_view label;
    seconds limit;
    std::string timeout_text;
    std::string_view join_word;  // "click" in "click task failed: {}"
    // Set when the limit runs out; the long jobs also read the turn's flag.
    std::shared_ptr<std::atomic<bool>> job_stop = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace detail

namespace {

using detail::Frame;
using detail::Job;

constexpr std::string_view kRefused = "\u26d4 the guard refused computer use was not approved by the user";

void emit_mode(const Tools& t, bool active, std::string_view label)
{
    if (!t.state || t.session_id.empty())
        return;
    Json data = Json::object();
    data["active"] = active;
    data["action"] = std::string(label);
    events::emit(t.state->events, t.session_id, "computer_mode", std::move(data));
}

std::string consent_question()
{
    return fmt::format("Allow computer use? The agent wants to read the screen and control your mouse and keyboard "
                       "({}). You can always press Ctrl+Shift+Space to stop it immediately.",
                       computer_use::describe_backend());
}

// The gate: nothing when the operation may go on, else its refusal.
asio::awaitable<std::optional<std::string>> gate(const Tools& t, std::string_view label, std::function<void()> stop)
{
    if (t.interrupted())
        co_return std::string("Agent interrupted.");
    if (!t.computer_approved || !t.computer_approved->load()) {
        std::shared_ptr<AskUser> ask = t.questions;
        if (!ask || !*ask)
            co_return std::string(kRefused);
        std::function<std::optional<std::vector<std::string>>()> body = [ask] {
            return (*ask)(consent_question(), {"Allow", "Deny"}, "guard");
        };
        std::optional<std::vector<std::string>> answers;
        try {
            answers = co_await run_blocking(std::move(body));
        } catch (const std::exception&) {
            answers.reset();
        }
        bool allowed = answers && std::find(answers->begin(), answers->end(), "Allow") != answers->end();
        if (!allowed)
            co_return std::string(kRefused);
        if (t.computer_approved)
            t.computer_approved->store(true);
        // The stop chord holds while this turn's consent does.
        if (stop && t.computer_approved)
            computer_use::hold_stop_chord(std::weak_ptr<const void>(t.computer_approved), std::move(stop));
    }
    emit_mode(t, true, label);
    co_return std::nullopt;
}

int64_t whole(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

double number(const Json& a, const char* key, double fallback)
{
    auto it = a.find(key);
    return it != a.end() && it->is_number() ? it->get<double>() : fallback;
}

std::optional<double> maybe_number(const Json& a, const char* key)
{
    auto it = a.find(key);
    if (it != a.end() && it->is_number())
        return it->get<double>();
    return std::nullopt;
}

std::string text(const Json& a, const char* key)
{
    auto it = a.find(key);
    return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<uint64_t> count(const Json& a, const char* key)
{
    auto it = a.find(key);
    if (it != a.end() && it->is_number_unsigned())
        return it->get<uint64_t>();
    if (it != a.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
        return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

int32_t notches(const Json& a, const char* key, int32_t fallback)
{
    auto it = a.find(key);
    if (it == a.end() || !it->is_number_integer())
        return fallback;
    int64_t v = it->get<int64_t>();
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The turn's flag and the job's own limit flag.
input::Stop job_stop(const Tools& t, const Frame& f)
{
    return input::Stop{{t.interrupt, f.job_stop}};
}

// The frame of a screen operation around its (already mapped) job.
Answer framed(Tools t, Frame f, std::function<Job()> job)
{
    std::shared_ptr<std::atomic<bool>> own = f.job_stop;
    std::string word(f.join_word);
    std::optional<Job> out = co_await run_within(std::move(job), f.limit, std::move(own), std::move(word));
    emit_mode(t, false, f.label);
    if (!out)
        co_return f.timeout_text;
    if (!*out)
        co_return "Error: " + out->error().message();
    co_return std::move(**out);
}

std::string limit_text(std::string_view label, int secs)
{
    return fmt::format("Error: {} timed out after {}s (display server unresponsive)", label, secs);
}

Answer screenshot(Tools t, std::function<void()> stop)
{
    std::optional<std::string> refusal = co_await gate(t, "screenshot", std::move(stop));
    if (refusal)
        co_return *refusal;
    std::function<Job()> job = [t]() -> Job {
        auto shot = computer_use::capture_screen();
        if (!shot)
            return fail(shot.error().message());
        double sx = shot->width ? static_cast<double>(shot->screen_width) / shot->width : 1.0;
        double sy = shot->height ? static_cast<double>(shot->screen_height) / shot->height : 1.0;
        {
            std::lock_guard lock(*t.shot_scale_mu);
            *t.shot_scale = std::make_pair(sx, sy);
        }
        t.push_pending_image("computer_screenshot", shot->data_url());
        return fmt::format("Screenshot captured: {}x{} (screen {}x{}, scale {:.3f}x/{:.3f}x from screenshot pixels to "
                           "screen pixels). The image is attached to this result \u2014 use its pixel coordinates "
                           "with computer_click / computer_move / computer_drag / computer_scroll.",
                           shot->width, shot->height, shot->screen_width, shot->screen_height, sx, sy);
    };
    Frame f{"screenshot", seconds(15), "Error: screenshot timed out after 15s", "screenshot"};
    co_return co_await framed(std::move(t), std::move(f), std::move(job));
}

// The frame of an operation with coordinates: gate, mapping (its failure
// answered after the end event), then the job built from the mapped points.
Answer pointer_op(Tools t, Frame f, std::vector<std::pair<double, double>> points,
                  std::function<Job(std::vector<ScreenPoint>)> build, std::function<void()> stop)
{
    std::optional<std::string> refusal = co_await gate(t, f.label, std::move(stop));
    if (refusal)
        co_return *refusal;
    std::vector<ScreenPoint> mapped;
    for (const auto& point : points) {
        auto p = map_shot_coords(t, point.first, point.second);
        if (!p) {
            emit_mode(t, false, f.label);
            co_return p.error().message();
        }
        mapped.push_back(*p);
    }
    std::function<Job()> job = [build = std::move(build), mapped]() mutable {
        // The input operations keep the pointer on the primary display; the
        // answer names the point they reach, not the one asked for.
        if (auto size = input::screen_size(); size && size->width > 0 && size->height > 0)
            for (auto& p : mapped) {
                p.x = std::clamp<int32_t>(p.x, 0, static_cast<int32_t>(size->width) - 1);
                p.y = std::clamp<int32_t>(p.y, 0, static_cast<int32_t>(size->height) - 1);
            }
        return build(mapped);
    };
    co_return co_await framed(std::move(t), std::move(f), std::move(job));
}

Job done(input::Outcome<void> r, std::string ok)
{
    if (!r)
        return fail(r.error());
    return ok;
}

Answer ready(std::string text)
{
    co_return text;
}

// The frame of an element operation: gate, the task under 60 s, end event.
// The task's own stop flag is set at the limit, so typing into an element
// ends at its next step.
Answer uia_op(Tools t, std::string_view label, std::function<Job(const input::Stop&)> task,
              std::function<void()> stop)
{
    std::optional<std::string> refusal = co_await gate(t, label, std::move(stop));
    if (refusal)
        co_return *refusal;
    auto own = std::make_shared<std::atomic<bool>>(false);
    input::Stop flag{{t.interrupt, own}};
    std::function<Job()> job = [task = std::move(task), flag] { return task(flag); };
    std::optional<Job> out = co_await run_within(std::move(job), seconds(60), own, "uia");
    emit_mode(t, false, label);
    if (!out)
        co_return "Error: UIA action timed out after 60s";
    if (!*out)
        co_return "Error: " + out->error().message();
    co_return std::move(**out);
}

bool flag_arg(const Json& a, const char* key)
{
    auto it = a.find(key);
    return it != a.end() && it->is_boolean() && it->get<bool>();
}

std::optional<uint32_t> count32(const Json& a, const char* key)
{
    auto n = count(a, key);
    if (!n)
        return std::nullopt;
    return static_cast<uint32_t>(std::min<uint64_t>(*n, UINT32_MAX));
}

}  // namespace

asio::awaitable<std::optional<Job>> run_within(std::function<Job()> job, std::chrono::milliseconds limit,
                                               std::shared_ptr<std::atomic<bool>> job_stop, std::string join_word)
{
    auto ex = co_await asio::this_coro::executor;
    CancelToken expired;
    auto timer = std::make_shared<asio::steady_timer>(ex, limit);
    timer->async_wait([expired, job_stop](boost::system::error_code ec) {
        if (ec)
            return;
        if (job_stop)
            job_stop->store(true);
        expired.cancel();
    });
    std::function<Job()> guarded = [job = std::move(job), word = std::move(join_word)]() -> Job {
        try {
            return job();
        } catch (const std::exception& e) {
            return fail(fmt::format("{} task failed: {}", word, e.what()));
        }
    };
    auto work = run_blocking(std::move(guarded));
    std::optional<Job> out = co_await race_abandon(std::move(work), expired);
    timer->cancel();
    co_return out;
}

Result<ScreenPoint> map_shot_coords(const Tools& t, double x, double y)
{
    std::optional<std::pair<double, double>> scale;
    if (t.shot_scale && t.shot_scale_mu) {
        std::lock_guard lock(*t.shot_scale_mu);
        scale = *t.shot_scale;
    }
    if (!scale)
        return fail(std::string("Error: take a computer_screenshot first - coordinates are given in the "
                                "pixel space of the latest screenshot"));
    auto to_i32 = [](double v) -> int32_t {
        if (std::isnan(v))
            return 0;
        v = std::round(v);
        return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    };
    return ScreenPoint{to_i32(x * scale->first), to_i32(y * scale->second)};
}

Answer run(Tools t, std::string op, Json a, std::function<void()> stop)
{
    if (!a.is_object())
        a = Json::object();
    if (op.empty())
        return ready(fmt::format("Error: computer requires 'operation' \u2014 one of {}", kOperations));
    if (op == "screenshot")
        return screenshot(std::move(t), std::move(stop));
    if (op == "click") {
        double x = number(a, "x", 0), y = number(a, "y", 0);
        std::string button = text(a, "button");
        if (button.empty())
            button = "left";
        uint32_t n = static_cast<uint32_t>(std::clamp<uint64_t>(count(a, "count").value_or(1), 1, 3));
        auto build = [button, n, x, y](std::vector<ScreenPoint> p) {
            return done(input::click(p[0].x, p[0].y, button, n),
                        fmt::format("Clicked {} button {}x at screen ({}, {}) \u2014 screenshot coords ({}, {})",
                                    button, n, p[0].x, p[0].y, whole(x), whole(y)));
        };
        Frame f{"mouse click", seconds(30), limit_text("mouse click", 30), "click"};
        return pointer_op(std::move(t), std::move(f), {{x, y}}, std::move(build), std::move(stop));
    }
    if (op == "move") {
        double x = number(a, "x", 0), y = number(a, "y", 0);
        auto build = [x, y](std::vector<ScreenPoint> p) {
            return done(input::mouse_move(p[0].x, p[0].y),
                        fmt::format("Moved cursor to screen ({}, {}) \u2014 screenshot coords ({}, {})", p[0].x,
                                    p[0].y, whole(x), whole(y)));
        };
        Frame f{"mouse move", seconds(30), limit_text("mouse move", 30), "move"};
        return pointer_op(std::move(t), std::move(f), {{x, y}}, std::move(build), std::move(stop));
    }
    if (op == "drag") {
        std::vector<std::pair<double, double>> pts = {{number(a, "from_x", 0), number(a, "from_y", 0)},
                                                      {number(a, "to_x", 0), number(a, "to_y", 0)}};
        Frame f{"mouse drag", seconds(45), limit_text("mouse drag", 45), "drag"};
        input::Stop flag = job_stop(t, f);
        auto build = [flag](std::vector<ScreenPoint> p) {
            return done(input::drag(p[0].x, p[0].y, p[1].x, p[1].y, flag),
                        fmt::format("Dragged screen ({}, {}) -> ({}, {})", p[0].x, p[0].y, p[1].x, p[1].y));
        };
        return pointer_op(std::move(t), std::move(f), std::move(pts), std::move(build), std::move(stop));
    }
    if (op == "scroll") {
        auto x = maybe_number(a, "x"), y = maybe_number(a, "y");
        int32_t dx = notches(a, "dx", 0), dy = notches(a, "dy", 1);
        std::vector<std::pair<double, double>> pts;
        if (x && y)
            pts.emplace_back(*x, *y);
        auto build = [dx, dy](std::vector<ScreenPoint> p) {
            std::optional<input::Point> at;
            if (!p.empty())
                at = input::Point{p[0].x, p[0].y};
            return done(input::scroll(at, std::clamp(dx, -30, 30), std::clamp(dy, -30, 30)),
                        fmt::format("Scrolled dx={} dy={}", dx, dy));
        };
        Frame f{"mouse scroll", seconds(30), limit_text("mouse scroll", 30), "scroll"};
        return pointer_op(std::move(t), std::move(f), std::move(pts), std::move(build), std::move(stop));
    }
    if (op == "type") {
        std::string typed = text(a, "text");
        size_t n = utf8_char_count(typed);
        Frame f{"keyboard typing", seconds(60 + 10 * static_cast<int64_t>(n / 50)),
                "Error: keyboard typing timed out (display server unresponsive)", "type"};
        input::Stop flag = job_stop(t, f);
        auto build = [typed, n, flag](std::vector<ScreenPoint>) {
            return done(input::type_text(typed, flag), fmt::format("Typed {} characters", n));
        };
        return pointer_op(std::move(t), std::move(f), {}, std::move(build), std::move(stop));
    }
    if (op == "key") {
        std::string keys = text(a, "keys");
        Frame f{"keyboard keys", seconds(30), limit_text("keyboard keys", 30), "key"};
        input::Stop flag = job_stop(t, f);
        auto build = [keys, flag](std::vector<ScreenPoint>) -> Job {
            auto struck = input::key_sequence(keys, flag);
            if (!struck)
                return fail(struck.error());
            std::string joined;
            for (const auto& k : *struck)
                joined += (joined.empty() ? "" : " ") + k;
            return "Pressed keys: " + joined;
        };
        return pointer_op(std::move(t), std::move(f), {}, std::move(build), std::move(stop));
    }
    namespace uia = ::pelunox::computer_use_uia::imp;
    using Task = std::function<Job(const input::Stop&)>;
    if (op == "windows")
        return uia_op(std::move(t), "UIA list windows", Task([](const input::Stop&) { return uia::list_windows(); }),
                      std::move(stop));
    if (op == "ui_tree") {
        std::string app = text(a, "app");
        std::optional<uint32_t> depth = count32(a, "max_depth");
        if (depth)
            depth = std::clamp<uint32_t>(*depth, 1, 30);
        return uia_op(std::move(t), "UIA read tree",
                      Task([app, depth](const input::Stop&) { return uia::window_tree(app, depth); }), std::move(stop));
    }
    if (op == "click_element") {
        std::string app = text(a, "app"), selector = text(a, "selector"), action = text(a, "action");
        return uia_op(std::move(t), "UIA click element", Task([app, selector, action](const input::Stop&) {
                          return uia::click_element(app, selector, action);
                      }),
                      std::move(stop));
    }
    if (op == "type_element") {
        std::string app = text(a, "app"), selector = text(a, "selector"), typed = text(a, "text");
        bool clear = flag_arg(a, "clear"), submit = flag_arg(a, "submit");
        return uia_op(std::move(t), "UIA type into element",
                      Task([app, selector, typed, clear, submit](const input::Stop& flag) {
                          return uia::type_into_element(app, selector, typed, clear, submit, flag);
                      }),
                      std::move(stop));
    }
    if (op == "set_value") {
        std::string app = text(a, "app"), selector = text(a, "selector"), value = text(a, "value");
        return uia_op(std::move(t), "UIA set value", Task([app, selector, value](const input::Stop&) {
                          return uia::set_value(app, selector, value);
                      }),
                      std::move(stop));
    }
    if (op == "read_element") {
        std::string app = text(a, "app"), selector = text(a, "selector");
        std::optional<uint32_t> depth = count32(a, "depth");
        return uia_op(std::move(t), "UIA read element", Task([app, selector, depth](const input::Stop&) {
                          return uia::read_element(app, selector, depth);
                      }),
                      std::move(stop));
    }
    return ready(fmt::format("Error: unknown computer operation '{}' \u2014 use {}", op, kOperations));
}

}  // namespace pelunox::tools::computer
