#include "app/probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "app/lock.hpp"
#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "http/response_reader.hpp"
#include "protect/protect.hpp"

namespace pelunox::app {

namespace {

constexpr int kConnectTimeoutMs = 800;

int connect_with_timeout(std::string_view host, std::uint16_t port)
{
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    if (::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (auto* ai = res; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, kConnectTimeoutMs) == 1 ? 0 : -1;
            if (rc == 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
            }
        }
        if (rc == 0) {
            int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            break;
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    return fd;
}

void set_timeouts(int fd, int read_ms, int write_ms)
{
    timeval r{read_ms / 1000, (read_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
    if (write_ms > 0) {
        timeval w{write_ms / 1000, (write_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
    }
}

// The Host header value: an IPv6 address goes in brackets.
std::string host_header(std::string_view host, std::uint16_t port)
{
    if (host.find(':') != std::string_view::npos && !host.starts_with("["))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

bool send_all(int fd, const std::string& request)
{
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A manager's answer to one request.
struct Answer {
    int status = 0;
    http::Headers headers;
    std::string body;  // as much as came
    bool whole = false;
};

// Sends the request and reads the answer with the HTTP reader: nothing when
// no head came within the time-outs, or a malformed answer did.
std::optional<Answer> ask(std::string_view host, std::uint16_t port, const std::string& request, int read_timeout_ms)
{
    int fd = connect_with_timeout(host, port);
    if (fd < 0)
        return std::nullopt;
    set_timeouts(fd, read_timeout_ms, 800);
    http::ResponseReader reader;
    Answer out;
    bool refused = true;
    if (send_all(fd, request)) {
        std::string in;
        char buf[4096];
        while (!(refused = reader.take(in, out.body).has_value())) {
            if (reader.done()) {
                out.whole = true;
                break;
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                out.whole = n == 0 && !reader.end_of_stream();
                break;
            }
            in.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (refused || !reader.head_done())
        return std::nullopt;
    out.status = reader.status();
    out.headers = reader.headers();
    return out;
}

}  // namespace

std::string raw_exchange(std::string_view host, std::uint16_t port, const std::string& request, int read_timeout_ms)
{
    int fd = connect_with_timeout(host, port);
    if (fd < 0)
        return {};
    set_timeouts(fd, read_timeout_ms, 800);
    std::string answer;
    if (send_all(fd, request)) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

bool is_manager_up_on(std::string_view host, std::uint16_t port)
{
    auto req =
        fmt::format("GET /api/health HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host_header(host, port));
    // What came of the body counts, also when the read timed out before its end.
    auto answer = ask(host, port, req, 800);
    return answer && answer->body.find("\"manager\"") != std::string::npos;
}

bool is_manager_up(std::uint16_t port)
{
    return is_manager_up_on(probe_host(locked_hostname().value_or("127.0.0.1")), port);
}

void post_shutdown_on(std::string_view host, std::uint16_t port)
{
    // The user's credential; the API password for a manager that serves
    // with one and not (yet) with the credential.
    std::string auth;
    if (auto token = protect::read_api_token())
        auth = "Authorization: Bearer " + *token + "\r\n";
    if (const char* pw = std::getenv("PELUNOX_SERVER_PASSWORD"); pw && *pw)
        auth += "Authorization: Basic " + base64_encode(std::string(":") + pw) + "\r\n";
    auto req =
        fmt::format("POST /api/shutdown HTTP/1.1\r\nHost: {}\r\n{}Content-Length: 0\r\nConnection: close\r\n\r\n",
                    host_header(host, port), auth);
    (void)ask(host, port, req, 1500);
}

std::optional<std::string> request_open_link(std::string_view host, std::uint16_t port)
{
    auto token = protect::read_api_token();
    if (!token)
        return std::nullopt;
    auto req = fmt::format("POST /api/open-link HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n",
                           host_header(host, port), *token);
    auto answer = ask(host, port, req, 3000);
    if (!answer || !answer->whole || answer->status != 200)
        return std::nullopt;
    auto parsed = Json::parse(answer->body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("url") || !parsed["url"].is_string())
        return std::nullopt;
    return parsed["url"].get<std::string>();
}

std::optional<std::string> request_page_key(std::string_view host, std::uint16_t port)
{
    auto link = request_open_link(host, port);
    if (!link)
        return std::nullopt;
    auto path = link->find("/open?");
    if (path == std::string::npos)
        return std::nullopt;
    auto req = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", link->substr(path),
                           host_header(host, port));
    auto answer = ask(host, port, req, 3000);
    if (!answer || !answer->whole || answer->status != 200)
        return std::nullopt;
    const std::string wanted = fmt::format("pelunox_page_{}=", port);
    for (const auto& header : answer->headers) {
        std::string_view value = header.value;
        if (!http::iequals(header.name, "set-cookie") || !value.starts_with(wanted))
            continue;
        value = value.substr(wanted.size());
        value = value.substr(0, value.find(';'));
        if (value.size() == 64 && value.find_first_not_of("0123456789abcdef") == std::string_view::npos)
            return std::string(value);
    }
    return std::nullopt;
}

}  // namespace pelunox::app
