/*
 * Makes record ids from random bytes, formats time stamps and checks whether an id can be part of
 * a file name.
 */
#include "stores/ids.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "core/random.hpp"
#include "core/text/hex.hpp"
#include "core/text/timestamp.hpp"

namespace pelunox::stores {

std::string new_id() { return hex_lower(random_bytes(6)); }

std::string format_iso(std::chrono::system_clock::time_point t) { return timestamp::format_rfc3339(t); }

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

bool is_safe_id(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id.front() == '.')
        return false;
    // Single dots are allowed below, so "a.b" passes while "a..b" is stopped here.
    if (id.find("..") != std::string_view::npos)
        return false;
    for (char c : id) {
        // Slashes, spaces and the bytes of non-ASCII letters fail.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace pelunox::stores
