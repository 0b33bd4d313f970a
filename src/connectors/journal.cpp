/*
 * Keeps each inbound message as a JSON file until it is handled, so that a restart can hand it
 * over again. The constructor reads the folder into the entry map and the replay list, which
 * take_replay gives out once. After that keep registers an entry and writes its file, begin flags
 * it as being handled, note_sent marks it answered on disk, and settle drops entry and file. One
 * mutex guards the map, the waiting ids, the counter and the replay list; the constructor fills
 * them without it, before the object can be shared.
 */
#include "connectors/journal.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::connectors {

namespace {

constexpr std::string_view kSuffix = ".json";

// Wall-clock time, because the value is stored and read again by a later run; a steady clock has
// no meaning across restarts.
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A missing key or a value that is not a string reads as empty, so one odd field does not cost the
// whole message.
std::string text_of(const Json& v, const char* key)
{
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> texts_of(const Json& v, const char* key)
{
    std::vector<std::string> out;
    auto it = v.find(key);
    if (it != v.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

// "00000000000000000042-<random id>.json": names sort as they were kept,
// and a name is never used twice, also after the folder was emptied and the
// count began again (a room post or a run may name the entry it came from).
std::string entry_name(std::uint64_t seq) { return fmt::format("{:020}-{}{}", seq, stores::new_id(), kSuffix); }

// Reads the number back from a name of entry_name and refuses other files in the folder.
// "00000000000000000042-x.json" gives 42.
std::optional<std::uint64_t> seq_of(const std::string& name)
{
    // Twenty digits, the dash at index 20, at least one character of id and the suffix. The length
    // test comes first, so that index 20 exists.
    if (name.size() <= 21 + kSuffix.size() || !name.ends_with(kSuffix) || name[20] != '-')
        return std::nullopt;
    std::uint64_t seq = 0;
    for (size_t i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        seq = seq * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return seq;
}

// The entry's document, or nothing when it is gone or unreadable.
std::optional<Json> read_entry(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc || !doc->is_object())
        return std::nullopt;
    return std::move(*doc);
}

}  // namespace

// Leaves out merged_texts and the journal mark. A new field of InboundMessage that has to survive
// a restart must be added both here and in journal_message.
Json journal_json(const InboundMessage& m)
{
    Json v = Json::object();
    v["channel_id"] = m.channel_id;
    v["workspace"] = m.workspace;
    v["peer"] = m.peer;
    v["text"] = m.text;
    v["platform_msg_id"] = m.platform_msg_id;
    v["peer_title"] = m.peer_title;
    v["peer_uid"] = m.peer_uid;
    v["peer_aliases"] = m.peer_aliases;
    v["sender_uid"] = m.sender_uid;
    v["sender_title"] = m.sender_title;
    v["peer_kind"] = m.peer_kind;
    v["mentioned"] = m.mentioned;
    v["reply_to"] = m.reply_to;
    v["reply_to_date"] = m.reply_to_date;
    v["random_id"] = m.random_id;
    v["date_ms"] = m.date_ms;
    v["message_id"] = m.message_id;
    Json files = Json::array();
    for (const auto& a : m.attachments)
        files.push_back(Json{{"filename", a.filename}, {"content_type", a.content_type}, {"size", a.size}});
    v["attachments"] = std::move(files);
    return v;
}

// Only a string channel_id is required; other fields fall back to empty, false or 0.
std::optional<InboundMessage> journal_message(const Json& v)
{
    if (!v.is_object() || !v.contains("channel_id") || !v["channel_id"].is_string())
        return std::nullopt;
    InboundMessage m;
    m.channel_id = text_of(v, "channel_id");
    m.workspace = text_of(v, "workspace");
    m.peer = text_of(v, "peer");
    m.text = text_of(v, "text");
    m.platform_msg_id = text_of(v, "platform_msg_id");
    m.peer_title = text_of(v, "peer_title");
    m.peer_uid = text_of(v, "peer_uid");
    m.peer_aliases = texts_of(v, "peer_aliases");
    m.sender_uid = text_of(v, "sender_uid");
    m.sender_title = text_of(v, "sender_title");
    m.peer_kind = text_of(v, "peer_kind");
    // Anything but the JSON value true counts as false.
    m.mentioned = v.value("mentioned", Json(false)) == Json(true);
    m.reply_to = text_of(v, "reply_to");
    m.reply_to_date = text_of(v, "reply_to_date");
    m.random_id = text_of(v, "random_id");
    m.date_ms = text_of(v, "date_ms");
    m.message_id = text_of(v, "message_id");
    if (auto files = v.find("attachments"); files != v.end() && files->is_array())
        for (const auto& f : *files) {
            if (!f.is_object())
                continue;
            AttachmentMeta a;
            a.filename = text_of(f, "filename");
            a.content_type = text_of(f, "content_type");
            // A size that is missing or not an unsigned number stays 0, which stands for not
            // given.
            if (auto size = f.find("size"); size != f.end() && size->is_number_unsigned())
                a.size = size->get<std::uint64_t>();
            m.attachments.push_back(std::move(a));
        }
    return m;
}

InboundJournal::InboundJournal(fs::path dir) : dir_(std::move(dir))
{
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code a missing folder ends the loop and leaves the journal empty, where the
    // plain form would throw.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (auto seq = seq_of(name)) {
            // Numbering goes on after the highest name found: with 7 and 9 in the folder the next
            // entry is 10. Entries that turn out unreadable below count as well.
            next_seq_ = std::max(next_seq_, *seq + 1);
            names.push_back(std::move(name));
        } else if (name.find(".tmp.") != std::string::npos) {
            // A write the last run did not finish: its message was never
            // confirmed, so the source sends it again.
            fs::remove(it->path(), ec);
            ec.clear();
        }
    }
    // A directory is listed in no fixed order. The numbers are padded to 20 digits, the width of
    // the largest 64-bit value, so sorting by text sorts by arrival.
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        auto doc = read_entry(dir_ / name);
        // A document without "message" yields null here, which journal_message refuses, so the
        // file is set aside like any other unreadable one.
        auto message = doc ? journal_message((*doc)["message"]) : std::nullopt;
        if (!message) {
            stores::set_aside_corrupt(dir_ / name, "not an inbound journal entry");
            continue;
        }
        Entry entry{message->channel_id, message->peer, message->platform_msg_id};
        // Only the answered mark comes back from disk. An entry starts as not begun, so note_sent
        // passes it over until begin is called again.
        entry.answered = doc->value("answered", Json(false)) == Json(true);
        // Registers the id again, so a copy that the source resends after the restart is
        // recognised by keep.
        if (!entry.platform_msg_id.empty())
            waiting_ids_.insert(identity(entry.channel_id, entry.platform_msg_id));
        // The map takes a copy of the name; the next line moves the original away, so the order
        // matters.
        entries_.emplace(name, std::move(entry));
        replay_.push_back({std::move(name), std::move(*message), doc->value("received_ms", std::int64_t(0))});
    }
}

