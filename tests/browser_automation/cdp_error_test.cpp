#include "browser-automation/src/cdp/cdp_error.hpp"

#include <gtest/gtest.h>

namespace pelunox::browser_automation::cdp {
namespace {

TEST(CdpErrorText, EveryKind)
{
    const std::pair<CdpError, const char*> cases[] = {
        {{CdpError::WebSocket{"refused"}}, "WebSocket connection failed: refused"},
        {{CdpError::Timeout{"Page.navigate", 60.0}}, "Command timed out after 60s: Page.navigate"},
        {{CdpError::Timeout{"connect", 2.5}}, "Command timed out after 2.5s: connect"},
        {{CdpError::Timeout{"x", 0.1}}, "Command timed out after 0.1s: x"},
        {{CdpError::Timeout{"x", 1e21}}, "Command timed out after 1000000000000000000000s: x"},
        {{CdpError::Protocol{"Runtime.evaluate", "boom"}}, "CDP error for Runtime.evaluate: boom"},
        {{CdpError::ConnectionClosed{}}, "WebSocket closed while awaiting response"},
        {{CdpError::Serialization{"bad"}}, "Serialization error: bad"},
        {{CdpError::Other{"as is"}}, "as is"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
