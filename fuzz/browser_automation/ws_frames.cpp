// The client's decoder of a server's WebSocket frames reads whatever answers
// on the browser's port. However the bytes are split between reads it must
// give the same items, no message may pass its limits, and a text message is
// strict UTF-8. Limits are small here so that inputs reach them.
// Input: a seed line for the read sizes, a newline, then the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser-automation/src/cdp/ws_frame.hpp"
#include "fuzz_input.hpp"

namespace {

namespace cdp = pelunox::browser_automation::cdp;

constexpr size_t kFrameLimit = 300;
constexpr size_t kMessageLimit = 1000;

// One line per item, as the reader hands them out.
std::vector<std::string> decode(const std::vector<std::string_view>& reads)
{
    cdp::FrameReader reader(kFrameLimit, kMessageLimit);
    std::vector<std::string> out;
    using Kind = cdp::FrameReader::Item::Kind;
    auto drain = [&] {
        for (auto item = reader.next(); item.kind != Kind::NeedMore; item = reader.next()) {
            if (item.kind == Kind::Message) {
                pelunox::fuzz::check(item.payload.size() <= kMessageLimit, "message past its limit");
                pelunox::fuzz::check(!item.text || cdp::strict_utf8(item.payload), "text message not UTF-8");
            }
            out.push_back(std::to_string(int(item.kind)) + (item.text ? "t:" : ":") + std::string(item.payload));
            if (item.kind == Kind::Error || item.kind == Kind::Close)
                return false;
        }
        return true;
    };
    for (std::string_view piece : reads) {
        if (!drain())
            return out;
        while (!piece.empty()) {
            auto room = reader.space();
            const size_t n = std::min(room.size(), piece.size());
            std::memcpy(room.data(), piece.data(), n);
            reader.commit(n);
            piece.remove_prefix(n);
        }
    }
    drain();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::Input in(data, size);
    std::string_view seed = in.until('\n');
    std::string_view bytes = in.rest();
    auto whole = decode({bytes});
    auto split = decode(pelunox::fuzz::chunks(bytes, seed));
    pelunox::fuzz::check(whole == split, "items differ with the read sizes");
    return 0;
}
