/*
 * Remembers the texts the system sent, so that a channel handing one back is recognised as an echo
 * and not taken for a new message. Recording and retracting change the kept rows and rewrite the
 * JSON file, under the file's lock first and the ledgers' mutex second; the two lookups take the
 * mutex alone and write nothing. Texts are compared in one normalized form, peers in the forms
 * worked out when a row is built.
 */
#include "inbound_ledger/echo.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "inbound_ledger/kept_file.hpp"
#include "models/mobile_number.hpp"
#include "stores/file_mutex.hpp"
#include "stores/files.hpp"
#include "unicode/case.hpp"

namespace pelunox::inbound_ledger {

namespace fs = std::filesystem;

namespace {

// Counted in bytes after normalizing: "Ok!" becomes "ok", two bytes, and is not recorded.
constexpr size_t kMinRecorded = 3;
constexpr double kMinRatio = 0.6;

fs::path ledger_path(const fs::path& data_dir) { return data_dir / "data" / "outbound-echo.json"; }

bool ascii_punct(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Spaces and punctuation go, because a channel may hand a text back with these changed.
bool dropped(char32_t c)
{
    switch (c) {
    case U'\u060C': case U'\u061B': case U'\u00AB': case U'\u00BB':
    case U'\u061F': case U'\u2026': case U'\uFF01':
        return true;
    default:
        return ascii_punct(c) || is_unicode_space(c);
    }
}

// A time before 1970 becomes 0, which echo_matches takes as no clock and then skips the expiry
// check.
uint64_t unix_seconds(EchoClock::time_point now)
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// now - t, as 0 when t lies in the future.
uint64_t age(uint64_t now, uint64_t t) { return now > t ? now - t : 0; }

std::string trimmed_lower(std::string_view s) { return unicode::lower_case(unicode_trim(s)); }

}  // namespace

namespace detail {

// A peer in the forms the match compares: trimmed and lower-cased, and as
// a mobile number (empty when it is none).
struct PeerForms {
    // Must stay declared ahead of `mobile`, which is initialised from it.
    std::string lower;
    std::string mobile;

    explicit PeerForms(std::string_view peer)
        : lower(trimmed_lower(peer)), mobile(models::normalize_mobile(lower))
    {
    }
};

}  // namespace detail

namespace {

using detail::PeerForms;

// Loose on purpose: one name inside the other is enough, so "shop" matches "Shop Support", and an
// empty side matches anybody.
bool peers_match(const PeerForms& entry, const PeerForms& identity)
{
    const std::string &a = entry.lower, &b = identity.lower;
    if (a.empty() || b.empty() || a == b || a.find(b) != std::string::npos || b.find(a) != std::string::npos)
        return true;
    // Two peers that are no mobile numbers both have an empty form here; without the check they
    // would count as equal.
    return !entry.mobile.empty() && entry.mobile == identity.mobile;
}

// The shorter text must lie whole inside the longer and make up at least 0.6 of its bytes: 6 of 10
// passes, 5 of 10 does not.
bool texts_match(const std::string& x, const std::string& y)
{
    const std::string& shorter = x.size() <= y.size() ? x : y;
    const std::string& longer = x.size() <= y.size() ? y : x;
    // An empty `longer` means both are empty, and the ratio below would divide zero by zero.
    if (longer.empty() || longer.find(shorter) == std::string::npos)
        return false;
    return static_cast<double>(shorter.size()) / static_cast<double>(longer.size()) >= kMinRatio;
}

}  // namespace

// Recorded and incoming texts both pass through here, so a change makes rows already in the file
// stop matching. "Hello, World 12!" gives "helloworld12".
std::string normalize_echo_text(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        Utf8Char ch = utf8_decode(text, at);
        // Bytes that are not valid UTF-8 are kept as they are, so they still count in the
        // comparison.
        if (!ch.valid) {
            // Extended Arabic-Indic digits become ASCII ones: U+06F5 is 5 above U+06F0 and gives
            // '5'.
            kept.append(text.substr(at, ch.size));
        } else if (ch.code >= U'\u06F0' && ch.code <= U'\u06F9') {
            kept += static_cast<char>('0' + (ch.code - U'\u06F0'));
        } else if (!dropped(ch.code)) {
            kept.append(text.substr(at, ch.size));
        }
        at += ch.size;
    }
    return unicode::lower_case(kept);
}

namespace {

// All or nothing: one entry with a missing member, a wrong type or a negative time makes the whole
// ledger read as empty.
std::vector<EchoEntry> parse_echo(std::string_view text)
{
    if (text.empty())
        return {};
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array())
        return {};
    std::vector<EchoEntry> out;
    out.reserve(parsed->size());
    for (const auto& e : *parsed) {
        if (!e.is_object())
            return {};
        auto c = e.find("c"), p = e.find("p"), x = e.find("x"), t = e.find("t");
        if (c == e.end() || p == e.end() || x == e.end() || t == e.end() || !c->is_string() || !p->is_string() ||
            !x->is_string() || !t->is_number_unsigned())
            return {};
        out.push_back({c->get<std::string>(), p->get<std::string>(), x->get<std::string>(), t->get<uint64_t>()});
    }
    return out;
}

}  // namespace

