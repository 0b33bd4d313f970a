#pragma once
// The error of every DevTools client operation, with its fixed texts.

#include <string>
#include <variant>

namespace pelunox::browser_automation::cdp {

struct CdpError {
    struct WebSocket {
        std::string detail;
    };
    struct Timeout {
        std::string method;
        double secs = 0;
    };
    struct Protocol {
        std::string method;
        std::string message;
    };
    struct ConnectionClosed {};
    struct Serialization {
        std::string detail;
    };
    struct Other {
        std::string message;
    };
    std::variant<WebSocket, Timeout, Protocol, ConnectionClosed, Serialization, Other> kind;

    std::string text() const;
};

// Seconds in their shortest form that reads back as the same double, with
// no exponent and no fraction when whole (60, 2.5).
std::string format_seconds(double secs);

}  // namespace pelunox::browser_automation::cdp