// The separator keeps pairs apart: without it channel "a1" with id "2" and channel "a" with id
// "12" would both give "a12".
std::string InboundJournal::identity(std::string_view channel_id, std::string_view platform_msg_id) const
{
    std::string key(channel_id);
    key += '\x1f';
    key += platform_msg_id;
    return key;
}

Result<void> InboundJournal::write_entry(const std::string& name, const InboundMessage& message,
                                         std::int64_t received_ms, bool answered)
{
    Json doc = Json::object();
    doc["received_ms"] = received_ms;
    doc["answered"] = answered;
    doc["message"] = journal_json(message);
    return stores::atomic_write_text(dir_ / name, doc.dump());
}

Result<std::optional<std::string>> InboundJournal::keep(const InboundMessage& message)
{
    std::string name;
    {
        std::lock_guard lock(mu_);
        // Messages without a platform id cannot be recognised as repeats, so each of them gets its
        // own entry.
        if (!message.platform_msg_id.empty() &&
            waiting_ids_.contains(identity(message.channel_id, message.platform_msg_id)))
            return std::optional<std::string>();
        name = entry_name(next_seq_++);
        // Held under the lock: a second copy arriving meanwhile finds it.
        if (!message.platform_msg_id.empty())
            waiting_ids_.insert(identity(message.channel_id, message.platform_msg_id));
        entries_.emplace(name, Entry{message.channel_id, message.peer, message.platform_msg_id});
    }
    // The write happens outside the lock, so a slow disk does not hold up other callers. The entry
    // is already registered by then.
    auto written = write_entry(name, message, now_ms(), false);
    if (!written) {
        // Takes back the registration, so that the same message can be kept when it is sent again.
        // settle locks the mutex itself, which is why the lock above had to end first: std::mutex
        // must not be locked twice by one thread.
        settle({name});
        return fail(fmt::format("cannot keep the inbound message: {}", written.error().message()));
    }
    return std::optional<std::string>(std::move(name));
}