namespace detail {

// An entry with its peer in the forms a match compares, worked out once.
struct EchoRow {
    // Declared before `peer`, which is built from the entry's own `p` once the argument has been
    // moved in.
    EchoEntry entry;
    PeerForms peer;

    explicit EchoRow(EchoEntry e) : entry(std::move(e)), peer(entry.p) {}
};

}  // namespace detail

struct EchoLedgers::Kept {
    // Guards `files`; a writer takes it after the file's own lock.
    std::mutex mutex;
    // The ledger as the application last saw it, by absolute path.
    detail::KeptFile<std::vector<detail::EchoRow>> files;
};

EchoLedgers::EchoLedgers() : kept_(std::make_unique<Kept>()) {}

// Defined here, where Kept is complete, as the unique_ptr needs to delete it.
EchoLedgers::~EchoLedgers() = default;

namespace {

using Row = detail::EchoRow;
using Ledger = std::vector<Row>;

Ledger parse_ledger(std::string_view text)
{
    Ledger rows;
    for (auto& e : parse_echo(text))
        rows.emplace_back(std::move(e));
    return rows;
}

// The ledger of the data directory; used under the ledgers' mutex.
Ledger& kept_ledger(EchoLedgers::Kept& kept, const fs::path& data_dir)
{
    return kept.files.get(ledger_path(data_dir), parse_ledger);
}

// The caller holds the file's lock and the mutex. The kept table is told whether the write
// succeeded, as its rows have already changed.
void write_ledger(EchoLedgers::Kept& kept, const fs::path& data_dir, const Ledger& rows)
{
    Json out = Json::array();
    for (const auto& r : rows)
        out.push_back(Json{{"c", r.entry.c}, {"p", r.entry.p}, {"x", r.entry.x}, {"t", r.entry.t}});
    kept.files.wrote(ledger_path(data_dir), bool(stores::atomic_write_text(ledger_path(data_dir), out.dump(2))));
}

}  // namespace

// Reads the file itself, past the kept rows and without a lock; a failed read and an absent text
// both give an empty list.
std::vector<EchoEntry> load_echo(const fs::path& data_dir)
{
    auto text = stores::read_text_file(ledger_path(data_dir));
    if (!text || !*text)
        return {};
    return parse_echo(**text);
}

// Replaces the whole file without taking the lock or touching the kept rows; a failed write is not
// reported.
void save_echo(const fs::path& data_dir, const std::vector<EchoEntry>& entries)
{
    Json out = Json::array();
    for (const auto& e : entries)
        out.push_back(Json{{"c", e.c}, {"p", e.p}, {"x", e.x}, {"t", e.t}});
    (void)stores::atomic_write_text(ledger_path(data_dir), out.dump(2));
}

