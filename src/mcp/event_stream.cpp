/*
 * Turns the raw bytes of an event-stream body into events for a handler. Bytes given to feed pass
 * through decode, which appends repaired UTF-8 to buffer_; feed cuts that text at line feeds and
 * hands each line to take_line, which gathers fields until an empty line dispatches the event.
 * process_sse_response drives one reader per response: feed for each chunk, then finish once the
 * body has ended. The first error, be it from a limit or from the handler, stops the reading.
 */
#include "mcp/event_stream.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "http/client.hpp"

namespace pelunox::mcp {

// A line without a colon is all field name with an empty value, so a bare "data" appends an empty
// line. Just one space after the colon is dropped: "data:  x" yields " x".
void process_sse_line(std::string_view line, std::optional<std::string>& event_name,
                      std::vector<std::string>& data_lines)
{
    if (line.starts_with(':'))
        return;
    std::string_view field = line;
    std::string_view value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }
    if (field == "data")
        data_lines.emplace_back(value);
    else if (field == "event")
        event_name = std::string(value);
}

Result<void> dispatch_sse_event(std::optional<std::string>& event_name, std::vector<std::string>& data_lines,
                                const SseHandler& on_event)
{
    if (!event_name && data_lines.empty())
        return ok();
    std::string data;
    if (data_lines.size() == 1) {
        data = std::move(data_lines.front());  // the usual event: one line, taken as it is
    } else {
        for (size_t i = 0; i < data_lines.size(); ++i) {
            if (i > 0)
                data += '\n';
            data += data_lines[i];
        }
    }
    // The pending event is cleared only after the handler has accepted it, as the name is passed
    // by reference and must stay intact during the call.
    TRY(on_event(event_name, std::move(data)));
    event_name.reset();
    data_lines.clear();
    return ok();
}

SseReader::SseReader(SseHandler on_event, size_t limit) : on_event_(std::move(on_event)), limit_(limit) {}

namespace {

// Bytes a lead byte announces (0 for a continuation or invalid byte).
size_t sse_sequence_length(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// Where an unfinished sequence starts at the end of the text (size when none).
size_t sse_incomplete_tail(std::string_view text)
{
    size_t n = text.size();
    // Three steps back are enough, because the longest sequence has four bytes. For 'a', E2, 82
    // the second step finds E2, which wants 3 bytes where only 2 are there, so the result is 1 and
    // both bytes wait for the next chunk.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back
        size_t want = sse_sequence_length(c);
        return want > back ? n - back : n;
    }
    return n;
}

}  // namespace

void SseReader::decode(std::string_view bytes)
{
    // Must outlive the loop below, since `bytes` may become a view of it.
    std::string joined;
    if (!pending_bytes_.empty()) {
        joined = std::move(pending_bytes_);
        pending_bytes_.clear();
        joined.append(bytes);
        bytes = joined;
    }
    size_t complete = sse_incomplete_tail(bytes);
    pending_bytes_.assign(bytes.substr(complete));
    bytes = bytes.substr(0, complete);
    size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are copied in one go, looked at eight bytes at a time.
        size_t run = i;
        for (uint64_t word; run + 8 <= bytes.size(); run += 8) {
            std::memcpy(&word, bytes.data() + run, 8);
            // A set high bit means a non-ASCII byte somewhere in the word; the byte loop below
            // then finds its exact place.
            if (word & 0x8080808080808080u)
                break;
        }
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        buffer_.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size())
            break;
        Utf8Char ch = utf8_decode(bytes, i);
        if (ch.valid)
            buffer_.append(bytes.data() + i, ch.size);
        else
            buffer_ += "\xEF\xBF\xBD";
        i += ch.size;
    }
}

