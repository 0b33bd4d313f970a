#include "skills/server/ws_sessions.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/retry.hpp"
#include "skills/server/evaluation.hpp"

namespace pelunox::skills::server {

struct WsSessionTask {
    mutable std::mutex lock;
    std::condition_variable wake;
    std::string state = "connecting";
    bool stopped = false;
    bool finished = false;
};

namespace {

// How one run of "connect" ended: a fatal text, or the reason to retry.
struct RunEnd {
    bool fatal = false;
    std::string text;
};

RunEnd classify(const Result<Json>& outcome)
{
    if (!outcome)
        return {false, outcome.error().message()};
    const Json& v = *outcome;
    if (v.is_object()) {
        if (auto f = v.find("fatal"); f != v.end() && f->is_string())
            return {true, f->get<std::string>()};
        if (auto e = v.find("error"); e != v.end() && e->is_string())
            return {false, e->get<std::string>()};
    }
    return {false, "closed"};
}

void supervise(std::shared_ptr<WsSessionTask> task, EndpointSkill skill, std::string channel_id, Json args,
               EmitSink sink, WsSessionPauses timing)
{
    retry::Backoff pauses({.first = timing.first, .most = timing.most});
    auto pause = pauses.next();
    for (;;) {
        CallInputs in;
        in.skill = skill;
        in.name = "connect";
        in.args = args;
        in.session = Json::object();
        in.ctx.channel_id = channel_id;
        in.ctx.emit_sink = sink;
        in.time_limit = std::nullopt;
        Result<Json> outcome = [&]() -> Result<Json> {
            try {
                return run_endpoint_call(std::move(in));
            } catch (const std::exception& e) {
                return fail(std::string("session task panicked: ") + e.what());
            }
        }();
        RunEnd end = classify(outcome);
        std::unique_lock guard(task->lock);
        if (task->stopped)
            break;
        if (end.fatal) {
            task->state = "fatal:" + end.text;
            guard.unlock();
            log::linef("network-skill", "'{}' session ended fatally: {}", channel_id, end.text);
            break;
        }
        task->state = "reconnecting (" + end.text + ")";
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
        guard.unlock();
        log::linef("network-skill", "'{}' session dropped: {}; retry in {}s", channel_id, end.text, secs);
        guard.lock();
        if (task->wake.wait_for(guard, pause, [&] { return task->stopped; }))
            break;
        pause = pauses.next();
        task->state = "connecting";
    }
    std::lock_guard guard(task->lock);
    task->finished = true;
}

}  // namespace

bool WsSession::finished() const
{
    std::lock_guard guard(task->lock);
    return task->finished || task->stopped;
}

std::string WsSession::state() const
{
    std::lock_guard guard(task->lock);
    return task->state;
}

void spawn_ws_session(WsSessionTable& table, const EndpointSkill& skill, const std::string& channel_id, Json args,
                      EmitSink sink, WsSessionPauses pauses)
{
    if (auto it = table.find(channel_id); it != table.end() && !it->second.finished())
        return;
    auto task = std::make_shared<WsSessionTask>();
    // The thread is never joined: a run may outlive its stop until the
    // endpoint returns, and the process exit must not wait for a socket.
    std::thread(supervise, task, skill, channel_id, std::move(args), std::move(sink), pauses).detach();
    table[channel_id] = WsSession{std::move(task)};
}

std::string ws_session_state(const WsSessionTable& table, const std::string& channel_id)
{
    auto it = table.find(channel_id);
    if (it == table.end() || it->second.finished())
        return "offline";
    return it->second.state();
}

void stop_ws_session(WsSessionTable& table, const std::string& channel_id)
{
    auto it = table.find(channel_id);
    if (it == table.end())
        return;
    auto task = it->second.task;
    table.erase(it);
    std::lock_guard guard(task->lock);
    task->stopped = true;
    task->wake.notify_all();
}

}  // namespace pelunox::skills::server
