#pragma once
// Fixture pages on 127.0.0.1 for the engine tests: a small Beast server with
// one thread per connection. A route answers a fixed page; "/hang" never
// answers (a page that loads it never completes); "/set-cookie" sets a
// lasting cookie and "/cookie" shows the cookies it was sent. A redirect
// route answers 302 to its address. Every request is counted by path.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace pelunox::test {

class PageServer {
public:
    PageServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        port_ = acceptor_.local_endpoint().port();
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~PageServer()
    {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        // A blocked accept only returns for a connection: make one.
        boost::system::error_code ec;
        {
            boost::asio::ip::tcp::socket wake(io_);
            wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        }
        accepting_.join();
        acceptor_.close(ec);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mu_);
            for (auto* s : sockets_)
                s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            workers.swap(workers_);
        }
        for (auto& t : workers)
            t.join();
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
    using tcp = boost::asio::ip::tcp;

    void accept_loop()
    {
        for (;;) {
            auto socket = std::make_unique<tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*socket, ec);
            if (ec)
                return;
            std::lock_guard lock(mu_);
            if (stopping_)
                return;
            tcp::socket* raw = socket.release();
            sockets_.push_back(raw);
            workers_.emplace_back([this, raw] { serve(std::unique_ptr<tcp::socket>(raw)); });
        }
    }

    void serve(std::unique_ptr<tcp::socket> socket)
    {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            boost::system::error_code ec;
            http::read(*socket, buffer, request, ec);
            if (ec)
                break;
            std::string target(request.target());
            std::string path = target.substr(0, target.find('?'));
            std::optional<std::string> location;
            {
                std::lock_guard lock(mu_);
                ++asked_[path];
                if (auto it = redirects_.find(path); it != redirects_.end())
                    location = it->second;
            }
            if (path == "/hang") {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stopping_; });
                break;
            }
            http::response<http::string_body> response{http::status::ok, request.version()};
            response.set(http::field::content_type, "text/html; charset=utf-8");
            response.set(http::field::cache_control, "no-store");
            if (location) {
                response.result(http::status::found);
                response.set(http::field::location, *location);
            } else if (path == "/set-cookie") {
                response.set(http::field::set_cookie, "pelunox_probe=kept; Max-Age=86400; Path=/");
                response.body() = "<title>set</title><p>cookie set</p>";
            } else if (path == "/cookie") {
                std::string cookie(request[http::field::cookie]);
                response.body() = "<title>cookie</title><p>cookies=[" + cookie + "]</p>";
            } else if (path == "/submitted") {
                response.body() = "<title>submitted</title><p>query " + target + "</p>";
            } else {
                std::lock_guard lock(mu_);
                auto it = pages_.find(path);
                if (it == pages_.end()) {
                    response.result(http::status::not_found);
                    response.body() = "<title>missing</title>";
                } else {
                    response.body() = it->second;
                }
            }
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            http::write(*socket, response, ec);
            if (ec || !request.keep_alive())
                break;
        }
        std::lock_guard lock(mu_);
        std::erase(sockets_, socket.get());
    }

    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread accepting_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> asked_;
    std::vector<tcp::socket*> sockets_;
    std::vector<std::thread> workers_;
};

}  // namespace pelunox::test
