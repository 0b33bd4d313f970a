/*
 * Hands the path and the reason on to the stores layer.
 */
#include "debug/stored.hpp"

#include "stores/files.hpp"

namespace pelunox::debug {

void set_aside_stored(const std::filesystem::path& path, std::string_view reason)
{
    stores::set_aside_corrupt(path, reason);
}

}  // namespace pelunox::debug
