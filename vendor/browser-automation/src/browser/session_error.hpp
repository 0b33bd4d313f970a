#pragma once
// The error of the browser session's operations: four forms with fixed
// display texts. A protocol failure keeps only the client error's text.

#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "browser-automation/src/cdp/cdp_error.hpp"

namespace pelunox::browser_automation::browser {

struct BrowserError {
    struct NoClient {};
    struct NoActivePage {};
    struct Cdp {
        std::string text;
    };
    struct Message {
        std::string text;
    };
    std::variant<NoClient, NoActivePage, Cdp, Message> kind;

    static BrowserError no_client() { return {NoClient{}}; }
    static BrowserError no_active_page() { return {NoActivePage{}}; }
    static BrowserError message(std::string text) { return {Message{std::move(text)}}; }
    static BrowserError from(cdp::CdpError error) { return {Cdp{error.text()}}; }

    // "Browser is not connected", "No active page target", "CDP error: ..."
    // or the message itself.
    std::string text() const;
};

template <typename T>
using SessionResult = tl::expected<T, BrowserError>;

}  // namespace pelunox::browser_automation::browser
