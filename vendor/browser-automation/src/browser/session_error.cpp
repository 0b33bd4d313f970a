#include "browser-automation/src/browser/session_error.hpp"

namespace pelunox::browser_automation::browser {

std::string BrowserError::text() const
{
    struct Show {
        std::string operator()(const NoClient&) const { return "Browser is not connected"; }
        std::string operator()(const NoActivePage&) const { return "No active page target"; }
        std::string operator()(const Cdp& e) const { return "CDP error: " + e.text; }
        std::string operator()(const Message& e) const { return e.text; }
    };
    return std::visit(Show{}, kind);
}

}  // namespace pelunox::browser_automation::browser