void record_outbound(EchoLedgers& ledgers, const fs::path& data_dir, std::string_view channel_id, std::string_view peer,
                     std::string_view text, EchoClock::time_point now)
{
    std::string x = normalize_echo_text(text);
    if (x.size() < kMinRecorded)
        return;
    // Writers of the file in this process take turns.
    std::lock_guard file_lock(stores::file_mutex(ledger_path(data_dir)));
    EchoLedgers::Kept& kept = ledgers.kept();
    std::lock_guard lock(kept.mutex);
    Ledger& rows = kept_ledger(kept, data_dir);
    const uint64_t t = unix_seconds(now);
    // Expired rows leave only here, when a new text is recorded. A row stamped in the future has
    // age 0 and stays.
    std::erase_if(rows, [&](const Row& r) {
        return age(t, r.entry.t) >= static_cast<uint64_t>(kEchoLifetime.count());
    });
    rows.emplace_back(EchoEntry{std::string(channel_id), std::string(unicode_trim(peer)), std::move(x), t});
    // New rows go to the end, so the front holds those recorded first: two rows over the cap means
    // the first two go.
    if (rows.size() > kEchoCap)
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - kEchoCap));
    write_ledger(kept, data_dir, rows);
}

// Stricter than the echo match: the normalized text and peer must be equal, not merely contained.
// Every row that fits is removed, also when the same text was recorded twice.
void retract_outbound(EchoLedgers& ledgers, const fs::path& data_dir, std::string_view channel_id,
                      std::string_view peer, std::string_view text)
{
    std::string x = normalize_echo_text(text);
    if (x.size() < kMinRecorded)
        return;
    const std::string peer_key = normalize_echo_text(peer);
    // Writers of the file in this process take turns.
    std::lock_guard file_lock(stores::file_mutex(ledger_path(data_dir)));
    EchoLedgers::Kept& kept = ledgers.kept();
    std::lock_guard lock(kept.mutex);
    Ledger& rows = kept_ledger(kept, data_dir);
    auto removed = std::erase_if(rows, [&](const Row& r) {
        return r.entry.c == channel_id && r.entry.x == x && normalize_echo_text(r.entry.p) == peer_key;
    });
    // With nothing removed the file is left as it is.
    if (removed)
        write_ledger(kept, data_dir, rows);
}

bool echo_matches(EchoLedgers& ledgers, const fs::path& data_dir, std::string_view channel_id, std::string_view peer,
                  std::string_view peer_title, std::string_view text, bool manager, EchoClock::time_point now)
{
    // The sender may be known by peer or by title, and either may match. With both blank the list
    // is empty, and only a manager's text can still match.
    std::vector<PeerForms> identities;
    if (!unicode_blank(peer))
        identities.emplace_back(peer);
    if (!unicode_blank(peer_title) && peer_title != peer)
        identities.emplace_back(peer_title);
    const std::string x = normalize_echo_text(text);
    if (x.empty())
        return false;
    const uint64_t t = unix_seconds(now);
    EchoLedgers::Kept& kept = ledgers.kept();
    std::lock_guard lock(kept.mutex);
    for (const auto& r : kept_ledger(kept, data_dir)) {
        const EchoEntry& e = r.entry;
        if (e.c != channel_id || (t != 0 && age(t, e.t) >= static_cast<uint64_t>(kEchoLifetime.count())))
            continue;
        bool peer_ok = std::any_of(identities.begin(), identities.end(),
                                   [&](const PeerForms& id) { return peers_match(r.peer, id); });
        // A manager's text goes on to the text comparison whatever peer the row names; the channel
        // must still be the same.
        if (!peer_ok && !manager)
            continue;
        if (texts_match(x, e.x))
            return true;
    }
    return false;
}

// Asks only whether something went to the peer, not what. Times are whole seconds, so a text sent
// within the same second as `since` counts. Texts too short to be recorded are not seen here.
bool sent_since(EchoLedgers& ledgers, const fs::path& data_dir, std::string_view channel_id, std::string_view peer,
                EchoClock::time_point since)
{
    if (unicode_blank(peer))
        return false;
    const PeerForms identity(peer);
    const uint64_t from = unix_seconds(since);
    EchoLedgers::Kept& kept = ledgers.kept();
    std::lock_guard lock(kept.mutex);
    for (const auto& r : kept_ledger(kept, data_dir))
        if (r.entry.c == channel_id && r.entry.t >= from && peers_match(r.peer, identity))
            return true;
    return false;
}

}  // namespace pelunox::inbound_ledger
