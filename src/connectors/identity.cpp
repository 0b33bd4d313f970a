/*
 * Reduces the different names of a sender to forms that can be compared. Channel::normalized_peer
 * gives the comparison form of a peer key: trimmed, in lower case and, for a number-like key, in
 * the mobile form. name_hash_uid derives a short id from a display name alone. Both trim first and
 * answer a blank input with an empty string, and none of the functions here keeps state.
 */
#include "connectors/identity.hpp"

#include <algorithm>
#include <cstdint>

#include "connectors/types.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/mobile_number.hpp"
#include "unicode/case.hpp"

namespace pelunox::connectors {

std::vector<std::string> InboundMessage::identity_candidates() const
{
    std::vector<std::string> out;
    for (const std::string* id : {&peer_uid, &peer, &sender_uid})
        if (!id->empty())
            out.push_back(*id);
    out.insert(out.end(), peer_aliases.begin(), peer_aliases.end());
    return out;
}

namespace {

bool has_ascii_letter(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::size_t ascii_digit_count(std::string_view s)
{
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

std::string Channel::normalized_peer(std::string_view peer)
{
    std::string_view trimmed = unicode_trim(peer);
    // An empty result means there is no key, and is_ignored relies on that to mute nobody for a
    // blank identity.
    if (trimmed.empty())
        return {};
    std::string lower = unicode::lower_case(trimmed);
    // Keys with letters are names or handles; only a number-like key is
    // brought to the one mobile form, so "0912 ..." and "+98 912 ..." meet.
    if (has_ascii_letter(lower) || ascii_digit_count(lower) < 10)
        return lower;
    // A key that normalize_mobile cannot turn into a mobile number keeps its lower-case form, so
    // long numeric ids still compare as themselves.
    std::string mobile = models::normalize_mobile(lower);
    return mobile.empty() ? lower : mobile;
}

std::string name_hash_uid(std::string_view name)
{
    std::string_view trimmed = unicode_trim(name);
    if (trimmed.empty())
        return {};
    // Unsigned 32-bit arithmetic wraps, which gives the modulo 2^32. For "a" the hash is 5381 * 33
    // + 97 = 177670, which is "3t3a" in base 36, so the id is "c3t3a".
    std::uint32_t h = 5381;
    auto add = [&h](std::uint32_t unit) { h = h * 33u + unit; };
    for (std::size_t at = 0; at < trimmed.size();) {
        Utf8Char c = utf8_decode(trimmed, at);
        at += c.size;
        // Bytes that do not decode are hashed as the replacement character, so a malformed name
        // still gets an id.
        char32_t cp = c.valid ? c.code : U'\uFFFD';
        // Code points above U+FFFF go in as two surrogate units: U+1F600 adds 0xD83D, then 0xDE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            add(0xD800u + (static_cast<std::uint32_t>(cp) >> 10));
            add(0xDC00u + (static_cast<std::uint32_t>(cp) & 0x3FFu));
        } else {
            add(static_cast<std::uint32_t>(cp));
        }
    }
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string base36;
    // The remainders come out lowest digit first, hence the reverse below. The body runs at least
    // once, so a hash of 0 gives "0" and not an empty string.
    do {
        base36.push_back(digits[h % 36]);
        h /= 36;
    } while (h != 0);
    std::reverse(base36.begin(), base36.end());
    return "c" + base36;
}

}  // namespace pelunox::connectors
