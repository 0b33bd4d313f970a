/*
 * Reads, holds and writes the session files of the store. render_session_file lays a file out
 * through assemble, and read_session_tail and read_session_head look for the exact bytes of that
 * layout, so a change to the one has to be made in the other. read_session_file takes the stamps,
 * parses the session file, applies its journal and then its record file, in that order.
 * MessageList keeps records, rendered texts, an id index and running sums side by side; each
 * change lowers the marks that say how far the derived data still holds, and later calls rebuild
 * from there.
 */
#include "stores/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/log.hpp"
#include "stores/ids.hpp"
#include "stores/session_journal.hpp"
#include "stores/session_json.hpp"
#include "stores/session_record.hpp"

namespace pelunox::stores {

// The key file lies in the same folder, so a session with its stem as id would take that file's
// name.
bool is_session_id(std::string_view id)
{
    return is_safe_id(id) && id != kSessionKeysStem;
}

namespace {

// The stored list of messages, read into a vector with the room a list read
// from a file gets (MessageList::room_for); one bad message refuses the list.
Result<std::vector<models::Message>> read_messages(Json&& value)
{
    // A null list counts as present and is refused here, while a missing one never reaches this
    // function.
    if (!value.is_array())
        return fail(fmt::format("expected an array of messages, found {}", json_type_name(value)));
    std::vector<models::Message> out;
    out.reserve(MessageList::room_for(value.size()));
    for (size_t i = 0; i < value.size(); ++i)
        out.push_back(TRY_CTX(models::Message::from_json(std::move(value[i])), fmt::format("message {}", i)));
    return out;
}

}  // namespace

Result<SessionFileContent> parse_session_file(std::string_view text)
{
    Json doc = TRY(parse_session_json(text));
    if (!doc.is_object())
        return fail(fmt::format("expected an object, found {}", json_type_name(doc)));

    SessionFileContent out;
    auto note = [&](std::string what) {
        if (out.problem.empty())
            out.problem = std::move(what);
    };

    if (auto it = doc.find("session"); it != doc.end() && !it->is_null()) {
        auto s = models::Session::from_json(*it);
        if (s)
            out.session = std::move(*s);
        else
            note("session: " + s.error().to_string());
    }

    // A missing list becomes an empty one, but a list that fails to read leaves the optional
    // unset. Callers can so tell "no messages" from "messages that could not be read", which also
    // sets `problem`.
    if (auto it = doc.find("messages"); it == doc.end()) {
        out.messages.emplace();
    } else {
        auto m = read_messages(std::move(*it));
        if (m)
            out.messages = std::move(*m);
        else
            note("messages: " + m.error().to_string());
    }

    if (auto it = doc.find("todos"); it == doc.end()) {
        out.todos.emplace();
    } else {
        auto t = models::todos_from_json(*it);
        if (t)
            out.todos = std::move(*t);
        else
            note("todos: " + t.error().to_string());
    }
    return out;
}

namespace {

// The pretty form of a value placed `level` levels deep: every line after the
// first is indented by two more spaces per level. (Strings never hold a raw
// line end in JSON text, so every '\n' is a line break.)
void append_indented(std::string& out, const Json& value, size_t level)
{
    std::string text = to_pretty_json(value);
    // At level 2 the pad is four spaces, so a closing brace at column 0 of the value's own text
    // lands at column 4. The first line gets no pad, since the caller has already written what
    // stands before it.
    const std::string pad(2 * level, ' ');
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.append(text, start, std::string::npos);
            return;
        }
        out.append(text, start, nl + 1 - start);
        out += pad;
        start = nl + 1;
    }
}

// A message as it stands in the file's "messages" list.
std::string message_text(const models::Message& m)
{
    // The four spaces are the indent of the first line, which append_indented leaves alone. They
    // also mean that a rendered text is never empty, so an empty string can stand for "not
    // rendered".
    std::string text = "    ";
    append_indented(text, m.to_json(), 2);
    return text;
}

