#pragma once
// A scripted HTTP server on 127.0.0.1 for tests of the HTTP client and the
// model calls. It runs its own event loop on its own thread, records every
// request it reads (method, target, headers, body) and answers each with the
// next scripted Reply: any status and headers, a body written in chosen
// pieces with chosen delays (or held before one piece until the test lets it
// go on), and an ending that completes, drops the connection or keeps it
// open. Builders make the streamed formats of the
// model providers (OpenAI-compatible SSE, Anthropic named-event SSE, Ollama
// newline-delimited JSON) byte for byte.
//
//   ScriptedServer server;
//   server.push(Reply::openai_sse({R"({"choices":[{"delta":{"content":"Hi"}}]})"}).split_every(7));
//   ... client posts to server.url("/v1/chat/completions") ...
//   EXPECT_EQ(server.requests()[0].body, expected);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::test {

using namespace std::chrono_literals;

struct Reply {
    enum class Ending {
        Complete,  // finish the body; the connection stays usable
        Drop,      // close the connection after the pieces (mid-body)
        Hang,      // keep the connection open after the pieces, never finish
        Reset,     // reset the connection once the request is read, before any
                   // byte of the reply (as a provider restarting or past its
                   // listen backlog does)
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body, written piece by piece (one write each).
    std::vector<std::string> pieces;
    // Chunked transfer encoding (as streaming providers answer); otherwise
    // Content-Length, or the end of the connection for Drop / Hang.
    bool chunked = true;
    std::chrono::milliseconds head_delay{0};   // before the status line
    std::chrono::milliseconds piece_delay{0};  // before each piece
    Ending ending = Ending::Complete;
    // Stop before pieces[*hold] until the server is told to go on (go_on),
    // so that a test can act at a known point of the stream.
    std::optional<size_t> hold;
    // When set, the time (steady clock, ns) each piece was written, in order.
    std::shared_ptr<std::vector<int64_t>> sent_at;

    // Declared here and defaulted in scripted_server.cpp, so that the copies
    // and moves of the members are compiled once, not in every unit that
    // passes a Reply around.
    Reply();
    Reply(const Reply&);
    Reply(Reply&&) noexcept;
    Reply& operator=(const Reply&);
    Reply& operator=(Reply&&) noexcept;
    ~Reply();

    // A whole body.
    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply json(int status, std::string body);
    // OpenAI-compatible Chat Completions stream: one "data: X" event per
    // payload, then "data: [DONE]".
    static Reply openai_sse(const std::vector<std::string>& payloads, bool done = true);
    // Anthropic Messages stream: "event: NAME" and "data: JSON" per event;
    // the event name is taken from the payload's "type".
    static Reply anthropic_sse(const std::vector<std::string>& payloads);
    // Ollama chat stream: one JSON object per line.
    static Reply ndjson(const std::vector<std::string>& lines);
    // A redirect to `location`.
    static Reply redirect(int status, std::string location);

    // The body as one text.
    std::string body() const;

    // Re-splits the body: pieces of n bytes / at these byte offsets.
    Reply& split_every(size_t n);
    Reply& split_at(std::vector<size_t> offsets);
    Reply& header(std::string name, std::string value);
    Reply& delay_head(std::chrono::milliseconds d);
    Reply& delay_pieces(std::chrono::milliseconds d);
    Reply& drop();
    Reply& hang();
    Reply& reset();
    Reply& content_length();
    Reply& hold_before(size_t index);
};

// One request as the server read it.
struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class ScriptedServer {
public:
    // Listens on `address` (another loopback address such as 127.0.0.2
    // stands for another host) at a free port.
    explicit ScriptedServer(std::string address = "127.0.0.1");
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const;
    // "http://<address>:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    // Replies are used in order, one per request; without one left the
    // server answers 500 "no scripted reply".
    void push(Reply reply);
    // Chooses the reply from the request instead (takes precedence).
    void on_request(std::function<Reply(const Received&)> handler);

    std::vector<Received> requests() const;
    size_t request_count() const;
    // Waits until at least `n` requests were read.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = 5s) const;

    // Set when a client closed a connection the server was still writing to
    // or holding open: the time it was noticed.
    std::optional<std::chrono::steady_clock::time_point> client_gone_at() const;
    bool wait_client_gone(std::chrono::milliseconds timeout) const;

    // Waits until a reply stands at its hold (Reply::hold_before).
    bool wait_held(std::chrono::milliseconds timeout = 5s) const;
    // Lets the held reply send `pieces` more pieces and stop again, or run
    // to its end (the default).
    void go_on(size_t pieces = static_cast<size_t>(-1));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelunox::test
