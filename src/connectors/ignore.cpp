// The ignore list of a channel: muted peers are recognised by any of their
// identities, each compared in the form of Channel::normalized_peer.

#include <algorithm>

#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "core/text/unicode.hpp"
#include "models/mobile_number.hpp"
#include "stores/ids.hpp"
#include "unicode/case.hpp"

namespace pelunox::connectors {

namespace {

// Compares byte for byte, unlike entry_matches: two aliases that differ only in case are both kept
// in a list.
bool contains(const std::vector<std::string>& list, std::string_view s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Whether the normalised key names the entry (its peer or an alias). A blank
// key is compared too: it names an entry whose peer or an alias is blank.
bool entry_matches(const IgnoredPeer& entry, std::string_view key)
{
    // Stored peers and aliases are normalised at each comparison, not when they are saved, so an
    // entry keeps its spelling and still matches other spellings. The caller has to pass a key
    // that is already normalised.
    if (Channel::normalized_peer(entry.peer) == key)
        return true;
    return std::any_of(entry.aliases.begin(), entry.aliases.end(),
                       [&](const std::string& a) { return Channel::normalized_peer(a) == key; });
}

}  // namespace

bool Channel::is_ignored(std::string_view identity) const
{
    std::string key = normalized_peer(identity);
    // Without this stop a blank identity would match an entry that has a blank peer or alias.
    if (key.empty())
        return false;
    return std::any_of(ignore.begin(), ignore.end(), [&](const IgnoredPeer& e) { return entry_matches(e, key); });
}

// One muted identity is enough; an empty list is not ignored.
bool Channel::is_ignored_any(const std::vector<std::string>& identities) const
{
    return std::any_of(identities.begin(), identities.end(), [&](const std::string& id) { return is_ignored(id); });
}

// Collects the names under which a peer may turn up later: the trimmed key in its own case, its
// mobile form when it is number-like, and the hash id of the title. The result is sorted, without
// repeats or empty strings, and is empty when both peer and title are blank.
std::vector<std::string> Channel::mute_identities(std::string_view peer, std::string_view title)
{
    std::string trimmed(unicode_trim(peer));
    std::vector<std::string> out{trimmed};
    std::string lower = unicode::lower_case(trimmed);
    bool has_letter = std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    auto digits = std::count_if(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The same test as in normalized_peer: no letter and at least ten digits. The two have to stay
    // in step, or the stored aliases and the compared keys would follow different rules.
    if (!has_letter && digits >= 10)
        if (std::string mobile = models::normalize_mobile(lower); !mobile.empty())
            out.push_back(std::move(mobile));
    // Lets the mute also catch a message that carries only the name_hash_uid of this title.
    if (std::string hash = name_hash_uid(title); !hash.empty())
        out.push_back(std::move(hash));
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::erase(out, std::string());
    return out;
}

bool Channel::ignore_peer(std::string_view peer, std::string_view title)
{
    return ignore_peer_with_aliases(peer, title, {});
}

// Adds a mute or extends the one that already names this peer. True means a new entry was made,
// false that an existing one was extended.
bool Channel::ignore_peer_with_aliases(std::string_view peer, std::string_view title,
                                       std::vector<std::string> aliases)
{
    std::string new_title(unicode_trim(title));
    std::string key = normalized_peer(peer);
    auto identities = mute_identities(peer, new_title);

    // The match may come through an alias, so muting a peer under a second known name extends its
    // entry and does not add another.
    auto found = std::find_if(ignore.begin(), ignore.end(), [&](const IgnoredPeer& e) { return entry_matches(e, key); });
    if (found != ignore.end()) {
        // A title that is already there stays; a new one only fills a blank. The entry's peer and
        // time are left as they were too.
        if (unicode_blank(found->title) && !new_title.empty())
            found->title = new_title;
        for (auto& id : identities)
            if (!contains(found->aliases, id))
                found->aliases.push_back(std::move(id));
        for (const auto& a : aliases) {
            std::string t(unicode_trim(a));
            if (!t.empty() && !contains(found->aliases, t))
                found->aliases.push_back(std::move(t));
        }
        return false;
    }

    IgnoredPeer entry;
    entry.peer = std::string(unicode_trim(peer));
    entry.title = std::move(new_title);
    // The time of the first mute, since the branch above leaves it alone.
    entry.at = stores::now_iso();
    // Given aliases keep their order and their repeats; the peer's own
    // identities follow where they are new.
    for (const auto& a : aliases)
        if (std::string t(unicode_trim(a)); !t.empty())
            entry.aliases.push_back(std::move(t));
    for (auto& id : identities)
        if (!contains(entry.aliases, id))
            entry.aliases.push_back(std::move(id));
    ignore.push_back(std::move(entry));
    return true;
}

bool Channel::unignore_peer(std::string_view peer)
{
    std::string key = normalized_peer(peer);
    // Removes each entry the key names, by peer or by alias, together with its other aliases. The
    // result tells whether one was removed.
    return std::erase_if(ignore, [&](const IgnoredPeer& e) { return entry_matches(e, key); }) > 0;
}

std::optional<std::string_view> list_refusal(const Channel& channel, const InboundMessage& message)
{
    // An empty allow list admits every peer. The allow list looks at the peer alone, while the
    // ignore check below goes through all candidates, so a muted sender_uid refuses a message even
    // in a conversation that is not muted itself.
    if (!channel.allow_from.empty() &&
        std::find(channel.allow_from.begin(), channel.allow_from.end(), message.peer) == channel.allow_from.end())
        return "peer not in allowlist";
    for (const auto& identity : message.identity_candidates())
        if (channel.is_ignored(identity))
            return "peer is on the channel ignore list";
    return std::nullopt;
}

}  // namespace pelunox::connectors