// The same text as to_pretty_json of {"session", "messages", "todos"}, put
// together from pieces; `text(i)` is the text of message i.
template <typename TextOf>
std::string assemble(const models::Session* session, size_t count, TextOf&& text,
                     const std::vector<models::Todo>* todos)
{
    size_t size = 256;
    for (size_t i = 0; i < count; ++i)
        size += text(i).size() + 2;
    std::string out;
    out.reserve(size);
    out += "{\n  \"session\": ";
    append_indented(out, session ? session->to_json() : Json(nullptr), 1);
    out += ",\n  \"messages\": ";
    // An empty list is written on one line, which read_session_tail has to look for separately.
    if (count == 0) {
        out += "[]";
    } else {
        out += "[\n";
        for (size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ",\n";
            out += text(i);
        }
        out += "\n  ]";
    }
    out += ",\n  \"todos\": ";
    Json t = Json::array();
    if (todos)
        for (const auto& todo : *todos)
            t.push_back(todo.to_json());
    append_indented(out, t, 1);
    out += "\n}";
    return out;
}

}  // namespace

uint64_t MessageList::next_revision()
{
    // One count for the process: no two lists, of any store, share a revision.
    static std::atomic<uint64_t> last{0};
    // fetch_add gives the value before the addition, so the first revision is 1. Relaxed order is
    // enough, because the number has to be unique but does not publish other data.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

MessageList::MessageList(std::vector<models::Message> messages)
    : items_(std::move(messages))
{
    const size_t room = room_for(items_.size());
    // A vector from read_messages already has this room; one from elsewhere is moved once here.
    // For 100 messages the room is 100 + 25 + 16 = 141.
    if (items_.capacity() < room)
        items_.reserve(room);
    texts_.reserve(room);
    texts_.resize(items_.size());
    index_all();
}

void MessageList::index_all()
{
    positions_.clear();
    positions_.reserve(std::max(items_.capacity(), items_.size()));
    for (size_t i = 0; i < items_.size(); ++i)
        positions_.emplace(id_hash(items_[i].id), i);
}

std::optional<size_t> MessageList::find(std::string_view id) const
{
    std::optional<size_t> first;
    // Different ids can share a hash and one id can occur twice, so the id itself is compared.
    // Equal keys come in no useful order, hence the search for the lowest position.
    auto [from, to] = positions_.equal_range(id_hash(id));
    for (auto it = from; it != to; ++it)
        if (items_[it->second].id == id && (!first || it->second < *first))
            first = it->second;
    return first;
}

void MessageList::push_back(models::Message m)
{
    // The old size is the position the new message takes, so this and the index entry must come
    // before items_ grows. The id must also be hashed before `m` is moved from.
    unsaved_from_ = std::min(unsaved_from_, items_.size());
    positions_.emplace(id_hash(m.id), items_.size());
    items_.push_back(std::move(m));
    texts_.emplace_back();
    revision_ = next_revision();
}

std::vector<models::Message> MessageList::take_from(size_t first)
{
    std::vector<models::Message> out;
    if (first >= items_.size())
        return out;
    out.reserve(items_.size() - first);
    // Each mark is cut to `first`, never raised. With five messages summed and first = 3, summed_
    // becomes 3 and the sums of the first three stay in use.
    unsaved_from_ = std::min(unsaved_from_, first);
    summed_ = std::min(summed_, first);
    sizes_.resize(std::min(sizes_.size(), first));
    measured_ = std::min(measured_, first);
    for (size_t i = first; i < items_.size(); ++i) {
        // unindex hashes the id held in items_[i], so it has to run before the record is moved
        // out.
        unindex(i);
        out.push_back(std::move(items_[i]));
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first), items_.end());
    texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(first), texts_.end());
    revision_ = next_revision();
    return out;
}

double MessageList::total_cost()
{
    // Drops the sums that no longer hold. With costs 1, 2, 3 the sums are 0, 1, 3, 6; after
    // edit(1) summed_ is 1, the sums are cut to 0, 1, and two costs are added again. Entry 0
    // always stays.
    prefix_cost_.resize(summed_ + 1);
    for (size_t i = summed_; i < items_.size(); ++i)
        prefix_cost_.push_back(prefix_cost_[i] + items_[i].cost);
    summed_ = items_.size();
    return prefix_cost_[summed_];
}

