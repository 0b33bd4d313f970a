#include "secretary/watch/fragments.hpp"

#include "connectors/identity.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "inbound_ledger/echo.hpp"
#include "secretary/drive/model.hpp"

namespace pelunox::secretary {

namespace drive {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_digits(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (is_ascii_digit(c))
            out += c;
    return out;
}

// Digits, the separators of times, dates and numbers, and white space say
// nothing on their own.
bool is_meaningful(char32_t cp)
{
    constexpr std::u32string_view separators = U":-,.()";
    if (cp >= U'0' && cp <= U'9')
        return false;
    return separators.find(cp) == std::u32string_view::npos && !is_unicode_space(cp);
}

bool has_meaningful_char(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        Utf8Char c = utf8_decode(text, i);
        // An invalid byte is not a digit, separator or space.
        if (!c.valid || is_meaningful(c.code))
            return true;
        i += c.size;
    }
    return false;
}

}  // namespace

std::optional<std::string> DiffFragment::identity() const
{
    if (!sender_id.empty())
        return sender_id;
    std::string_view p = unicode_trim(phone);
    if (p.starts_with('+')) {
        std::string digits = ascii_digits(p);
        if (digits.size() >= 10 && digits.size() <= 15)
            return "+" + digits;
    }
    if (!username.empty())
        return username;
    return std::nullopt;
}

std::string DiffFragment::render() const
{
    std::string out = "diff (kind: ";
    out += badge ? "badge" : "text";
    out += ", text: \"" + truncate(text, kRenderTextChars) + "\")";
    if (!phone.empty())
        out += "\nsender phone: " + phone;
    if (!username.empty())
        out += "\nsender username: " + username;
    if (!sender_id.empty())
        out += "\nsender id (stable, platform-controlled): " + sender_id;
    if (own)
        out += "\nOWN MESSAGE: this node belongs to the Secretary's OWN outgoing message \u2014 an output, not an inbound.";
    if (!parent_row.empty())
        out += "\nparent row: \"" + truncate(parent_row, kRenderParentChars) + "\"";
    return out;
}

bool DiffFragment::is_useful() const
{
    if (text.empty())
        return false;
    const bool identified = !phone.empty() || !username.empty() || !sender_id.empty();
    const bool has_context = identified || !parent_row.empty();
    if (badge)
        return has_context;
    if (utf8_char_count(text) > 2 && has_meaningful_char(text))
        return true;
    return has_context;
}

std::string verified_peer(const std::vector<DiffFragment>& fragments, std::string_view peer)
{
    std::string_view p = unicode_trim(peer);
    if (!p.empty()) {
        for (const DiffFragment& f : fragments) {
            if (p == f.sender_id || p == f.username || (!f.phone.empty() && phones_match(f.phone, p)))
                return std::string(p);
        }
    }
    // Unconfirmed: fall back only when every identified fragment names the
    // same sender. With two senders in one cycle the first one's identity
    // would put the other's message, and the reply to it, under the wrong
    // peer.
    std::optional<std::string> shared;
    for (const DiffFragment& f : fragments) {
        std::optional<std::string> id = f.identity();
        if (!id)
            continue;
        if (shared && *shared != *id)
            return {};
        shared = std::move(id);
    }
    return shared.value_or(std::string());
}

bool peer_is_phoneish(std::string_view text) { return ascii_digits(text).size() >= 10; }

}  // namespace drive

namespace daemon {

SenderIdentities sender_identities(std::string_view first, std::string_view second, std::string_view display_name)
{
    const std::string candidates[] = {std::string(unicode_trim(first)), std::string(unicode_trim(second)),
                                      connectors::name_hash_uid(display_name)};
    SenderIdentities out;
    for (const std::string& c : candidates) {
        if (c.empty())
            continue;
        if (out.primary.empty())
            out.primary = c;
        else if (c != out.primary)
            out.others.push_back(c);
    }
    return out;
}

bool matches_known_last(std::string_view text, const LastRows& last_rows)
{
    const std::string candidate = inbound_ledger::normalize_echo_text(text);
    if (candidate.size() < 3)
        return false;
    for (const auto& [row, last] : last_rows) {
        const std::string known = inbound_ledger::normalize_echo_text(last.first);
        if (known.empty())
            continue;
        const std::string& s = candidate.size() <= known.size() ? candidate : known;
        const std::string& l = candidate.size() <= known.size() ? known : candidate;
        // s / l >= 0.6, in whole numbers so exactly 0.6 is kept.
        if (l.find(s) != std::string::npos && s.size() * 5 >= l.size() * 3)
            return true;
    }
    return false;
}

}  // namespace daemon

}  // namespace pelunox::secretary
