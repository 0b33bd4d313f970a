// The frames a manager sends the relay. Two managers are connected, "a"
// and "b"; "a" sends the frames of the input, then both ask the relay for
// their share lists. Whatever "a" sends: the relay keeps both sessions and
// answers both; every frame it sends is a JSON object with a "type"; no
// frame carries the managers' token; and "b", which never asked for a
// share, is granted none and lists none. A frame the relay cannot use is
// answered with an error frame, and the session goes on.
//
// Input: frames separated by "\n" (at most 12).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_input.hpp"
#include "relay/relay.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fuzz = pelunox::fuzz;
namespace relay = pelunox::relay;
using pelunox::Json;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kToken = "fuzz-manager-token-5d1c";

relay::RelayServer& server()
{
    static std::unique_ptr<relay::RelayServer> s = [] {
        relay::RelayOptions o;
        o.port = 0;
        o.manager_token = std::string(kToken);
        auto started = relay::RelayServer::start(o);
        fuzz::check(started.has_value(), "the relay starts");
        return std::move(*started);
    }();
    return *s;
}

// A manager's session, with a read limit so that a frame that never comes
// fails the run instead of hanging it. Every operation runs on the
// session's own loop rather than blocking: libFuzzer's timer signal would
// interrupt a blocking read, which ends a WebSocket for good.
struct Session {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};

    // Runs the operation started by `start` to its end; its error.
    template <typename Start>
    beast::error_code run(Start&& start)
    {
        beast::error_code ec;
        start([&ec](beast::error_code e, auto&&...) { ec = e; });
        io.restart();
        io.run();
        return ec;
    }

    explicit Session(const std::string& service)
    {
        auto& tcp_layer = beast::get_lowest_layer(ws);
        tcp_layer.expires_after(std::chrono::seconds(5));
        auto connected = run([&](auto done) {
            tcp_layer.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server().port()), done);
        });
        fuzz::check(!connected, "the relay takes the connection");
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::authorization, "Bearer " + std::string(kToken));
        }));
        const std::string target = "/connect/manager?service=" + service;
        auto shaken = run([&](auto done) { ws.async_handshake("127.0.0.1", target, done); });
        fuzz::check(!shaken, "the relay takes the session");
        tcp_layer.expires_never();
    }

    // A frame whose bytes are not UTF-8 goes as a binary message: in a text
    // message the WebSocket itself would fail the connection, before the
    // relay ever sees the frame.
    void send(std::string_view text)
    {
        ws.text(pelunox::utf8_valid(text));
        auto failed = run([&](auto done) { ws.async_write(asio::buffer(text.data(), text.size()), done); });
        fuzz::check(!failed, "the relay keeps the session and takes its frames");
    }

    // Frames until one of `type` arrives; each checked on the way.
    void read_until(const std::string& type, const std::function<void(const Json&)>& seen)
    {
        for (int n = 0; n < 64; ++n) {
            beast::flat_buffer buffer;
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
            auto failed = run([&](auto done) { ws.async_read(buffer, done); });
            fuzz::check(!failed, "the relay keeps the session and answers it");
            std::string text = beast::buffers_to_string(buffer.data());
            fuzz::check(text.find(kToken) == std::string::npos, "no frame carries the managers' token");
            auto frame = pelunox::parse_json(text);
            fuzz::check(frame && frame->is_object() && frame->contains("type") && frame->at("type").is_string(),
                        "every frame is an object with a type");
            seen(*frame);
            if (frame->at("type") == type)
                return;
        }
        fuzz::check(false, "the answer comes");
    }

    void close()
    {
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
        run([&](auto done) { ws.async_close(websocket::close_code::normal, done); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::vector<std::string> frames;
    while (!in.empty() && frames.size() < 12)
        frames.emplace_back(in.until('\n'));

    Session a("a");
    Session b("b");
    for (const auto& f : frames)
        if (!f.empty())
            a.send(f);
    a.send(R"({"type":"share.connections_list"})");
    a.read_until("share.connections_reply", [](const Json&) {});
    b.send(R"({"type":"share.list"})");
    b.read_until("share.list_reply", [](const Json& frame) {
        fuzz::check(frame.at("type") != "share.connect_granted", "a manager that never asked is granted nothing");
        if (frame.at("type") == "share.list_reply")
            fuzz::check(frame.contains("shares") && frame.at("shares").empty(),
                        "a manager that never asked lists no share");
    });
    a.close();
    b.close();
    return 0;
}
