/*
 * Makes and reads the ids that tie commit messages to a change: one path turns 16 random bytes
 * from the kernel into UUID text, the other takes the value out of a trailer line, without
 * checking that it has UUID form.
 */
#include "agent-core/src/change_id.hpp"

#include <sys/random.h>

#include <cstdint>

#include "agent-core/src/message.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::agent_core {

ChangeId ChangeId::generate()
{
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        // A call may deliver fewer bytes than asked or be interrupted, so only bytes received move
        // the offset.
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return ChangeId{std::move(out)};
}

std::optional<ChangeId> ChangeId::parse_trailer(std::string_view line)
{
    static constexpr std::string_view token = "Change-Id";
    line = unicode_trim(line);
    if (!line.starts_with(token))
        return std::nullopt;
    std::string_view rest = unicode_trim_start(line.substr(token.size()));
    // The colon check also turns away longer tokens: "Change-Ident: x" leaves "ent: x".
    if (rest.empty() || rest.front() != ':')
        return std::nullopt;
    std::string_view value = unicode_trim(rest.substr(1));
    if (value.empty())
        return std::nullopt;
    return ChangeId{lossy_text(value)};
}

}  // namespace pelunox::agent_core