void MessageList::unindex(size_t i)
{
    auto [from, to] = positions_.equal_range(id_hash(items_[i].id));
    // Messages with the same id or hash share the key, so the entry is picked by its position;
    // erasing by key would drop the others too.
    for (auto it = from; it != to; ++it)
        if (it->second == i) {
            positions_.erase(it);
            return;
        }
}

size_t MessageList::erase_id(std::string_view id)
{
    auto at = find(id);
    if (!at)
        return 0;
    // The positions from the first removed message on move: only theirs are
    // indexed again, so a message taken off the end costs what it held.
    const size_t lowest = *at;
    // All the old entries go before any record moves, since unindex needs the old ids at their old
    // positions.
    for (size_t i = lowest; i < items_.size(); ++i)
        unindex(i);
    // `kept` is the next place to fill. Erasing "a" from a, b, a, c starts with kept = 0, moves b
    // to 0 and c to 1, and ends at 2, so two were removed. Texts move with their records and need
    // no new rendering.
    size_t kept = lowest;
    unsaved_from_ = std::min(unsaved_from_, lowest);
    summed_ = std::min(summed_, lowest);
    measured_ = std::min(measured_, lowest);
    // The sizes move with their messages; a message moved to a place with
    // a size from one not measured yet is not measured either.
    const size_t sized = sizes_.size();
    for (size_t i = lowest; i < items_.size(); ++i) {
        if (items_[i].id == id)
            continue;
        if (kept != i) {
            items_[kept] = std::move(items_[i]);
            texts_[kept] = std::move(texts_[i]);
            if (kept < sized)
                sizes_[kept] = i < sized ? sizes_[i] : MessageSize{kUnmeasured, 0, 0};
        }
        ++kept;
    }
    size_t removed = items_.size() - kept;
    items_.resize(kept);
    texts_.resize(kept);
    sizes_.resize(std::min(sized, kept));
    for (size_t i = lowest; i < kept; ++i)
        positions_.emplace(id_hash(items_[i].id), i);
    revision_ = next_revision();
    return removed;
}

MessageSize MessageList::measured(MessageMeasure measure, size_t from, size_t to) const
{
    to = std::min(to, items_.size());
    // An empty run or a null measure gives zeros and leaves the stored sizes of the current
    // measure untouched.
    if (from >= to || !measure)
        return {};
    if (measure != measure_) {
        measure_ = measure;
        sizes_.clear();
        measured_ = 0;
    }
    // With the room the records have, so that the sizes of the messages a
    // turn appends move no block of a long history's sizes.
    if (sizes_.capacity() < items_.capacity()) {
        // Sized by the capacity of items_, not its size; the sums need one more, for the zero in
        // front.
        sizes_.reserve(items_.capacity());
        prefix_sizes_.reserve(items_.capacity() + 1);
    }
    if (sizes_.size() < items_.size())
        sizes_.resize(items_.size(), MessageSize{kUnmeasured, 0, 0});
    if (to > measured_) {
        // Cuts off sums that an earlier change made stale, keeping those up to measured_.
        prefix_sizes_.resize(measured_ + 1);
        for (size_t i = measured_; i < to; ++i) {
            // After edit(3) in a fully measured list of ten, measured_ is 3 but only message 3
            // carries the mark. It is measured once, and the others just have their sizes added
            // again.
            if (sizes_[i].chars == kUnmeasured)
                sizes_[i] = measure(items_[i]);
            prefix_sizes_.push_back(prefix_sizes_[i] + sizes_[i]);
        }
        measured_ = to;
    }
    // The sum over [2, 5) is the sum before 5 less the sum before 2, so the length of the run does
    // not matter once the sums are there.
    return prefix_sizes_[to] - prefix_sizes_[from];
}

