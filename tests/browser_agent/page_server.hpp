#pragma once
// Fixture pages on 127.0.0.1 for the engine tests: a small server on an
// event loop of its own thread, one coroutine per connection. A route
// answers a fixed page; "/hang" never answers (a page that loads it never
// completes); "/set-cookie" sets a lasting cookie and "/cookie" shows the
// cookies it was sent. A redirect route answers 302 to its address. Every
// request is counted by path.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/awaitable.hpp"
#include "http/http_io.hpp"

namespace pelunox::test {

class PageServer {
public:
    PageServer() : listener_(open(loop_))
    {
        port_ = listener_.port();
        pelunox::http::spawn(loop_.executor(), accept_loop(this));
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~PageServer()
    {
        // Closing the listener and every connection ends their coroutines,
        // and with them the loop.
        pelunox::http::post(loop_.executor(), [this] {
            listener_.close();
            for (auto* conn : open_)
                conn->close();
        });
        thread_.join();
    }

    // An HTML page at `path`.
    void page(const std::string& path, std::string html)
    {
        std::lock_guard lock(mu_);
        pages_[path] = std::move(html);
    }
    // A 302 answer at `path` to `location`.
    void redirect(const std::string& path, std::string location)
    {
        std::lock_guard lock(mu_);
        redirects_[path] = std::move(location);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    unsigned short port() const { return port_; }
    // How many requests have asked for `path` (every path when empty).
    int requests(const std::string& path = {})
    {
        std::lock_guard lock(mu_);
        if (!path.empty())
            return asked_[path];
        int all = 0;
        for (const auto& [p, n] : asked_)
            all += n;
        return all;
    }

private:
    static pelunox::http::Listener open(pelunox::http::EventLoop& loop)
    {
        auto listener = pelunox::http::Listener::open(loop.executor(), "127.0.0.1", 0);
        if (!listener)
            throw std::runtime_error("page server: " + listener.error().message);
        return std::move(*listener);
    }

    // Static, with the server passed in: a coroutine keeps no lambda's
    // captures alive.
    static Awaitable<void> accept_loop(PageServer* self)
    {
        for (;;) {
            auto conn = co_await self->listener_.accept();
            if (!conn)
                co_return;
            pelunox::http::spawn(self->loop_.executor(), serve(self, std::move(*conn)));
        }
    }

    static Awaitable<void> serve(PageServer* self, pelunox::http::Connection conn)
    {
        self->open_.insert(&conn);
        for (;;) {
            auto request = co_await pelunox::http::read_request(conn, 1u << 20);
            if (!request)
                break;
            std::string target = request->target;
            std::string path = target.substr(0, target.find('?'));
            std::optional<std::string> location;
            {
                std::lock_guard lock(self->mu_);
                ++self->asked_[path];
                if (auto it = self->redirects_.find(path); it != self->redirects_.end())
                    location = it->second;
            }
            if (path == "/hang") {
                // No answer: the connection stays open until the client
                // leaves or the server closes it.
                while (co_await pelunox::http::read_request(conn, 1u << 20)) {
                }
                break;
            }
            pelunox::http::WireResponse response;
            response.version = request->version;
            response.headers.add("Content-Type", "text/html; charset=utf-8");
            response.headers.add("Cache-Control", "no-store");
            if (location) {
                response.status = 302;
                response.headers.add("Location", *location);
            } else if (path == "/set-cookie") {
                response.headers.add("Set-Cookie", "pelunox_probe=kept; Max-Age=86400; Path=/");
                response.body = "<title>set</title><p>cookie set</p>";
            } else if (path == "/cookie") {
                std::string cookie(request->headers.get("Cookie").value_or(""));
                response.body = "<title>cookie</title><p>cookies=[" + cookie + "]</p>";
            } else if (path == "/submitted") {
                response.body = "<title>submitted</title><p>query " + target + "</p>";
            } else {
                std::lock_guard lock(self->mu_);
                auto it = self->pages_.find(path);
                if (it == self->pages_.end()) {
                    response.status = 404;
                    response.body = "<title>missing</title>";
                } else {
                    response.body = it->second;
                }
            }
            response.keep_alive = request->keep_alive;
            if (co_await pelunox::http::write_response(conn, response) || !request->keep_alive)
                break;
        }
        self->open_.erase(&conn);
    }

    pelunox::http::EventLoop loop_;
    pelunox::http::Listener listener_;
    unsigned short port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> asked_;
    // The connections being served, touched on the loop's thread only.
    std::set<pelunox::http::Connection*> open_;
};

}  // namespace pelunox::test
