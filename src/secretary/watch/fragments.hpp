#pragma once
// What a web-app watcher makes of the changes its page observer reports:
// the change record with the sender details harvested around it, the filter
// and text form used in the model prompt, the checks on the peer the model
// names, and the identities and repeat test of a message being published.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::secretary {

namespace drive {

// One change of an app page drained from the observer in a watcher cycle.
// The builder trims every text field.
struct DiffFragment {
    std::string text;        // the changed text
    std::string phone;       // sender phone from the changed row, or empty
    std::string username;    // sender username, or empty
    std::string sender_id;   // platform-controlled id of the sender or row, or empty
    std::string parent_row;  // text of the row or bubble holding the change, or empty
    bool badge = false;      // only a counter, such as an unread count
    bool own = false;        // inside the Secretary's own outgoing message

    bool operator==(const DiffFragment&) const = default;

    // The sender id; else a phone written "+" with 10 to 15 digits, as "+"
    // and its digits; else the username; else none.
    std::optional<std::string> identity() const;

    // The fragment as the model reads it: a diff line, then one line per
    // sender detail present, the own-message warning and the parent row.
    std::string render() const;

    // Whether the model can learn anything from it: a bare clock time,
    // number or two-letter text counts only with sender details or a
    // parent row around it.
    bool is_useful() const;
};

// Characters of a fragment's text and parent row kept in a render.
inline constexpr size_t kRenderTextChars = 200;
inline constexpr size_t kRenderParentChars = 400;

// The model's peer (trimmed) when a fragment confirms it by sender id,
// username or a matching phone. Otherwise the identity the identified
// fragments share; when they name different senders, or none has one, the
// empty text, so one sender's message is never put under another's name.
std::string verified_peer(const std::vector<DiffFragment>& fragments, std::string_view peer);

// Ten or more ASCII digits.
bool peer_is_phoneish(std::string_view text);

}  // namespace drive

namespace daemon {

struct SenderIdentities {
    std::string primary;
    std::vector<std::string> others;

    bool operator==(const SenderIdentities&) const = default;
};

// The primary identity is the first non-empty of the trimmed first and
// second identities and the display name's hash; the others are the rest of
// those that are non-empty and differ from the primary one, in that order.
SenderIdentities sender_identities(std::string_view first, std::string_view second, std::string_view display_name);

// Inbox row id -> (last message text, its timestamp text).
using LastRows = std::map<std::string, std::pair<std::string, std::string>>;

// Whether the text repeats the last message of an inbox row: after echo
// normalisation the shorter text occurs in the longer and has at least 0.6
// of its bytes. Texts shorter than 3 bytes normalised never match.
bool matches_known_last(std::string_view text, const LastRows& last_rows);

}  // namespace daemon

}  // namespace pelunox::secretary
