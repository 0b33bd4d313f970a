/*
 * Writes and replays the changes kept beside a session file. The writing side only produces text:
 * render_journal_header ties a journal to one file by size and content_hash, and
 * render_journal_entry makes one line per change. apply_session_journal compares the header, then
 * takes each line through read_change and applies it to the content in memory, until one cannot be
 * used. The order of the lines matters, because "keep" counts the messages as the earlier changes
 * left them.
 */
#include "stores/session_journal.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "stores/session_json.hpp"

namespace pelunox::stores {

// Only the last extension is replaced: "a.b.json" gives "a.b.journal".
std::filesystem::path journal_file_of(const std::filesystem::path& session_file)
{
    std::filesystem::path out = session_file;
    out.replace_extension(".journal");
    return out;
}

namespace {

// These values are part of the journal format: with others, content_hash would give other results
// and journals already written would no longer match their session files.
constexpr uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

// Each step can be undone (the multipliers are odd), so two different inputs never give the same
// output.
uint64_t fmix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Reads exactly 8 bytes, which the caller must have checked are there. memcpy allows any
// alignment, and the swap gives big-endian machines the same number.
uint64_t load_le(const char* p)
{
    uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

}  // namespace

// A text of 45 bytes goes through one block of 32, one word of 8 and a tail of 5.
uint64_t content_hash(std::string_view text)
{
    // Four lanes, so that the multiplications of neighbouring words overlap.
    uint64_t lane[4] = {kMul1 ^ text.size(), kMul2, kMul1 + kMul2, ~kMul1};
    const char* p = text.data();
    size_t left = text.size();
    while (left >= 32) {
        for (int i = 0; i < 4; ++i) {
            lane[i] ^= load_le(p + 8 * i) * kMul2;
            lane[i] = std::rotl(lane[i], 31) * kMul1;
        }
        p += 32;
        left -= 32;
    }
    // The lanes are rotated by different amounts so that equal lanes do not cancel out in the XOR.
    uint64_t h = fmix(lane[0]) ^ std::rotl(fmix(lane[1]), 17) ^ std::rotl(fmix(lane[2]), 29) ^
                 std::rotl(fmix(lane[3]), 43);
    while (left >= 8) {
        h ^= load_le(p) * kMul2;
        h = std::rotl(h, 31) * kMul1;
        p += 8;
        left -= 8;
    }
    // Packs the last 0 to 7 bytes, lowest first: "AB" gives 0x4241. The cast to unsigned char
    // keeps bytes from 0x80 up from spreading their sign. Trailing zero bytes leave no trace here,
    // which is why the length is mixed in as well.
    uint64_t last = 0;
    for (size_t i = 0; i < left; ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h ^= last * kMul2;
    return fmix(h ^ text.size());
}

// apply_session_journal compares this line byte for byte, so even a change of spacing would disown
// existing journals. The hash is padded: 255 is written as 00000000000000ff.
std::string render_journal_header(int64_t base_size, uint64_t base_hash)
{
    return fmt::format("{{\"journal\":{},\"base_size\":{},\"base_hash\":\"{:016x}\"}}\n", kSessionJournalVersion,
                       base_size, base_hash);
}

// With 5 messages and a keep of 3, the messages at 3 and 4 are written; a keep of 5 writes an
// empty list. The closing line break marks the change as complete.
std::string render_journal_entry(const models::Session* session, const MessageList& messages,
                                 std::optional<size_t> keep, const std::vector<models::Todo>& todos)
{
    std::string out = "{";
    if (keep) {
        out += fmt::format("\"keep\":{},\"messages\":[", *keep);
        for (size_t i = *keep; i < messages.size(); ++i) {
            if (i > *keep)
                out += ',';
            out += to_compact_json(messages[i].to_json());
        }
        out += "],";
    }
    Json t = Json::array();
    for (const auto& todo : todos)
        t.push_back(todo.to_json());
    out += "\"todos\":";
    out += to_compact_json(t);
    out += ",\"session\":";
    out += session ? to_compact_json(session->to_json()) : std::string("null");
    out += "}\n";
    return out;
}

namespace {

// One change, read whole before any of it is applied.
struct Change {
    std::optional<size_t> keep;
    std::vector<models::Message> messages;
    std::optional<std::vector<models::Todo>> todos;
    // Tells a "session" of null, which clears the record, from a missing one, which leaves it
    // alone.
    bool has_session = false;
    std::optional<models::Session> session;
};

Result<Change> read_change(std::string_view line)
{
    Json doc = TRY(parse_session_json(line));
    if (!doc.is_object())
        return fail("a change is not an object");
    Change c;
    auto keep = doc.find("keep");
    auto messages = doc.find("messages");
    if ((keep == doc.end()) != (messages == doc.end()))
        return fail("\"keep\" and \"messages\" come together");
    if (keep != doc.end()) {
        if (!keep->is_number_unsigned())
            return fail("\"keep\" is not a count");
        c.keep = keep->get<uint64_t>();
        c.messages = TRY_CTX(models::messages_from_json(std::move(*messages)), "messages");
    }
    if (auto t = doc.find("todos"); t != doc.end())
        c.todos = TRY_CTX(models::todos_from_json(*t), "todos");
    if (auto s = doc.find("session"); s != doc.end()) {
        c.has_session = true;
        if (!s->is_null())
            c.session = TRY_CTX(models::Session::from_json(*s), "session");
    }
    return c;
}

}  // namespace

JournalApplied apply_session_journal(std::string_view journal, int64_t base_size, uint64_t base_hash,
                                     SessionFileContent& content)
{
    JournalApplied out;
    size_t nl = journal.find('\n');
    if (nl == std::string_view::npos) {
        out.problem = "no header";
        return out;
    }
    // The header is rendered anew and compared as text, so version, size and hash are all checked
    // at once.
    if (journal.substr(0, nl + 1) != render_journal_header(base_size, base_hash)) {
        // Written on another session file: the fold that replaced it took
        // its changes in, or the header was cut short.
        out.problem = "written on another session file";
        return out;
    }
    out.applies = true;
    out.length = static_cast<int64_t>(nl + 1);
    if (!content.messages || !content.todos || !content.problem.empty()) {
        out.problem = "the session file did not read whole";
        return out;
    }
    size_t at = nl + 1;
    while (at < journal.size()) {
        size_t end = journal.find('\n', at);
        if (end == std::string_view::npos) {
            out.problem = "a change cut short";
            break;
        }
        auto change = read_change(journal.substr(at, end - at));
        if (!change) {
            out.problem = change.error().to_string();
            break;
        }
        // Checked before anything is changed, as erasing from a point past the end of the list
        // would be undefined.
        if (change->keep && *change->keep > content.messages->size()) {
            out.problem = fmt::format("a change keeps {} of {} messages", *change->keep, content.messages->size());
            break;
        }
        // With messages a, b, c, a keep of 2 and a new d, the list becomes a, b, d.
        if (change->keep) {
            auto& list = *content.messages;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*change->keep), list.end());
            for (auto& m : change->messages)
                list.push_back(std::move(m));
        }
        if (change->todos)
            content.todos = std::move(*change->todos);
        if (change->has_session)
            content.session = std::move(change->session);
        ++out.changes;
        at = end + 1;
        // Moves on only after a change has been applied, so when the loop stops early, length ends
        // just after the last good line.
        out.length = static_cast<int64_t>(at);
    }
    return out;
}

}  // namespace pelunox::stores
