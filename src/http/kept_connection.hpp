#pragma once
// A kept HTTP connection that the calling thread drives itself: the request
// is written, the thread sleeps on the socket and the answer is read by the
// thread that the socket wakes, with no event loop and no other thread in
// between. It is for a plain thread that waits for the answer anyway (a
// code action's tool call); code on an event loop uses Client.
//
// One exchange holds the connection at a time (claim); between exchanges
// the connection stays open for the next one to reuse, and a fresh one is
// opened when the server has closed it meanwhile (a request that a kept
// connection took but that got no byte of an answer goes once more on the
// fresh one, as libcurl does). An exchange may be handed to another thread,
// one thread driving it at a time. Redirects are not followed and the
// client's idle timeout is not applied (its overall timeout is); a client
// that acts for the model is refused.
//
// A server on this machine's loopback address over plain HTTP, without a
// time limit, is spoken to directly: HTTP/1.1 written and read on the socket
// by this module (the answer read by ResponseReader, which refuses a
// malformed one), one write per request and the thread asleep in the read
// of the answer, no proxy (none stands between a program and its own
// machine) and no compression asked for. Any other goes through libcurl,
// driven by the calling thread.
//
//   auto kept = http::KeptConnection::create();
//   if (auto exchange = kept->claim()) {
//       TRY(exchange->send(std::move(request), interrupt));   // the head came
//       std::string piece;
//       for (;;) {
//           auto step = exchange->next(piece, 1s, interrupt);
//           ... step == Step::Piece: consume(piece); Step::End: done ...
//       }
//   }

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_token.hpp"
#include "http/client.hpp"

namespace pelunox::http {

class KeptConnection : public std::enable_shared_from_this<KeptConnection> {
public:
    static std::shared_ptr<KeptConnection> create(ClientOptions options = {});
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    class Exchange;
    // The connection for one exchange, or nothing while another one holds it.
    std::optional<Exchange> claim();

private:
    struct State;
    explicit KeptConnection(ClientOptions options);
    std::unique_ptr<State> s_;
    std::atomic<bool> held_{false};
};

// One request and its answer on a claimed connection; letting it go aborts
// a transfer that has not ended (its connection is closed then) and frees
// the connection for the next exchange.
class KeptConnection::Exchange {
public:
    Exchange(Exchange&& other) noexcept;
    Exchange& operator=(Exchange&&) = delete;
    ~Exchange();

    // Sends the request and waits until the final answer's head has come.
    // The request's cancel token or `interrupt` stops it (and any later
    // step) with TransportKind::Cancelled; a failure is classified as
    // Client's are.
    HttpResult<void> send(Request request, CancelToken interrupt = {});
    int status() const;
    const Headers& headers() const;
    // The first value of a header of the answer, names compared without
    // regard to case.
    std::optional<std::string_view> header(std::string_view name) const;

    enum class Step {
        Piece,  // more of the body, in `piece`
        End,    // the body has ended
        Later,  // nothing came within the wait
    };
    // Waits at most `wait` for more of the body.
    HttpResult<Step> next(std::string& piece, std::chrono::milliseconds wait, CancelToken interrupt = {});

private:
    friend class KeptConnection;
    explicit Exchange(std::shared_ptr<KeptConnection> owner);
    std::shared_ptr<KeptConnection> owner_;
};

}  // namespace pelunox::http