std::optional<size_t> MessageList::last_marked(MessageMeasure measure, size_t before) const
{
    before = std::min(before, items_.size());
    // This call also fills prefix_sizes_ up to `before`, which the search below relies on. Leaving
    // when there are no marks keeps the search from stopping at entry 0, where the subtraction at
    // the end would wrap.
    if (measured(measure, 0, before).marks == 0)
        return std::nullopt;
    // The first running sum that holds every mark before `before` follows
    // the newest marked message.
    const size_t all = prefix_sizes_[before].marks;
    auto first =
        std::lower_bound(prefix_sizes_.begin(), prefix_sizes_.begin() + static_cast<std::ptrdiff_t>(before) + 1, all,
                         [](const MessageSize& s, size_t marks) { return s.marks < marks; });
    // With messages 1 and 3 of five marked, the running marks are 0, 0, 1, 1, 2, 2. The first 2
    // stands at entry 4, so the answer is message 3.
    return static_cast<size_t>(first - prefix_sizes_.begin()) - 1;
}

const std::string& MessageList::text(size_t i)
{
    if (texts_[i].empty())
        texts_[i] = message_text(items_[i]);
    return texts_[i];
}

std::string render_session_file(const models::Session* session, MessageList* messages,
                                const std::vector<models::Todo>* todos)
{
    // A null list is written like an empty one.
    size_t count = messages ? messages->size() : 0;
    return assemble(session, count, [&](size_t i) -> const std::string& { return messages->text(i); },
                    todos);
}

std::string render_session_file(const models::Session* session, std::vector<StoredMessage>* messages,
                                const std::vector<models::Todo>* todos)
{
    size_t count = messages ? messages->size() : 0;
    return assemble(
        session, count,
        [&](size_t i) -> const std::string& {
            StoredMessage& m = (*messages)[i];
            // The text is kept in the StoredMessage, so a caller that changes `message` after a
            // rendering must clear `text` to have the change written.
            if (m.text.empty())
                m.text = message_text(m.message);
            return m.text;
        },
        todos);
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. The cast comes first so
    // that the product is worked out in 64 bits.
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.size = static_cast<int64_t>(st.st_size);
    return s;
}

std::optional<SessionStamp> session_stamp_of(const std::filesystem::path& path)
{
    auto file = stamp_of(path);
    if (!file)
        return std::nullopt;
    return SessionStamp{*file, stamp_of(record_file_of(path)), stamp_of(journal_file_of(path))};
}

namespace {

// Puts the record file's record in place of the session file's while the
// session file still holds the record the record file was written on.
void apply_record_file(const std::filesystem::path& path, SessionFileSnapshot& out)
{
    const std::filesystem::path record = record_file_of(path);
    auto text = read_text_file(record);
    if (!text || !*text)
        return;  // gone meanwhile: its stamp makes the next look read again
    // A record file that does not parse is logged and passed over; the session file's own record
    // stays in place.
    auto parsed = parse_record_file(**text);
    if (!parsed) {
        log::linef("sessions", "ignoring {}: {}", record.string(), parsed.error().to_string());
        return;
    }
    // Both callers make sure that content.session is set before this is dereferenced. A base that
    // differs means the session file's record has changed since, and that one wins.
    if (parsed->base == *out.content.session)
        out.content.session = std::move(parsed->session);
}

}  // namespace

