#pragma once
// One MCP client session over a transport: JSON-RPC 2.0 requests with ids
// matched to their answers (any number in flight), the initialize handshake,
// and the server's own requests and notifications handed to the client
// handler. A request whose caller stops waiting (its awaiting operation is
// cancelled) is withdrawn: the server gets notifications/cancelled and a late
// answer is dropped. When the transport ends, every pending request fails
// with its error and later requests fail at once.
//
//   auto session = Session::create(executor, transport, handler, "docs");
//   TRY(co_await session->initialize());
//   auto tools = co_await session->request("tools/list", std::nullopt);

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/client_handler.hpp"
#include "mcp/transport.hpp"

namespace pelunox::mcp {

// The protocol versions this client can speak, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// The text of a JSON-RPC error answer: "server error <code>: <message>" and
// the data in compact JSON when there is some.
std::string describe_rpc_error(const Json& error);

class Session : public std::enable_shared_from_this<Session> {
public:
    static std::shared_ptr<Session> create(Executor executor, std::shared_ptr<Transport> transport,
                                           std::shared_ptr<McpNotificationClient> handler, std::string server_name);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends initialize with the handler's identity, keeps the result and
    // sends notifications/initialized.
    Awaitable<Result<void>> initialize();
    std::optional<Json> initialize_result() const;

    // One request: the answer's "result", or the failure's text.
    Awaitable<Result<Json>> request(std::string method, std::optional<Json> params);
    Awaitable<Result<void>> notify(std::string method, std::optional<Json> params);

    // Ends the session: pending requests fail, the transport is closed in
    // the background. Idempotent; also done on destruction.
    void shutdown();
    bool ended() const;
    // Why the session ended, when it did.
    std::optional<Error> end_reason() const;
    size_t pending_count() const;

private:
    // Where the answer to one request is handed to its waiter.
    struct Reply;

    Session(Executor executor, std::shared_ptr<Transport> transport, std::shared_ptr<McpNotificationClient> handler,
            std::string server_name);
    void start();
    void on_message(Json message);
    void on_closed(Error error);
    void fail_request(int64_t id, Error error);
    void answer_request(Json id, std::string method, Json params);
    void withdraw(int64_t id);

    Executor executor_;
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<McpNotificationClient> handler_;
    std::string server_name_;

    mutable std::mutex mu_;
    int64_t next_id_ = 1;
    std::unordered_map<int64_t, std::shared_ptr<Reply>> pending_;
    std::optional<Error> ended_;
    std::optional<Json> initialize_result_;
    bool closing_ = false;
};

}  // namespace pelunox::mcp
