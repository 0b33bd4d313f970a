/*
 * Answers health probes, ends the manager process on request, and lists, stores and revokes named
 * secrets. Shutdown replies at once and leaves the real work to a detached coroutine, which waits
 * a moment, stops the children, writes the stores back, gives up the lock and exits. The secrets
 * handlers reach the store through its lock for one call at a time, and their replies carry names,
 * not values.
 */
#include "api/core_routes.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/extract.hpp"
#include "api/sse.hpp"
#include "app/app_state.hpp"
#include "app/lock.hpp"
#include "app/reset.hpp"
#include "core/log.hpp"
#include "events/receive.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/daemon/lifecycle.hpp"

namespace pelunox::api {

// A role such as manager is appended between quotes as it stands, giving
// {"status":"ok","role":"manager"}. A role with any other character, a space for example, is
// quoted and escaped by to_compact_json instead. The empty role counts as plain and gives
// "role":"".
Response health_of(const std::string& role)
{
    // Written out rather than built as a JSON value: the probe of other
    // processes and of load balancers asks for it often. A role of plain
    // letters needs no escaping (every role is one); another goes through
    // the JSON writer.
    bool plain = std::all_of(role.begin(), role.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    Response r;
    r.headers.reserve(2);
    r.headers.add("content-type", "application/json");
    constexpr std::string_view head = R"({"status":"ok","role":)";
    if (plain) {
        // The 3 is for the opening quote, the closing quote and the closing brace.
        r.body.reserve(head.size() + role.size() + 3);
        r.body.append(head).append("\"").append(role).append("\"}");
    } else {
        r.body.append(head).append(to_compact_json(Json(role))).append("}");
    }
    return r;
}

Response health(const ApiState& state, Request&) { return health_of(state.app->process_role.get()); }

asio::awaitable<Response> shutdown(ApiState state, Request&)
{
    auto role = state.app->process_role.get();
    // The refusal is sent with status 200, so callers have to read "ok" to tell it from an
    // accepted shutdown.
    if (role != "manager") {
        Json refused = Json::object();
        refused["ok"] = false;
        refused["error"] = "only the headless manager can be shut down this way";
        co_return json_response(200, refused);
    }
    // The answer leaves first; then the lock is given up and the process ends.
    auto ex = co_await asio::this_coro::executor;
    // The lambda is handed over uncalled, so co_spawn keeps it, and the app it captured, alive
    // while the coroutine runs. The request's own state may be gone by then.
    asio::co_spawn(ex, [app = state.app]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
        // as_tuple turns an error of the wait into a value, so a cancelled timer does not throw
        // past the steps below.
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        app::stop_children(*app);
        co_await secretary::daemon::shutdown_all(*secretary::manager_of(*app));
        app::end_remaining_children();
        app::write_back_stores(*app);
        // The lock is released only after the stores are written back, so a process that takes it
        // next does not start while this one is still writing.
        app::release_lock();
        // _exit skips static destructors and the flushing of stdio buffers, so both streams are
        // flushed by hand first.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }, asio::detached);
    Json accepted = Json::object();
    accepted["ok"] = true;
    accepted["role"] = role;
    co_return json_response(200, accepted);
}

namespace secrets_routes {

Response list_secrets(const ApiState& state, Request&)
{
    auto keys = state.app->secrets().lock()->keys();
    Json body = Json::object();
    body["keys"] = keys;
    return json_response(200, body);
}

Response set_secret(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    const std::string& name = req.param("key");
    // Stays empty unless the body is an object with a text "value": {"value": 5} or a bare array
    // ends up storing "", the same as a delete.
    std::string value;
    if (body->is_object())
        if (auto it = body->find("value"); it != body->end() && it->is_string())
            value = it->get<std::string>();
    auto saved = state.app->secrets().lock()->set(name, std::move(value));
    if (!saved) {
        log::linef("secrets", "could not save secret `{}`: {}", name, saved.error().to_string());
        return json_response(500, Json{{"ok", false}, {"error", "could not save the secret: " + saved.error().to_string()}});
    }
    Json out = Json::object();
    out["ok"] = true;
    out["key"] = name;
    return json_response(200, out);
}

Response delete_secret(const ApiState& state, Request& req)
{
    const std::string& name = req.param("key");
    // Revoking writes the empty text under the name. No lookup comes first, so this handler has no
    // 404 answer.
    auto saved = state.app->secrets().lock()->set(name, "");
    if (!saved) {
        log::linef("secrets", "could not revoke secret `{}`: {}", name, saved.error().to_string());
        return json_response(500, Json{{"ok", false}, {"error", "could not save the secret: " + saved.error().to_string()}});
    }
    Json out = Json::object();
    out["ok"] = true;
    out["key"] = name;
    out["revoked"] = true;
    return json_response(200, out);
}

}  // namespace secrets_routes

}  // namespace pelunox::api
