#include "cli/cmd/elapsed.hpp"

#include <cmath>

#include <fmt/format.h>

namespace pelunox::cli::cmd {

std::string format_elapsed(double seconds)
{
    if (seconds < 60.0)
        return fmt::format("{:.1f}s", seconds);
    auto whole = static_cast<long long>(std::llround(seconds));
    return fmt::format("{}m {}s", whole / 60, whole % 60);
}

}  // namespace pelunox::cli::cmd
