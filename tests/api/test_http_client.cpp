#include "api/test_http_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace pelunox::test {

namespace {

using tcp = asio::ip::tcp;

// Takes one block without its closing blank line. Repeated data lines are joined by a newline, so
// "data: a\ndata: b" gives "a\nb", while a repeated event, id or comment keeps the last one. A
// field counts only with a space after its colon; other lines are skipped.
SseFrame parse_frame(const std::string& block)
{
    SseFrame f;
    size_t start = 0;
    // A block ending in a newline brings start to exactly size(), where substr still gives an
    // empty line; one past that it would throw.
    while (start <= block.size()) {
        size_t nl = block.find('\n', start);
        std::string line = block.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // One space after the colon is dropped: ": hi" and ":hi" both give "hi", and a lone ":"
        // gives an empty comment.
        if (!line.empty() && line[0] == ':')
            f.comment = line.size() > 1 && line[1] == ' ' ? line.substr(2) : line.substr(1);
        else if (line.rfind("event: ", 0) == 0)
            f.event = line.substr(7);
        else if (line.rfind("data: ", 0) == 0)
            f.data += (f.data.empty() ? "" : "\n") + line.substr(6);
        else if (line.rfind("id: ", 0) == 0)
            f.id = line.substr(4);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return f;
}

// The mutex guards both maps. by_port holds tokens already known, files the paths still to be
// read, and a port may be in both.
struct Tokens {
    std::mutex mu;
    std::map<unsigned short, std::string> by_port;
    std::map<unsigned short, std::string> files;
};

Tokens& tokens()
{
    // Allocated once and not deleted, so the table stays usable while other static objects are
    // being destroyed at exit.
    static Tokens* t = new Tokens;
    return *t;
}

// The headers as sent: the port's credential added unless the caller named
// an "authorization" header (an empty one stands for none at all).
std::vector<std::pair<std::string, std::string>>
with_credential(unsigned short port, std::vector<std::pair<std::string, std::string>> headers)
{
    bool named = false;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& h : headers) {
        if (beast::iequals(h.first, "authorization")) {
            named = true;
            // The empty header is dropped but named stays true, so no token takes its place.
            if (h.second.empty())
                continue;
        }
        out.push_back(std::move(h));
    }
    // api_token_of takes the mutex itself, so this must run without the lock held: std::mutex does
    // not lock twice in one thread.
    if (!named)
        if (auto token = api_token_of(port))
            out.emplace_back("Authorization", "Bearer " + *token);
    return out;
}

}  // namespace

void remember_api_token(unsigned short port, std::string token)
{
    std::lock_guard lock(tokens().mu);
    tokens().by_port[port] = std::move(token);
}

void remember_api_token_file(unsigned short port, std::string path)
{
    std::lock_guard lock(tokens().mu);
    // A token kept from an earlier manager on this port would be found first, and the new file
    // would not be read.
    tokens().by_port.erase(port);
    tokens().files[port] = std::move(path);
}

void forget_api_token(unsigned short port)
{
    // Both entries have to go: with the path left behind, the next lookup would read the token
    // back in.
    std::lock_guard lock(tokens().mu);
    tokens().by_port.erase(port);
    tokens().files.erase(port);
}

// A known token wins over a file. Otherwise the first line of the file is the token, read with the
// mutex held.
std::optional<std::string> api_token_of(unsigned short port)
{
    std::lock_guard lock(tokens().mu);
    auto it = tokens().by_port.find(port);
    if (it != tokens().by_port.end())
        return it->second;
    auto file = tokens().files.find(port);
    if (file == tokens().files.end())
        return std::nullopt;
    std::ifstream in(file->second);
    std::string token;
    // A missing file or an empty first line is not remembered, so the next call tries again; this
    // lets a test name the file before the manager has written it.
    if (!std::getline(in, token) || token.empty())
        return std::nullopt;
    // From here on the file is not read again for this port until remember_api_token_file names it
    // anew.
    tokens().by_port[port] = token;
    return token;
}

std::string api_token_file(const std::string& config_home)
{
    std::string config = config_home;
    // A given config_home is used as it stands. XDG_CONFIG_HOME counts only as an absolute path; a
    // relative one is passed over in favour of HOME.
    if (config.empty())
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
            config = xdg;
    if (config.empty()) {
        // HOME=/home/u gives /home/u/.config/pelunox/api.token; with HOME unset or empty the
        // folder is /root/.config.
        const char* home = std::getenv("HOME");
        config = std::string(home && *home ? home : "/root") + "/.config";
    }
    return config + "/pelunox/api.token";
}

