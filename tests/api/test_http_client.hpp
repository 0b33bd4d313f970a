#pragma once
// A small blocking HTTP/1.1 client for tests (Beast on a plain socket), and a
// reader of server-sent event streams. Beast stays in the .cpp: the tests
// that include this header see only these types.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The names the fixtures use for Boost's network libraries; whoever uses
// them includes the headers they need.
namespace boost::asio {}
namespace boost::beast::http {}

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Receive and send timeouts of a blocking socket.
void set_socket_timeout(int socket_fd, std::chrono::milliseconds t);

// The user's credential of the manager on a port (a manager process a test
// started, with a config folder of its own): http_call and SseClient send
// it as `Authorization: Bearer <token>` to that port unless the call names
// an "authorization" header itself; one named with an empty value sends no
// Authorization at all (a call without the credential).
void remember_api_token(unsigned short port, std::string token);
// The same read from the credential file of a manager that is starting
// (read when a call first finds it there).
void remember_api_token_file(unsigned short port, std::string path);
void forget_api_token(unsigned short port);
// Where a manager with this process's environment keeps the credential
// ($XDG_CONFIG_HOME, else $HOME/.config, then pelunox/api.token);
// `config_home`, when given, stands for XDG_CONFIG_HOME.
std::string api_token_file(const std::string& config_home = {});
std::optional<std::string> api_token_of(unsigned short port);

// One request on a fresh connection; a body is sent as given (its length
// set for POST, PUT and PATCH even when empty). Throws on a socket error.
HttpResult http_call(unsigned short port, const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                     bool send_content_type_json = false);

// One frame of an event stream: the fields as sent; "comment" holds the text
// of a comment line.
struct SseFrame {
    std::string event, data, id, comment;
};

class SseClient {
public:
    SseClient(unsigned short port, const std::string& target,
              std::vector<std::pair<std::string, std::string>> headers = {});
    ~SseClient();
    SseClient(const SseClient&) = delete;
    SseClient& operator=(const SseClient&) = delete;

    // The next frame, or nothing when the stream ended or timed out.
    std::optional<SseFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void close();

    unsigned status = 0;
    std::string content_type;

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace pelunox::test
