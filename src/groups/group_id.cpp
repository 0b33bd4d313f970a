/*
 * Decides whether a text can serve as a room id and words the refusal when it cannot.
 */
#include "groups/group_id.hpp"

#include <fmt/format.h>

namespace pelunox::groups {

bool is_group_id(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id == "schedule")
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

Result<void> check_group_id(std::string_view id)
{
    if (is_group_id(id))
        return ok();
    // Only the first 64 bytes are echoed, with control bytes escaped: a newline shows as \x0a,
    // which keeps the error on one line.
    std::string shown;
    for (char c : id.substr(0, 64)) {
        auto u = static_cast<unsigned char>(c);
        shown += (u < 0x20 || u == 0x7f) ? fmt::format("\\x{:02x}", u) : std::string(1, c);
    }
    return fail(fmt::format("invalid group id '{}': use letters, digits, '_' and '-'", shown));
}

}  // namespace pelunox::groups