void InboundJournal::settle(const std::vector<std::string>& refs)
{
    bool removed = false;
    // The file goes under the lock, so a mark of note_sent never brings it
    // back.
    std::lock_guard lock(mu_);
    for (const auto& name : refs) {
        auto it = entries_.find(name);
        // Makes settling twice harmless: a name that is already gone is skipped.
        if (it == entries_.end())
            continue;
        // From here on the same platform id counts as new, since only waiting messages are
        // compared.
        if (!it->second.platform_msg_id.empty())
            waiting_ids_.erase(identity(it->second.channel_id, it->second.platform_msg_id));
        entries_.erase(it);
        std::error_code ec;
        // The removal stands on the left of the || so that it runs for every entry, also after an
        // earlier one has set the flag.
        removed = fs::remove(dir_ / name, ec) || removed;
    }
    // One sync covers the whole list, and none is made when no file went.
    if (removed)
        stores::sync_dir(dir_);
}

void InboundJournal::begin(const std::vector<std::string>& refs)
{
    std::lock_guard lock(mu_);
    // The flag lives in memory only; it tells note_sent which entries a reply may belong to.
    for (const auto& name : refs)
        if (auto it = entries_.find(name); it != entries_.end())
            it->second.begun = true;
}

// A reply is tied to its messages by channel and peer alone, so it marks each begun entry of that
// conversation, and not those still waiting their turn. The lock is held across the file work, so
// settle cannot remove an entry halfway through.
void InboundJournal::note_sent(std::string_view channel_id, std::string_view peer)
{
    std::lock_guard lock(mu_);
    for (auto& [name, entry] : entries_) {
        if (!entry.begun || entry.answered || entry.channel_id != channel_id || entry.peer != peer)
            continue;
        entry.answered = true;
        // The stored document is read and changed in place, which keeps its received_ms and
        // message as they were.
        auto doc = read_entry(dir_ / name);
        if (!doc)
            continue;  // its write failed; the entry goes with that failure
        (*doc)["answered"] = true;
        // A failed write is only logged, and the loop goes on with the other entries.
        if (auto saved = stores::atomic_write_text(dir_ / name, doc->dump()); !saved)
            log::line("inbound",
                      fmt::format("cannot mark inbound entry {} answered: {}", name, saved.error().message()));
    }
}

// Splits the entries found at opening into those still to be handled and those already answered.
// Neither kind leaves the entry map here: each message carries its name in refs, and passing that
// to settle is what removes it.
InboundJournal::Replay InboundJournal::take_replay()
{
    std::vector<Found> found;
    {
        std::lock_guard lock(mu_);
        // The swap empties the member, so a second call returns nothing.
        found.swap(replay_);
    }
    Replay out;
    for (auto& [name, message, received_ms] : found) {
        bool answered = false;
        {
            std::lock_guard lock(mu_);
            // The entry map is asked again because an entry may have been settled, or marked
            // answered, since it was read at opening.
            auto it = entries_.find(name);
            if (it == entries_.end())
                continue;  // settled since
            answered = it->second.answered;
        }
        message.journal.refs = {name};
        // 0 would mean that the message is no replay, so an unknown arrival time becomes 1.
        message.journal.replay_of_ms = received_ms > 0 ? received_ms : 1;
        (answered ? out.answered : out.messages).push_back(std::move(message));
    }
    return out;
}

// Counts entries from the moment keep registers them, including one whose file is still being
// written.
std::size_t InboundJournal::waiting() const
{
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace pelunox::connectors