void set_socket_timeout(int socket_fd, std::chrono::milliseconds t)
{
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The connection of an event stream and what has been read of it.
struct SseClient::Stream {
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::socket sock{io};
    beast::flat_buffer buf;
    // The empty body type stores nothing; the body bytes reach the chunk callback instead, so a
    // long stream does not pile up in the message.
    http::response_parser<http::empty_body> parser;
    std::string pending;
    // The parser refers to this callback without copying it, so it has to live as long as the
    // parser is used.
    std::function<std::size_t(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk;
};

HttpResult http_call(unsigned short port, const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers, std::string body,
                     bool send_content_type_json)
{
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_socket_timeout(sock.native_handle(), std::chrono::seconds(10));
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    // A method Beast has no verb for is sent under its own name.
    if (http::string_to_verb(method) == http::verb::unknown)
        req.method_string(method);
    bool has_host = false;
    for (auto& [k, v] : with_credential(port, std::move(headers))) {
        if (beast::iequals(k, "host"))
            has_host = true;
        // insert keeps repeated names, so a header given twice is sent twice.
        req.insert(k, v);
    }
    if (!has_host)
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (send_content_type_json)
        req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
    // The length is computed from the body, so this follows the move above.
    if (!req.body().empty() || method == "POST" || method == "PUT" || method == "PATCH")
        req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // An answer to HEAD may state a Content-Length with no body behind it; without skip the read
    // would wait for those bytes.
    if (method == "HEAD")
        parser.skip(true);
    // A signal arriving in this process (a child of the server exiting)
    // may interrupt the blocking read: the parser keeps its place, so the
    // read simply goes on.
    for (;;) {
        boost::system::error_code ec;
        http::read(sock, buf, parser, ec);
        if (ec == boost::asio::error::interrupted)
            continue;
        if (ec)
            throw boost::system::system_error(ec);
        break;
    }
    HttpResult out;
    auto& res = parser.get();
    out.status = res.result_int();
    for (auto& f : res) {
        std::string name(f.name_string());
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Repeated headers share one slot: values "a" and "b" become "a, b".
        auto& slot = out.headers[name];
        if (!slot.empty())
            slot += ", ";
        slot += std::string(f.value());
    }
    out.body = res.body();
    return out;
}

SseClient::SseClient(unsigned short port, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers)
    : stream_(std::make_unique<Stream>())
{
    // The callback below keeps a reference to this object, which works because it sits on the heap
    // at a fixed address.
    Stream& st = *stream_;
    st.sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_socket_timeout(st.sock.native_handle(), std::chrono::seconds(20));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::accept, "text/event-stream");
    for (auto& [k, v] : with_credential(port, std::move(headers)))
        req.insert(k, v);
    http::write(st.sock, req);
    st.parser.body_limit(boost::none);
    st.on_chunk = [&st](std::uint64_t, beast::string_view body, beast::error_code&) -> std::size_t {
        st.pending.append(body.data(), body.size());
        return body.size();
    };
    st.parser.on_chunk_body(st.on_chunk);
    // Body bytes that came along with the head stay in buf, and next() goes on with the same
    // buffer and parser, so none are lost.
    http::read_header(st.sock, st.buf, st.parser);
    status = st.parser.get().result_int();
    content_type = std::string(st.parser.get()[http::field::content_type]);
}

// Defined here because unique_ptr can delete a Stream only where that type is complete.
SseClient::~SseClient() = default;

std::optional<SseFrame> SseClient::next(std::chrono::milliseconds timeout)
{
    // Asio's blocking reads wait in poll() without a limit, whatever the
    // socket's receive timeout says; so the socket reads without blocking
    // and the wait for more bytes is a poll() bounded by the deadline.
    Stream& st = *stream_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    beast::error_code nb;
    st.sock.non_blocking(true, nb);
    while (true) {
        // With "data: 1\n\nid" pending, end is 7: the block is "data: 1", and erasing 9 characters
        // leaves "id" for a later call.
        auto end = st.pending.find("\n\n");
        if (end != std::string::npos) {
            std::string block = st.pending.substr(0, end);
            st.pending.erase(0, end + 2);
            return parse_frame(block);
        }
        // Checked after the pending text, so frames that came with the last chunk are still handed
        // out. A tail without a blank line is not.
        if (st.parser.is_done())
            return std::nullopt;
        beast::error_code ec;
        http::read_some(st.sock, st.buf, st.parser, ec);
        if (ec == http::error::need_buffer)
            continue;
        // A signal handled elsewhere in the process (the UI toolkit
        // installs handlers of its own) cuts the wait short: wait on.
        if (ec == boost::asio::error::interrupted)
            continue;
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{st.sock.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) == 0)
                return std::nullopt;
            continue;  // readable, hung up or interrupted: the read tells which
        }
        if (ec)
            return std::nullopt;
    }
}

void SseClient::close()
{
    // Errors are dropped, so closing twice or after the peer has left does not throw.
    beast::error_code ec;
    stream_->sock.shutdown(tcp::socket::shutdown_both, ec);
    stream_->sock.close(ec);
}

}  // namespace pelunox::test
