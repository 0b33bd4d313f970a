#include "browser-automation/src/cdp/cdp_error.hpp"

#include <charconv>

namespace pelunox::browser_automation::cdp {

std::string format_seconds(double secs)
{
    char buffer[400];
    // Fixed notation with the shortest digits that round-trip.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, secs, std::chars_format::fixed);
    if (ec != std::errc())
        return "?";
    return std::string(buffer, end);
}

std::string CdpError::text() const
{
    struct Visitor {
        std::string operator()(const WebSocket& e) const { return "WebSocket connection failed: " + e.detail; }
        std::string operator()(const Timeout& e) const
        {
            return "Command timed out after " + format_seconds(e.secs) + "s: " + e.method;
        }
        std::string operator()(const Protocol& e) const { return "CDP error for " + e.method + ": " + e.message; }
        std::string operator()(const ConnectionClosed&) const { return "WebSocket closed while awaiting response"; }
        std::string operator()(const Serialization& e) const { return "Serialization error: " + e.detail; }
        std::string operator()(const Other& e) const { return e.message; }
    };
    return std::visit(Visitor{}, kind);
}

}  // namespace pelunox::browser_automation::cdp
