// libcurl is closed once nothing has used it for a while and opened again by
// the next request, over http and https alike; a client, a response still
// being read or a kept connection keeps it open. This program does not link
// libcurl itself, so whether the library is mapped shows in /proc/self/maps.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "http/client.hpp"
#include "http/curl_api.hpp"
#include "http/kept_connection.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"
#include "support/run_on.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::http {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScriptedServer;

using test::run;

bool curl_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl.so.4") != std::string::npos)
            return true;
    return false;
}

// Whether libcurl is closed (and unmapped) within `limit`.
bool released_within(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!detail::curl_open() && !curl_mapped())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

HttpResult<FullResponse> fetch(asio::io_context& io, const std::string& url, const ClientOptions& options = {})
{
    Client client(io.get_executor(), options);
    Request r;
    r.url = url;
    return run(io, client.fetch(std::move(r)));
}

class CurlRelease : public ::testing::Test {
protected:
    void SetUp() override { detail::set_curl_release_delay(200ms); }
    void TearDown() override { detail::set_curl_release_delay(20s); }
};

TEST_F(CurlRelease, ClosedWhenUnusedAndOpenedAgainByTheNextRequest)
{
    ScriptedServer server;
    asio::io_context io;
    for (int round = 0; round < 3; ++round) {
        server.push(Reply::text(200, "round " + std::to_string(round)));
        auto got = fetch(io, server.url() + "/x");
        ASSERT_TRUE(got) << describe(got.error());
        EXPECT_EQ(got->body, "round " + std::to_string(round));
        EXPECT_TRUE(released_within(5s)) << "round " << round;
    }
}

// openssl s_server with a certificate for 127.0.0.1 that the client trusts.
TEST_F(CurlRelease, HttpsWorksAgainAfterTheLibraryWasClosed)
{
    test::TempDir dir;
    const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    platform::SpawnOptions make;
    make.program = "openssl";
    make.args = {"req",     "-x509", "-newkey",       "rsa:2048", "-nodes",
                 "-keyout", key,     "-out",          cert,       "-days",
                 "1",       "-subj", "/CN=127.0.0.1", "-addext",  "subjectAltName=IP:127.0.0.1"};
    auto made = platform::run_captured(make, {.timeout = 30s});
    ASSERT_TRUE(made && made->status && made->status->success());
    const uint16_t port = test::free_port();
    platform::SpawnOptions serve;
    serve.program = "openssl";
    serve.args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                  "-www",     "-quiet"};
    serve.stdin_mode = platform::Stdio::Pipe;
    serve.stdout_mode = platform::Stdio::Null;
    serve.stderr_mode = platform::Stdio::Null;
    auto server = platform::Process::spawn(serve);
    ASSERT_TRUE(server);
    asio::io_context io;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    ClientOptions trusting{.ca_file = cert};
    auto listening = [&] {
        boost::system::error_code ec;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        return !ec;
    };
    for (int i = 0; i < 200 && !listening(); ++i)
        std::this_thread::sleep_for(25ms);
    for (int round = 0; round < 2; ++round) {
        auto got = fetch(io, url, trusting);
        ASSERT_TRUE(got) << describe(got.error());
        EXPECT_EQ(got->status, 200);
        EXPECT_TRUE(released_within(5s)) << "round " << round;
    }
    // The certificate is still checked after a reopening.
    auto untrusted = fetch(io, url);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, TransportKind::Certificate) << describe(untrusted.error());
    server->kill_tree();
}

// Whatever still holds libcurl's objects keeps it open past the delay: a
// client with no transfer, a body still being read after its client went,
// a kept connection.
TEST_F(CurlRelease, KeptOpenWhileAnythingHoldsIt)
{
    ScriptedServer server;
    asio::io_context io;
    ASSERT_TRUE(released_within(5s));
    {
        Client idle(io.get_executor());
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(detail::curl_open());
        EXPECT_TRUE(curl_mapped());
    }
    EXPECT_TRUE(released_within(5s));

    server.push(Reply::text(200, "first second").split_every(6).delay_pieces(700ms));
    std::string body = run(io, [&]() -> asio::awaitable<std::string> {
        std::optional<Response> response;
        {
            Client client(co_await asio::this_coro::executor);
            Request r;
            r.url = server.url() + "/slow";
            auto sent = co_await client.send(std::move(r));
            if (!sent)
                co_return "failed: " + describe(sent.error());
            response.emplace(std::move(*sent));
        }
        auto rest = co_await response->read_all();
        co_return rest ? *rest : "failed: " + describe(rest.error());
    }());
    EXPECT_EQ(body, "first second");
    EXPECT_TRUE(released_within(5s));

    auto kept = KeptConnection::create({});
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(detail::curl_open());
    kept.reset();
    EXPECT_TRUE(released_within(5s));
}

}  // namespace
}  // namespace pelunox::http
