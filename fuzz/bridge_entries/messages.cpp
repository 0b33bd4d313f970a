// The frames a relay sends the manager's session. A stand-in relay takes
// the session, sends the frames of the input and closes. Whatever it sends:
// the session ends when the relay closes; every frame the manager sends
// back is a JSON object with a "type"; and an app-API entry the manager
// never asked for is never taken (it would route the relay's callers into
// the manager's API).
//
// Input: frames separated by "\n" (at most 12).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge_config/config.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "core/json/json.hpp"
#include "fuzz_input.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
namespace fuzz = pelunox::fuzz;
namespace bridge = pelunox::bridge_entries;
using pelunox::Json;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kToken = "fuzz-relay-token";

// A folder of its own for the manager's files, for the life of the process.
const fs::path& data_dir()
{
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "pelunox-fuzz-bridge-XXXXXX").string();
        fuzz::check(::mkdtemp(tmpl.data()) != nullptr, "a folder for the manager's files");
        return fs::path(tmpl);
    }();
    return dir;
}

// Accepts one session, sends `frames`, closes, and keeps what the manager
// sent until its side is closed too.
void stand_in_relay(tcp::acceptor& acceptor, const std::vector<std::string>& frames, std::vector<std::string>& got)
{
    asio::io_context& io = static_cast<asio::io_context&>(acceptor.get_executor().context());
    websocket::stream<beast::tcp_stream> ws(io);
    beast::error_code ec;
    acceptor.accept(beast::get_lowest_layer(ws).socket(), ec);
    if (ec)
        return;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    ws.accept(ec);
    if (ec)
        return;
    ws.text(true);
    for (const auto& f : frames)
        if (!f.empty())
            ws.write(asio::buffer(f), ec);
    ws.close(websocket::close_code::normal, ec);
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec)
            break;
        got.push_back(beast::buffers_to_string(buffer.data()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::vector<std::string> frames;
    while (!in.empty() && frames.size() < 12)
        frames.emplace_back(in.until('\n'));

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();

    static auto connectors = pelunox::connectors::ConnectorManager::create(data_dir());
    auto cfg = pelunox::bridge_config::BridgeConfig::load(data_dir());
    cfg.mode = "remote";
    cfg.remote.manager_token = kToken;
    cfg.pelunox = {.enabled = true,
                   .service = "pelunox",
                   .manager_token = kToken,
                   .url = "ws://127.0.0.1:" + std::to_string(port)};
    fuzz::check(cfg.save(data_dir()).has_value(), "the bridge settings are saved");

    bridge::RelayContext ctx;
    ctx.data_dir = data_dir();
    ctx.connectors = connectors.get();
    ctx.connect_limit = std::chrono::seconds(5);

    std::vector<std::string> got;
    std::thread relay([&] { stand_in_relay(acceptor, frames, got); });
    (void)bridge::run_session(ctx);
    relay.join();

    for (const auto& text : got) {
        auto frame = pelunox::parse_json(text);
        fuzz::check(frame && frame->is_object() && frame->contains("type") && frame->at("type").is_string(),
                    "every frame the manager sends is an object with a type");
    }
    fuzz::check(!connectors->bridge().api_entry.get() && !connectors->bridge().stream_entry.get(),
                "an entry the manager never asked for is never taken");
    fuzz::check(!connectors->bridge().sender(), "the session has ended with the relay's close");
    return 0;
}
