#pragma once
// A scripted DevTools peer for client tests: a WebSocket server on
// 127.0.0.1 (port chosen by the system) that records every text it reads,
// byte for byte, and answers each with what the test's script returns:
// text or binary frames, raw bytes written to the socket as they are
// (hand-made frames), pauses, or closing the connection. Each
// connection runs on a thread of its own.
//
//   CdpPeer peer([](const pelunox::Json& request) {
//       return std::vector<PeerAction>{PeerAction::text(reply_for(request))};
//   });
//   auto client = CdpClient::connect(peer.url());

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::test {

struct PeerAction {
    enum class Kind { Text, Binary, Raw, Pause, Close };
    Kind kind = Kind::Text;
    std::string data;
    std::chrono::milliseconds pause{0};

    static PeerAction text(std::string data) { return {Kind::Text, std::move(data), {}}; }
    static PeerAction binary(std::string data) { return {Kind::Binary, std::move(data), {}}; }
    static PeerAction raw(std::string bytes) { return {Kind::Raw, std::move(bytes), {}}; }
    static PeerAction wait(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
    static PeerAction close() { return {Kind::Close, {}, {}}; }
};

// One unmasked frame as a server writes it, for PeerAction::raw: the first
// byte (FIN, opcode) as given, the shortest length form, the payload.
std::string server_frame(uint8_t first_byte, std::string_view payload);

// The usual reply to a request: {"id": <its id>, "result": result}.
std::string peer_reply(const Json& request, const Json& result = Json::object());

class CdpPeer {
public:
    using Script = std::function<std::vector<PeerAction>(const Json& request)>;
    explicit CdpPeer(Script script);
    ~CdpPeer();
    CdpPeer(const CdpPeer&) = delete;
    CdpPeer& operator=(const CdpPeer&) = delete;

    uint16_t port() const;
    // "ws://127.0.0.1:<port>/devtools/browser/peer"
    std::string url() const;
    // Every text read so far, in arrival order.
    std::vector<std::string> received() const;
    // The control frames read so far: "pong:<payload>", and "close:<code>"
    // when the client answered a close.
    std::vector<std::string> controls() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pelunox::test
