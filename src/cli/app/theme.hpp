#pragma once
// The ten colours of the widget interface, each read from its
// PELUNOX_*_RGB variable ("r;g;b" in decimal) with a default.

#include <optional>
#include <string_view>

#include "cli/term/buffer.hpp"

namespace pelunox::cli::app {

using term::Rgb;

struct Theme {
    Rgb accent{122, 162, 247};
    Rgb muted{120, 122, 143};
    Rgb warn{224, 175, 104};
    Rgb text{200, 204, 218};
    Rgb border{86, 95, 137};
    Rgb label{160, 170, 200};
    Rgb success{158, 206, 106};
    Rgb highlight{224, 175, 104};
    Rgb bg{15, 16, 24};
    Rgb panel{26, 28, 38};

    static Theme load();
};

// "r;g;b": exactly three pieces that read as 0 to 255 (pieces that do not
// are skipped); nothing otherwise.
std::optional<Rgb> parse_rgb(std::string_view value);

}  // namespace pelunox::cli::app
