// The loopback client's kept connections against a raw HTTP/1.1 server that
// counts connections and requests and misbehaves on cue: calls in a row
// share one connection, a connection the server closed is not reused, and a
// request lost with its connection is sent again only when that is safe.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "plugins/connection_pool.hpp"
#include "plugins/local_http.hpp"

namespace pelunox::plugins::test {
namespace {

enum class Act {
    Answer,           // answer, keep the connection
    AnswerAndClose,   // answer (still announcing keep-alive), then close
    CloseUnanswered,  // read the request, close without a word
    SayClose,         // answer with "Connection: close", then close
};

class RawServer {
public:
    // `rule(nth)`: what to do with the nth request (from 0) on a connection.
    explicit RawServer(std::function<Act(int)> rule) : rule_(std::move(rule))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RawServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mu_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
            workers.swap(workers_);
        }
        for (auto& t : workers)
            t.join();
    }

    uint16_t port = 0;
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};

private:
    void accept_loop()
    {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ++connections;
            std::lock_guard lock(mu_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // One request's head and body; false at the end of the connection.
    static bool read_request(int fd, std::string& pending)
    {
        char buf[4096];
        size_t head_end;
        while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending.append(buf, static_cast<size_t>(n));
        }
        std::string head = pending.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t length = 0;
        if (auto at = head.find("content-length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 15));
        while (pending.size() < head_end + 4 + length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending.append(buf, static_cast<size_t>(n));
        }
        pending.erase(0, head_end + 4 + length);
        return true;
    }

    void serve(int fd)
    {
        std::string pending;
        for (int nth = 0; read_request(fd, pending); ++nth) {
            const int n = ++requests;
            const Act act = rule_(nth);
            if (act == Act::CloseUnanswered)
                break;
            const std::string body = "{\"n\":" + std::to_string(n) + "}";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n" + (act == Act::SayClose ? "Connection: close\r\n" : "") +
                "\r\n" + body;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (act != Act::Answer)
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lock(mu_);
        std::erase(open_, fd);
        ::close(fd);
    }

    std::function<Act(int)> rule_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
};

// The calls keep their connections here, or nowhere.
Result<LocalReply> raw_call(uint16_t port, const std::string& method, std::shared_ptr<ConnectionPool> keep_alive)
{
    LocalRequest r;
    r.method = method;
    r.port = port;
    r.target = "/tools/x";
    if (method == "POST")
        r.json_body = "{}";
    r.limit = std::chrono::seconds(5);
    r.keep_alive = std::move(keep_alive);
    return run_co(local_http(std::move(r)));
}

// Waits until the server has ended its side of every connection but `open`.
void settle_connections() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(LocalHttp, KeptConnectionsAreSharedOnlyWhenTheServerAllows)
{
    struct Case {
        const char* what;
        Act act;
        bool keep_alive;
        int connections;  // for three calls in a row
        size_t idle_after;
    };
    const Case cases[] = {
        {"kept", Act::Answer, true, 1, 1},
        {"not asked to keep", Act::Answer, false, 3, 0},
        {"server says close", Act::SayClose, true, 3, 0},
        // Closed by the server after its answer: noticed when next taken,
        // so the last one still waits in the pool.
        {"closed after the answer", Act::AnswerAndClose, true, 3, 1},
    };
    for (const Case& c : cases) {
        RawServer server([&](int) { return c.act; });
        auto pool = std::make_shared<ConnectionPool>();
        for (int i = 1; i <= 3; ++i) {
            auto reply = raw_call(server.port, "POST", c.keep_alive ? pool : nullptr);
            ASSERT_TRUE(reply) << c.what << ": " << reply.error().message();
            EXPECT_EQ(reply->body, "{\"n\":" + std::to_string(i) + "}") << c.what;
            settle_connections();
        }
        EXPECT_EQ(server.connections.load(), c.connections) << c.what;
        EXPECT_EQ(pool->idle(server.port), c.idle_after) << c.what;
    }
}

TEST(LocalHttp, ARequestLostWithAKeptConnectionIsRepeatedOnlyForGet)
{
    // The first request on a connection is answered, the second read and
    // left unanswered as the connection closes.
    auto second_lost = [](int nth) { return nth == 0 ? Act::Answer : Act::CloseUnanswered; };
    {
        RawServer server(second_lost);
        auto pool = std::make_shared<ConnectionPool>();
        ASSERT_TRUE(raw_call(server.port, "POST", pool));
        auto lost = raw_call(server.port, "POST", pool);
        ASSERT_FALSE(lost);  // the service may have acted on it: not sent twice
        settle_connections();
        EXPECT_EQ(server.requests.load(), 2);
        EXPECT_EQ(server.connections.load(), 1);
        EXPECT_EQ(pool->idle(server.port), 0u);
    }
    {
        RawServer server(second_lost);
        auto pool = std::make_shared<ConnectionPool>();
        ASSERT_TRUE(raw_call(server.port, "GET", pool));
        auto again = raw_call(server.port, "GET", pool);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(again->body, "{\"n\":3}");
        EXPECT_EQ(server.connections.load(), 2);
    }
}

TEST(LocalHttp, IdleConnectionsExpireAndStopWithTheirService)
{
    RawServer server([](int) { return Act::Answer; });
    auto pool = std::make_shared<ConnectionPool>();
    ASSERT_TRUE(raw_call(server.port, "POST", pool));
    ASSERT_EQ(pool->idle(server.port), 1u);
    pool->drop(server.port);
    EXPECT_EQ(pool->idle(server.port), 0u);
    ASSERT_TRUE(raw_call(server.port, "POST", pool));
    std::this_thread::sleep_for(ConnectionPool::kMaxIdle + std::chrono::milliseconds(100));
    ASSERT_TRUE(raw_call(server.port, "POST", pool));
    EXPECT_EQ(server.connections.load(), 3);  // neither a dropped nor an expired one was reused
}

}  // namespace
}  // namespace pelunox::plugins::test
