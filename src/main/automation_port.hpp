#pragma once
// The port a WebDriver server drives the desktop window on.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace pelunox::main {

// PELUNOX_WEBDRIVER_PORT, when it is set to a port number; nothing
// otherwise.
inline std::optional<std::uint16_t> desktop_automation_port()
{
    const char* text = std::getenv("PELUNOX_WEBDRIVER_PORT");
    if (!text || !*text)
        return std::nullopt;
    const std::string_view given(text);
    unsigned port = 0;
    auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), port);
    if (error != std::errc() || end != given.data() + given.size() || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace pelunox::main
