#pragma once
// The relay's WebSocket links (a manager's session or a caller's socket,
// plain or TLS-free TCP) with their ordered write queues, and the small
// text helpers its routing shares. Everything here runs on the relay's one
// io thread.

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "http/http_io.hpp"
#include "http/ws_stream.hpp"

namespace pelunox::relay {

// One accepted WebSocket. Writes go out one at a time, in queue order.
struct Link : std::enable_shared_from_this<Link> {
    Link(http::WebSocket socket, Executor executor) : ws(std::move(socket)), ex(std::move(executor))
    {}
    http::WebSocket ws;
    Executor ex;  // the relay's io thread
    std::deque<std::string> queue;
    // A ping goes out before the next frame of the queue.
    bool ping_due = false;
    bool writing = false;
    bool open = true;
    bool close_after = false;
    // A manager's service and the installation it said it is
    // ("x-pelunox-instance", may be empty); for a caller's socket its entry
    // and upstream id.
    std::string service;
    std::string instance;
    // A manager's session has published its share, and has sent all it
    // sends when it starts (it asked for the share list, which comes last).
    bool published = false;
    bool started = false;
    std::string entry_id;
    std::string upstream_id;
    // When the peer was last heard from (a frame, a ping or a pong).
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();

    void send(std::string text)
    {
        if (!open)
            return;
        queue.push_back(std::move(text));
        pump();
    }
    void send_json(const Json& frame) { send(to_compact_json(frame)); }
    void ping()
    {
        if (!open)
            return;
        ping_due = true;
        pump();
    }
    // Closes after the frames already queued.
    void close()
    {
        close_after = true;
        pump();
    }

private:
    void pump()
    {
        if (writing || !open)
            return;
        writing = true;
        http::spawn(ex, drain(shared_from_this()));
    }
    // Writes the queue out, then closes when asked to; a failed write drops
    // what is left.
    static Awaitable<void> drain(std::shared_ptr<Link> self)
    {
        while (self->open && (!self->queue.empty() || self->ping_due)) {
            if (self->ping_due) {
                self->ping_due = false;
                if (co_await self->ws.ping()) {
                    self->open = false;
                    self->queue.clear();
                }
                continue;
            }
            auto failed = co_await self->ws.write(self->queue.front());
            self->queue.pop_front();
            if (failed) {
                self->open = false;
                self->queue.clear();
            }
        }
        self->writing = false;
        if (self->open && self->close_after) {
            self->open = false;
            co_await self->ws.close();
        }
    }
};

inline std::string text_of(const Json& j, const char* key)
{
    if (!j.is_object())
        return "";
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

inline http::WireResponse json_answer(unsigned status, unsigned version, const Json& body, bool keep_alive)
{
    return http::json_response(status, version, to_compact_json(body), keep_alive);
}

}  // namespace pelunox::relay