std::optional<SessionFileTail> read_session_tail(const std::filesystem::path& path, size_t limit)
{
    if (limit == 0)
        return std::nullopt;
    // What render_session_file writes between the messages and the todos,
    // before each message after the first, and where the list begins.
    static constexpr std::string_view kEnd = "\n  ],\n  \"todos\": ";
    static constexpr std::string_view kEmpty = ",\n  \"messages\": [],\n  \"todos\": ";
    static constexpr std::string_view kStart = "\n    {\n";
    static constexpr std::string_view kListOpen = "\"messages\": [";

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return std::nullopt;
    const auto size = static_cast<size_t>(st.st_size);

    std::string chunk;
    // Tries the last 256 KiB, then 1 MiB, 4 MiB and so on up to the whole file. Each `continue`
    // below asks for a larger piece, and `out` starts afresh each time.
    for (size_t want = std::min<size_t>(size, 256 * 1024);; want = std::min(size, want * 4)) {
        chunk.resize(want);
        size_t got = 0;
        while (got < want) {
            // The piece ends at the file's end: for 1000000 bytes and want = 262144 it starts at
            // 737856. pread may give less than asked, hence the loop; 0 means the file got shorter
            // after fstat.
            ssize_t n = ::pread(fd, chunk.data() + got, want - got, static_cast<off_t>(size - want + got));
            if (n <= 0)
                return std::nullopt;
            got += static_cast<size_t>(n);
        }
        const bool whole = want == size;
        if (!chunk.ends_with("\n}"))
            return std::nullopt;
        SessionFileTail out;
        size_t end = chunk.rfind(kEnd);
        std::string_view todos_text;
        if (end == std::string::npos) {
            size_t empty = chunk.rfind(kEmpty);
            if (empty == std::string::npos) {
                // With the whole file in hand neither layout was found, so a larger piece cannot
                // help.
                if (whole)
                    return std::nullopt;
                continue;
            }
            todos_text = std::string_view(chunk).substr(empty + kEmpty.size());
        } else {
            todos_text = std::string_view(chunk).substr(end + kEnd.size());
        }
        // Takes off the "\n}" that closes the file's object, checked above, leaving the array
        // alone.
        todos_text.remove_suffix(2);
        auto todos = parse_session_json(todos_text);
        if (!todos || !todos->is_array())
            return std::nullopt;
        for (const auto& t : *todos) {
            auto todo = models::Todo::from_json(t);
            if (!todo)
                return std::nullopt;
            out.todos.push_back(std::move(*todo));
        }
        if (end == std::string::npos)
            return out;

        // Message starts, from the last one back: a line of four spaces and
        // a brace, which only a message of the list begins with (what a
        // message holds is indented further).
        std::vector<std::pair<size_t, size_t>> spans;  // begin, end of each message's text
        size_t stop = end;
        size_t from = end;
        bool first_reached = false;
        // Looks for one message more than `limit`. With limit 2 and five messages three spans are
        // found, which shows that older ones exist; the third is dropped below without being
        // parsed.
        while (spans.size() <= limit) {
            size_t at = from == 0 ? std::string::npos : chunk.rfind(kStart, from - 1);
            if (at == std::string::npos)
                break;
            // `at` is the line break before the message, so the text begins one past it.
            size_t begin = at + 1;
            spans.emplace_back(begin, stop);
            // The first follows the list's opening; every other one a ",".
            if (at >= kListOpen.size() &&
                std::string_view(chunk).substr(at - kListOpen.size(), kListOpen.size()) == kListOpen) {
                first_reached = true;
                break;
            }
            if (at == 0 || chunk[at - 1] != ',')
                return std::nullopt;
            // at - 1 is the comma after the previous message, and as an exclusive end it keeps the
            // comma out of that message's text.
            stop = at - 1;
            from = at;
        }
        // Too few messages and no list opening in sight: the piece begins somewhere inside the
        // list.
        if (spans.size() <= limit && !first_reached) {
            if (whole)
                return std::nullopt;
            continue;
        }
        out.more = spans.size() > limit;
        if (out.more)
            spans.pop_back();
        // The spans were gathered from the newest back, so walking them in reverse gives the
        // stored order.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            auto value = parse_session_json(std::string_view(chunk).substr(it->first, it->second - it->first));
            if (!value)
                return std::nullopt;
            auto m = models::Message::from_json(std::move(*value));
            if (!m)
                return std::nullopt;
            out.messages.push_back(std::move(*m));
        }
        return out;
    }
}

