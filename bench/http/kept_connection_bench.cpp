// The kept connection's direct way against a peer on 127.0.0.1 that writes
// answers it made beforehand: small exchanges one after another on the kept
// connection, and a long event stream in chunks read piece by piece. The
// reference, measured in the same rounds, is the same bytes on a plain
// socket with no reading of the answer beyond counting its bytes.
//
//   http_kept_connection_bench [ROUNDS]   (7 by default; medians printed)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "http/kept_connection.hpp"

using namespace pelunox;

namespace {

constexpr int kExchanges = 2000;
constexpr size_t kEvent = 1024;        // bytes of data in one event
constexpr size_t kEvents = 32 * 1024;  // 32 MiB of events

const std::string kSmall =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";

// Builds the whole answer once, so that serving it costs the peer no formatting. Each event
// travels as one HTTP chunk: its size in hex, the event, then a line end.
std::string event_stream()
{
    std::string event = "data: " + std::string(kEvent, 'x') + "\n\n";
    char size[32];
    // An event is 6 + 1024 + 2 = 1032 bytes, so the size line reads "408".
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The 16 spare bytes per event cover the 5 of the size line and the 2 of the closing line end,
    // so the appends below never reallocate.
    out.reserve(out.size() + kEvents * (event.size() + 16));
    for (size_t i = 0; i < kEvents; ++i)
        out += size + event + "\r\n";
    // The chunk of size zero ends the body and leaves the connection usable for the next request.
    return out + "0\r\n\r\n";
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into a false result instead of a SIGPIPE that would end the process.
bool write_all(int fd, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// Answers each request on each connection it takes: "/stream" with the
// event stream, anything else with the small answer.
class Peer {
public:
    // The listener is bound and the port known before the accepting thread starts, so a client may
    // connect as soon as the constructor returns.
    Peer() : stream_(event_stream())
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, which lets the kernel pick a free one; getsockname()
        // then writes the chosen port back into the same struct.
        socklen_t length = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // This is the thread's way out: the destructor shuts the listener down, which
                // makes the waiting accept4() fail.
                if (fd < 0)
                    return;
                connections_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~Peer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The accepting thread goes first, because it alone adds to connections_; after this join
        // the list can be walked without a lock. The joins that follow last until each client has
        // closed its end, as a serving thread otherwise waits in recv().
        thread_.join();
        for (auto& t : connections_)
            t.join();
    }
    std::uint16_t port() const { return port_; }
    size_t stream_size() const { return stream_.size(); }

private:
    void serve(int fd)
    {
        // Sends small answers at once instead of holding them back for an acknowledgement, which
        // would swamp the small-exchange figure.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char buf[4096];
        for (;;) {
            size_t end;
            // A request counts as complete at its blank line. Nothing reads a body, so only
            // requests without one, like the GETs here, are understood.
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buf, size_t(n));
            }
            // The 12 characters include the space after the path, so a longer path such as
            // "/streams" gets the small answer.
            const bool stream = in.compare(0, 12, "GET /stream ") == 0;
            // Drops the request with its 4-byte blank line and keeps whatever has already arrived
            // of the next one.
            in.erase(0, end + 4);
            if (!write_all(fd, stream ? stream_ : kSmall))
                break;
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string stream_;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

http::Request get(std::uint16_t port, const char* path)
{
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return r;
}

// One whole exchange on the kept connection: the body's size.
size_t exchange(http::KeptConnection& kept, std::uint16_t port, const char* path)
{
    auto claimed = kept.claim();
    if (!claimed || !claimed->send(get(port, path))) {
        std::fprintf(stderr, "the exchange failed\n");
        std::exit(1);
    }
    size_t got = 0;
    std::string piece;
    for (;;) {
        auto step = claimed->next(piece, std::chrono::hours(48));
        if (!step) {
            std::fprintf(stderr, "the body failed: %s\n", step.error().message.c_str());
            std::exit(1);
        }
        // Tested before the addition, so nothing is counted for the step that reports the end.
        if (*step == http::KeptConnection::Exchange::Step::End)
            return got;
        // Sums body bytes without headers or chunk framing; main's length check relies on that.
        got += piece.size();
    }
}

// The same request on a plain socket, its answer read up to `size` bytes.
void raw_exchange(int fd, const std::string& request, size_t size)
{
    if (!write_all(fd, request))
        std::exit(1);
    static char buf[64 * 1024];
    // The peer keeps the connection open, so the end can only be told by counting. A size too
    // large would block in recv(), and one too small would leave bytes behind for the next
    // exchange.
    for (size_t got = 0; got < size;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            std::exit(1);
        got += size_t(n);
    }
}

// The caller owns the returned descriptor and closes it.
int raw_connect(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        std::exit(1);
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    Peer peer;
    // Declared after peer and therefore destroyed before it, as the peer's destructor waits for
    // its clients to be gone.
    auto kept = http::KeptConnection::create();
    const std::string small_request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string stream_request = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int raw = raw_connect(peer.port());
    std::vector<double> small, small_raw, stream, stream_raw;
    for (int round = 0; round < rounds; ++round) {
        // Milliseconds for the batch times 1000 over 2000 exchanges gives microseconds each: a
        // batch of 50 ms is 25 us.
        small.push_back(bench::time_ms([&] {
                            for (int i = 0; i < kExchanges; ++i)
                                exchange(*kept, peer.port(), "/small");
                        }) *
                        1000 / kExchanges);
        small_raw.push_back(bench::time_ms([&] {
                                for (int i = 0; i < kExchanges; ++i)
                                    raw_exchange(raw, small_request, kSmall.size());
                            }) *
                            1000 / kExchanges);
        size_t body = 0;
        stream.push_back(bench::time_ms([&] { body = exchange(*kept, peer.port(), "/stream"); }));
        // The 8 are "data: " and the two newlines around each event's data, so a full body is
        // 32768 * 1032 = 33,816,576 bytes.
        if (body != kEvents * (kEvent + 8)) {
            std::fprintf(stderr, "the stream came short: %zu bytes\n", body);
            return 1;
        }
        stream_raw.push_back(bench::time_ms([&] { raw_exchange(raw, stream_request, peer.stream_size()); }));
    }
    ::close(raw);
    // This is the size on the wire, headers and chunk framing included, and both rates are worked
    // out from it.
    const double mib = double(peer.stream_size()) / (1024.0 * 1024.0);
    std::printf("kept connection, %d small exchanges: %.1f us each (plain socket: %.1f us)\n", kExchanges,
                bench::median(small), bench::median(small_raw));
    std::printf("kept connection, %.0f MiB event stream in %zu chunks: %.1f ms, %.0f MiB/s (plain socket: %.1f ms, "
                "%.0f MiB/s)\n",
                mib, kEvents, bench::median(stream), mib * 1000 / bench::median(stream), bench::median(stream_raw),
                mib * 1000 / bench::median(stream_raw));
    std::printf("medians of %d rounds; load average %.2f\n", rounds, bench::load_average());
    return 0;
}
