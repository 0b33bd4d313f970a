#pragma once
// Screen capture: the whole root window (every monitor) read in-process
// (shared memory when the server offers it), reduced to at most 1568 pixels
// on its long side and encoded as an 8-bit RGBA PNG. Blocking.

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace pelunox::computer_use {

struct Shot {
    std::string png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t screen_width = 0;
    uint32_t screen_height = 0;

    // "data:image/png;base64,..." of `png`.
    std::string data_url() const;
};

Result<Shot> capture_screen();

// "screen capture: ...; mouse/keyboard: ... (native input injection); UIA
// elements: ... (accessibility tree)".
std::string describe_backend();

}  // namespace pelunox::computer_use