std::optional<std::optional<models::Session>> read_session_head(const std::filesystem::path& path)
{
    // What render_session_file writes before the record and after it: a
    // JSON string holds no raw line break, so the first line that closes an
    // object at the record's depth closes the record.
    static constexpr std::string_view kOpen = "{\n  \"session\": ";
    static constexpr std::string_view kNull = "null,\n  \"messages\": ";
    static constexpr std::string_view kClose = "\n  },\n  \"messages\": ";
    std::error_code ec;
    // A journal is applied to the content in read_session_file, and the head of the file alone
    // would not show its changes.
    if (std::filesystem::exists(journal_file_of(path), ec))
        return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    std::string head;
    size_t end = std::string::npos;
    // The sizes tried are 8192, 32768, 131072, 524288 and 2097152; the next would pass the bound
    // of 4194304. Only the bytes not read yet are fetched each time.
    for (size_t want = 8192; want <= (4u << 20); want *= 4) {
        const size_t had = head.size();
        head.resize(want);
        ssize_t n = ::pread(fd, head.data() + had, want - had, static_cast<off_t>(had));
        if (n < 0)
            return std::nullopt;
        head.resize(had + static_cast<size_t>(n));
        if (head.size() >= kOpen.size() && !head.starts_with(kOpen))
            return std::nullopt;
        // The outer optional is set and the inner one empty: the file was understood and holds no
        // record. A bare nullopt means that the head could not tell.
        if (head.size() >= kOpen.size() + kNull.size() && head.compare(kOpen.size(), kNull.size(), kNull) == 0)
            return std::optional<models::Session>{};
        end = head.find(kClose, kOpen.size());
        // A short read is taken as the end of the file, where asking for more would bring nothing
        // new.
        if (end != std::string::npos || static_cast<size_t>(n) < want - had)
            break;
    }
    if (end == std::string::npos)
        return std::nullopt;
    // The 4 takes in the "\n  }" at the start of kClose, so the record's closing brace is part of
    // the parsed text.
    auto json = parse_session_json(std::string_view(head).substr(kOpen.size(), end + 4 - kOpen.size()));
    if (!json)
        return std::nullopt;
    auto record = models::Session::from_json(*json);
    if (!record)
        return std::nullopt;
    SessionFileSnapshot out;
    out.content.session = std::move(*record);
    if (stamp_of(record_file_of(path)))
        apply_record_file(path, out);
    return std::optional<models::Session>(std::move(*out.content.session));
}

SessionFileSnapshot read_session_file(const std::filesystem::path& path)
{
    SessionFileSnapshot out;
    out.stamp = session_stamp_of(path);
    if (!out.stamp)
        return out;
    auto text = read_text_file(path);
    if (!text) {
        out.error = text.error().to_string();
        return out;
    }
    // The file went away between the stamp and the read. Dropping the stamp reports it as not
    // existing rather than as an error.
    if (!*text) {
        out.stamp.reset();
        return out;
    }
    auto content = parse_session_file(**text);
    if (!content) {
        out.error = content.error().to_string();
        return out;
    }
    out.content = std::move(*content);
    out.file_size = static_cast<int64_t>((*text)->size());
    out.file_hash = content_hash(**text);
    // The size and the hash are taken, so the text can be freed before the journal is read.
    text->reset();
    if (out.stamp->journal) {
        const std::filesystem::path journal = journal_file_of(path);
        if (auto jtext = read_text_file(journal); jtext && *jtext) {
            // The journal is matched against the size and hash of the file just read, which is why
            // both are set before this call.
            JournalApplied applied = apply_session_journal(**jtext, out.file_size, out.file_hash, out.content);
            if (applied.applies)
                out.journal_length = applied.length;
            // A journal that does not apply and has length 0 is passed over without a log line.
            if (!applied.problem.empty() && (applied.applies || applied.length > 0))
                log::linef("sessions", "{}: {}", journal.string(), applied.problem);
        }
    }
    // Copied after the journal and before the record file, so it can differ from content.session
    // once the record file has been applied. The base comparison needs the record as it stands
    // after the journal.
    out.file_session = out.content.session;
    if (out.stamp->record && out.content.session)
        apply_record_file(path, out);
    return out;
}

}  // namespace pelunox::stores