Result<void> SseReader::take_line(std::string_view line)
{
    // Checked here too, so the outcome does not depend on how the line came
    // in (whole, or in chunks that pass the limit on the way).
    if (line.size() > limit_)
        return fail(fmt::format("line longer than {} bytes", limit_));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty()) {
        // The id counts even for an event without data (a priming event).
        if (pending_id_) {
            // The id moves to the cursor before the handler runs, so it is kept even when the
            // handler fails.
            cursor_.last_event_id = std::move(pending_id_);
            pending_id_.reset();
        }
        TRY(dispatch_sse_event(event_name_, data_lines_, on_event_));
        data_bytes_ = 0;
        return ok();
    }
    // The prefix test is only a quick filter. The exact name is compared below, so "identity"
    // falls through to process_sse_line and is ignored there, as is an id holding a NUL.
    if (line.starts_with("id") || line.starts_with("retry")) {
        std::string_view field = line.substr(0, line.find(':'));
        std::string_view value = field.size() < line.size() ? line.substr(field.size() + 1) : std::string_view();
        if (value.starts_with(' '))
            value.remove_prefix(1);
        if (field == "id" && value.find('\0') == std::string_view::npos) {
            pending_id_ = std::string(value);
            return ok();
        }
        if (field == "retry") {
            // At most nine digits are taken, so stoll cannot overflow; a longer, empty or
            // non-numeric value leaves the earlier wait in place.
            bool digits = !value.empty() && value.size() < 10 &&
                          value.find_first_not_of("0123456789") == std::string_view::npos;
            if (digits)
                cursor_.retry = std::chrono::milliseconds(std::stoll(std::string(value)));
            return ok();
        }
    }
    size_t before = data_lines_.size();
    process_sse_line(line, event_name_, data_lines_);
    if (data_lines_.size() != before) {
        // One more byte per line for the line feed that joins it, so empty data lines count too:
        // lines of 5 and 3 bytes add up to 10.
        data_bytes_ += data_lines_.back().size() + 1;
        if (data_bytes_ > limit_)
            return fail(fmt::format("event larger than {} bytes", limit_));
    }
    return ok();
}

// A chunk that ends inside a line leaves scanned_ at the buffer's end, so the next call searches
// only new text: after "data: a" it is 7. Finished lines are erased together after the loop, since
// each line is a view into buffer_ while take_line runs.
Result<void> SseReader::feed(std::string_view bytes)
{
    decode(bytes);
    size_t start = 0;
    while (true) {
        const char* base = buffer_.data();
        const void* nl = std::memchr(base + scanned_, '\n', buffer_.size() - scanned_);
        if (!nl)
            break;
        size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base);
        auto taken = take_line(std::string_view(base + start, end - start));
        if (!taken) {
            buffer_.clear();
            scanned_ = 0;
            return taken;
        }
        start = end + 1;
        scanned_ = start;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > limit_)
        return fail(fmt::format("line longer than {} bytes", limit_));
    return ok();
}

Result<void> SseReader::finish()
{
    if (!pending_bytes_.empty()) {
        pending_bytes_.clear();
        buffer_ += "\xEF\xBF\xBD";
    }
    if (!buffer_.empty()) {
        std::string last = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        TRY(take_line(last));
    }
    TRY(dispatch_sse_event(event_name_, data_lines_, on_event_));
    return ok();
}

boost::asio::awaitable<Result<void>> process_sse_response(http::Response& response, SseHandler on_event,
                                                          SseCursor* cursor)
{
    SseReader reader(std::move(on_event));
    Result<void> outcome = ok();
    while (true) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
            // finish is not called here, so an event half read when the chunk failed is not
            // delivered.
            outcome = fail(fmt::format("failed reading SSE stream: {}", http::describe(chunk.error())));
            break;
        }
        if (!*chunk) {
            outcome = reader.finish();
            break;
        }
        outcome = reader.feed(**chunk);
        if (!outcome)
            break;
    }
    if (cursor)
        *cursor = reader.cursor();
    co_return outcome;
}

}  // namespace pelunox::mcp
