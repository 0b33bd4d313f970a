// libcurl is closed once nothing has used it for a while and opened again by
// the next request, over http and https alike; a client, a response still
// being read or a kept connection keeps it open. This program does not link
// libcurl itself, so whether the library is mapped shows in /proc/self/maps.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "core/cancel_token.hpp"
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

// A name server that never answers, on the loopback of a network of the
// test's own: a socket on 127.0.0.1:53 that takes every query and answers
// none, named by a resolv.conf bound over /etc/resolv.conf in a mount
// namespace of the test's own. Its lookups give up after 4 s.
constexpr const char* kSilentChild = "PELUNOX_TEST_SILENT_NAME_SERVER";

bool bring_up_loopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return up;
}

// The transfers of the test below, each to a name only that name server
// could answer, each to end at 300 ms: by its own time limit, or by a
// cancel. Runs in the child the test starts in the namespaces.
TEST_F(CurlRelease, SilentNameServerChild)
{
    if (!std::getenv(kSilentChild))
        GTEST_SKIP() << "run by ATransferWhoseNameNeverResolvesEndsInTime in namespaces of its own";
    ASSERT_TRUE(bring_up_loopback());
    test::TempDir dir;
    const auto conf = dir.path() / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
    ASSERT_EQ(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);

    detail::set_curl_release_delay(50ms);
    asio::io_context io;
    struct Case {
        const char* name;
        bool by_cancel;
    };
    for (const Case c : {Case{"its time limit", false}, Case{"a cancel", true}}) {
        SCOPED_TRACE(c.name);
        Client client(io.get_executor(), ClientOptions{.timeout = c.by_cancel ? 60s : 300ms});
        Request r;
        r.url = std::string("http://provider-") + (c.by_cancel ? "b" : "a") + ".silent.test/v1/models";
        CancelToken token;
        r.cancel = token;
        std::thread canceller;
        if (c.by_cancel)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                token.cancel();
            });
        const auto started = std::chrono::steady_clock::now();
        auto got = run(io, client.fetch(std::move(r)));
        const auto took = std::chrono::steady_clock::now() - started;
        if (canceller.joinable())
            canceller.join();
        ASSERT_FALSE(got);
        EXPECT_LT(took, 2s) << describe(got.error());
    }
    // The lookups run on until the name server is given up on, in
    // libcurl's code: libcurl stays open past its delay, and the process
    // lives on past their end.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(detail::curl_open());
    EXPECT_TRUE(curl_mapped());
    ::close(silent);
}

// A transfer whose name the name server never answers ends at its time
// limit or its cancel, not when the system's resolver gives up; and
// libcurl, whose lookup thread runs on, is not closed under it.
TEST(CurlSilentNameServer, ATransferWhoseNameNeverResolvesEndsInTime)
{
    if (std::system("command -v unshare > /dev/null 2>&1 && unshare -Urnm true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user, network and mount namespaces to be had here";
    if (!std::filesystem::exists("/etc/resolv.conf"))
        GTEST_SKIP() << "no /etc/resolv.conf to bind the silent name server's over";
    platform::SpawnOptions spawn;
    spawn.program = "unshare";
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    spawn.args = {"-Urnm", std::string(self, size_t(n)), "--gtest_filter=CurlRelease.SilentNameServerChild"};
    spawn.env_set = {{kSilentChild, "1"}};
    platform::CaptureOptions capture;
    capture.timeout = 60s;
    auto ran = platform::run_captured(spawn, capture);
    ASSERT_TRUE(ran) << ran.error().message();
    const std::string output = ran->out.head + ran->out.tail + ran->err.head + ran->err.tail;
    ASSERT_TRUE(ran->status) << "timed out:\n" << output;
    EXPECT_TRUE(ran->status->success()) << "exit " << ran->status->code << ", signal " << ran->status->signal << ":\n"
                                        << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace pelunox::http
