/*
 * Turns the bytes of an HTTP/1 answer into a status, an index of header fields and a body, over as
 * many calls as the bytes take to come. take() drives it: it waits until the input holds a whole
 * head, read_head() checks and indexes that, frame_body() settles how the body ends, and the body
 * is then copied out, with take_chunks() unwrapping chunks. Bytes not yet taken stay in the
 * caller's string, so new ones must be appended to that same string. A refusal ends the answer:
 * only reset() makes the reader ready again.
 */
#include "http/response_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text/ascii.hpp"

namespace pelunox::http {

namespace {

// The longest line of a chunk's size and extensions.
constexpr size_t kChunkLineLimit = 4096;

constexpr const char* kBadLength = "the answer's length is malformed";
constexpr const char* kBadChunk = "a chunk of the answer is malformed";

std::string malformed(std::string_view why) { return "the answer is malformed: " + std::string(why); }

// What each byte may be: a byte of a token (a field's name, a coding), as
// HTTP defines it, and a byte a field's value or a reason phrase may hold
// (visible ASCII, space, tab and any byte above ASCII).
constexpr unsigned char kToken = 1, kText = 2;
// Built at compile time, so that checking a byte costs one look-up. The kinds are bits and may
// combine: 'a' gets 3 (token and text), a space 2, a carriage return 0, which is how a stray CR
// inside a line gets refused.
constexpr auto kByteKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool token = alnum;
        for (char t : std::string_view("!#$%&'*+-.^_`|~"))
            token = token || c == static_cast<unsigned char>(t);
        kinds[size_t(c)] =
            static_cast<unsigned char>((token ? kToken : 0) | (c == '\t' || (c >= ' ' && c != 0x7f) ? kText : 0));
    }
    return kinds;
}();

// The cast matters: where char is signed, a byte above 0x7f would index the table with a negative
// number.
bool token_byte(char c) { return kByteKinds[static_cast<unsigned char>(c)] & kToken; }
bool text_byte(char c) { return kByteKinds[static_cast<unsigned char>(c)] & kText; }

// True for an empty string as well, so field_line() has to rule out an empty name itself.
bool all_tokens(std::string_view s)
{
    for (char c : s)
        if (!token_byte(c))
            return false;
    return true;
}

bool all_text(std::string_view s)
{
    for (char c : s)
        if (!text_byte(c))
            return false;
    return true;
}

// Calls `each` with every element of a comma-separated list, trimmed;
// empty elements are passed over.
template <typename Each>
void for_each_element(std::string_view list, Each each)
{
    // The elements are views into `list`, so they stay usable after the call for as long as the
    // list's bytes do. "a, ,b" yields "a" and "b".
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view element = trim_ows(list.substr(0, comma));
        if (!element.empty())
            each(element);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

// A decimal length of digits only, without overflow.
std::optional<uint64_t> decimal_length(std::string_view text)
{
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the loop needs no
    // overflow check. Leading zeros count towards the nineteen.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

// Whether `line` (without its CRLF) is "name: value" with a token for a
// name.
bool field_line(std::string_view line)
{
    // Used on trailers, which are checked but not stored; read_head() makes the same checks while
    // it indexes the head's fields.
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    return all_tokens(line.substr(0, colon)) && all_text(line.substr(colon + 1));
}

}  // namespace

ResponseReader::ResponseReader(bool no_body) : no_body_(no_body) {}

void ResponseReader::reset(bool no_body)
{
    no_body_ = no_body;
    // Cleared here and not in fresh(), which also runs between an interim answer and the real one:
    // the interim head counts as something that came.
    got_some_ = false;
    fresh();
}

void ResponseReader::fresh()
{
    stage_ = Stage::head;
    framing_ = Framing::none;
    chunk_ = Chunk::size;
    status_ = 0;
    keep_alive_ = false;
    left_ = 0;
    scanned_ = 0;
    trailers_ = 0;
    text_.clear();
    fields_.clear();
}

std::optional<std::string> ResponseReader::take(std::string& in, std::string& body)
{
    size_t at = 0;
    std::optional<std::string> refused;
    bool wanting = false;
    // Stops as soon as the answer is done, so bytes that follow it stay in `in`.
    while (!refused && !wanting && stage_ != Stage::done && at < in.size()) {
        if (stage_ == Stage::head) {
            // The head is read once it is whole: up to the empty line, every
            // line ending in CRLF.
            size_t end = std::string::npos;
            // Resumes behind the last complete line seen by an earlier call. `at` may be past 0
            // here, when an interim head came in the same input.
            size_t from = at + scanned_;
            while (end == std::string::npos && from < in.size()) {
                const void* found = std::memchr(in.data() + from, '\n', in.size() - from);
                if (!found)
                    break;
                const size_t lf = size_t(static_cast<const char*>(found) - in.data());
                if (lf == at || in[lf - 1] != '\r') {
                    refused = malformed("bad line ending");
                    break;
                }
                if (lf == at + 1) {
                    refused = malformed("bad version");  // no status line
                    break;
                }
                // An empty line is a CRLF right after another line's LF. In "HTTP/1.1 200
                // OK\r\n\r\n" the second LF is at 18 and the byte at 16 is the first LF, so the
                // head ends at 19.
                if (lf >= at + 3 && in[lf - 2] == '\n')
                    end = lf + 1;
                from = lf + 1;
            }
            if (refused)
                break;
            if (end == std::string::npos) {
                // Bounds what a peer can make the caller store by sending a head that does not
                // end.
                if (in.size() - at > kHeadLimit)
                    refused = "the answer's head is too long";
                scanned_ = from - at;  // the lines so far are not looked at again
                break;
            }
            // Needed besides the check above, since one input may bring an overlong head together
            // with its end. It also keeps the offsets in Field well within 32 bits.
            if (end - at > kHeadLimit) {
                refused = "the answer's head is too long";
                break;
            }
            if ((refused = read_head(std::string_view(in).substr(at, end - at))))
                break;
            at = end;
            // Set only once a whole head has been taken; a partial head still waits in `in` and
            // does not count.
            got_some_ = true;
            if ((refused = frame_body()))
                break;
            if (status_ / 100 == 1)
                fresh();  // an interim answer; the real one follows
            continue;
        }
        const size_t avail = in.size() - at;
        switch (framing_) {
        case Framing::length: {
            const size_t n = size_t(std::min<uint64_t>(left_, avail));
            body.append(in, at, n);
            at += n;
            left_ -= n;
            if (left_ == 0)
                stage_ = Stage::done;
            break;
        }
        case Framing::to_end:
            body.append(in, at, avail);
            at = in.size();
            break;
        case Framing::chunked:
            // Takes all it can: short of the end, more bytes are needed.
            refused = take_chunks(in, at, body);
            // A partial size line or a lone CR may be left in `in` with `at` unmoved; without this
            // flag the loop would come back to the same bytes for ever.
            if (stage_ != Stage::done)
                wanting = true;
            break;
        case Framing::none: stage_ = Stage::done; break;
        }
    }
    // Erased once at the end, not at each step, so the remaining bytes are moved a single time and
    // the offsets above stay valid.
    in.erase(0, at);
    return refused;
}

std::optional<std::string> ResponseReader::read_head(std::string_view head)
{
    // The fields hold offsets into this copy, so they outlive the caller's input. text_ must not
    // change size below, as `base` and `rest` point into it.
    text_.assign(head.data(), head.size());
    fields_.clear();
    const char* const base = text_.data();
    std::string_view rest(text_);
    auto next_line = [&rest]() {
        const size_t lf = rest.find('\n');  // there is one: every line ends in CRLF
        std::string_view line = rest.substr(0, lf - 1);
        rest.remove_prefix(lf + 1);
        return line;
    };

    // HTTP/1.x NNN reason
    std::string_view line = next_line();
    // Twelve bytes is the shortest status line, "HTTP/1.1 200"; the check makes the fixed indexes
    // up to 11 valid. The space and the reason after it may be absent.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return malformed("bad version");
    const int minor = line[7] - '0';
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return malformed("bad status");
        status = status * 10 + (line[i] - '0');
    }
    if (status < 100)
        return malformed("bad status");
    if (line.size() > 12 && line[12] != ' ')
        return malformed("bad status");
    if (line.size() > 13 && !all_text(line.substr(13)))
        return malformed("bad reason");
    status_ = status;

    for (;;) {
        line = next_line();
        if (line.empty())
            break;
        const uint32_t line_at = uint32_t(line.data() - base);
        if (is_ows(line.front())) {
            // A fold: the value goes on, the line break read as spaces.
            if (fields_.empty())
                return malformed("bad field");
            if (!all_text(line))
                return malformed("bad value");
            Field& last = fields_.back();
            // Blanks from the value's end up to the fold, trimmed spaces and CRLF alike. For "a:
            // b\r\n c" at offset 0, the value "b" ends at 4 and the fold starts at 6, so bytes 4
            // and 5 become spaces and the value reads "b   c".
            std::memset(text_.data() + last.value_at + last.value_size, ' ',
                        line_at - (last.value_at + last.value_size));
            std::string_view value =
                trim_ows(std::string_view(base + last.value_at, line_at + line.size() - last.value_at));
            if (!value.empty())
                last.value_at = uint32_t(value.data() - base);
            last.value_size = uint32_t(value.size());
            continue;
        }
        size_t colon = 0;  // the name runs up to it
        // The name must run right up to the colon, so "Name : x" is refused.
        while (colon < line.size() && token_byte(line[colon]))
            ++colon;
        if (colon == 0 || colon == line.size() || line[colon] != ':')
            return malformed("bad field");
        std::string_view value = line.substr(colon + 1);
        if (!all_text(value))
            return malformed("bad value");
        value = trim_ows(value);
        // An empty value is placed at the end of its line, so that a fold after it blanks just the
        // line break and the value is then found on the next line.
        const uint32_t value_at = value.empty() ? line_at + uint32_t(line.size()) : uint32_t(value.data() - base);
        fields_.push_back(Field{line_at, uint32_t(colon), value_at, uint32_t(value.size())});
    }

    bool close = false, keep = false;
    for (const Field& f : fields_)
        if (iequals(std::string_view(base + f.name_at, f.name_size), "connection"))
            for_each_element(std::string_view(base + f.value_at, f.value_size), [&](std::string_view token) {
                close = close || iequals(token, "close");
                keep = keep || iequals(token, "keep-alive");
            });
    // From HTTP/1.1 on the connection stays open unless "close" is given; HTTP/1.0 needs
    // "keep-alive". "close" wins when both are present.
    keep_alive_ = minor >= 1 ? !close : keep && !close;
    return std::nullopt;
}

std::optional<std::string> ResponseReader::frame_body()
{
    const char* const base = text_.data();
    std::optional<uint64_t> length;
    std::optional<std::string_view> codings;  // the last Transfer-Encoding
    bool bad_length = false;
    for (const Field& f : fields_) {
        const std::string_view name(base + f.name_at, f.name_size);
        const std::string_view value(base + f.value_at, f.value_size);
        if (iequals(name, "content-length")) {
            bool any = false;
            // Repeated equal lengths are accepted, in one field or several: "5, 5" gives 5, "5, 6"
            // is refused. A field with no element at all is refused too.
            for_each_element(value, [&](std::string_view element) {
                any = true;
                auto n = decimal_length(element);
                if (!n || (length && *length != *n))
                    bad_length = true;
                else
                    length = n;
            });
            bad_length = bad_length || !any;
        } else if (iequals(name, "transfer-encoding")) {
            codings = value;
        }
    }
    // Checked before the answers without a body are let through, so a contradictory length is
    // refused even on an answer to HEAD or a 304.
    if (bad_length || (length && codings))
        return std::string(kBadLength);
    if (no_body_ || status_ / 100 == 1 || status_ == 204 || status_ == 304) {
        stage_ = Stage::done;
        return std::nullopt;
    }
    if (codings) {
        std::string_view last;
        for_each_element(*codings, [&](std::string_view element) { last = element; });
        // A coding's parameters follow it after ";".
        last = trim_ows(last.substr(0, last.find(';')));
        // "gzip, chunked" is read as chunks, and the bytes handed on are still gzip: no other
        // coding is undone here.
        framing_ = iequals(last, "chunked") ? Framing::chunked : Framing::to_end;
        chunk_ = Chunk::size;
        stage_ = Stage::body;
        return std::nullopt;
    }
    if (length) {
        framing_ = Framing::length;
        left_ = *length;
        // A zero length must finish at once, as no further byte may come to make take() look at
        // the body.
        stage_ = *length == 0 ? Stage::done : Stage::body;
        return std::nullopt;
    }
    framing_ = Framing::to_end;
    stage_ = Stage::body;
    return std::nullopt;
}

std::optional<std::string> ResponseReader::take_chunks(std::string_view in, size_t& at, std::string& body)
{
    while (at < in.size() && stage_ != Stage::done) {
        switch (chunk_) {
        case Chunk::size: {
            const size_t lf = in.find('\n', at);
            // The partial line is left in place and searched again when more bytes have come.
            if (lf == std::string_view::npos)
                return in.size() - at > kChunkLineLimit ? std::optional<std::string>(kBadChunk) : std::nullopt;
            if (lf == at || in[lf - 1] != '\r' || lf - at > kChunkLineLimit)
                return std::string(kBadChunk);
            const std::string_view line = in.substr(at, lf - 1 - at);
            uint64_t size = 0;
            size_t i = 0;
            for (; i < line.size() && hex_digit_value(line[i]) >= 0; ++i) {
                // A set bit among the top four would be shifted out by the next digit. "1a" gives
                // 1 * 16 + 10 = 26.
                if (size >> 60)
                    return std::string(kBadChunk);  // one more digit overflows
                size = size * 16 + uint64_t(hex_digit_value(line[i]));
            }
            if (i == 0)
                return std::string(kBadChunk);
            // Extensions: ";name[=value]", each after optional blanks.
            std::string_view ext = line.substr(i);
            while (!ext.empty() && is_ows(ext.front()))
                ext.remove_prefix(1);
            if (!ext.empty() && (ext.front() != ';' || !all_text(ext)))
                return std::string(kBadChunk);
            at = lf + 1;
            // A chunk of size 0 is the last; its trailers, or just the empty line, still have to
            // be read before the answer is done.
            if (size == 0) {
                chunk_ = Chunk::trailers;
                trailers_ = 0;
            } else {
                chunk_ = Chunk::data;
                left_ = size;
            }
            break;
        }
        case Chunk::data: {
            const size_t n = size_t(std::min<uint64_t>(left_, in.size() - at));
            body.append(in.data() + at, n);
            at += n;
            left_ -= n;
            if (left_ == 0)
                chunk_ = Chunk::data_end;
            break;
        }
        case Chunk::data_end:
            // Checks the CR even when it is the last byte there is, so a wrong byte is refused
            // without waiting for another.
            if (in[at] != '\r' || (at + 1 < in.size() && in[at + 1] != '\n'))
                return std::string(kBadChunk);
            if (at + 1 == in.size())
                return std::nullopt;  // the LF is still to come
            at += 2;
            chunk_ = Chunk::size;
            break;
        case Chunk::trailers: {
            const size_t lf = in.find('\n', at);
            if (lf == std::string_view::npos) {
                // Counts the lines already taken as well as the partial one, so the limit holds
                // for the whole section however it is split.
                if (trailers_ + (in.size() - at) > kHeadLimit)
                    return std::string("the answer's trailers are too long");
                return std::nullopt;
            }
            if (lf == at || in[lf - 1] != '\r')
                return malformed("bad line ending");
            const std::string_view line = in.substr(at, lf - 1 - at);
            trailers_ += lf + 1 - at;
            if (trailers_ > kHeadLimit)
                return std::string("the answer's trailers are too long");
            // A line that starts with a blank passes as the continuation of the one before it.
            if (!line.empty() && !field_line(line) && !is_ows(line.front()))
                return malformed("bad field");
            at = lf + 1;
            if (line.empty())
                stage_ = Stage::done;
            break;
        }
        }
    }
    return std::nullopt;
}

std::optional<std::string> ResponseReader::end_of_stream()
{
    if (stage_ == Stage::done)
        return std::nullopt;
    // Without a length or chunks the end of the stream is the only mark of the body's end, so a
    // cut connection cannot be told from a complete answer here.
    if (stage_ == Stage::body && framing_ == Framing::to_end) {
        stage_ = Stage::done;
        return std::nullopt;
    }
    return head_done() ? "the connection ended before the end of the answer"
                       : "the connection ended before the answer's head";
}

Headers ResponseReader::headers() const
{
    Headers out;
    out.reserve(fields_.size());
    for (const Field& f : fields_)
        out.add(text_.substr(f.name_at, f.name_size), text_.substr(f.value_at, f.value_size));
    return out;
}

std::optional<std::string_view> ResponseReader::header(std::string_view name) const
{
    // The view points into text_, so it holds only until reset() or the next head; headers()
    // returns copies instead.
    for (const Field& f : fields_)
        if (iequals(std::string_view(text_.data() + f.name_at, f.name_size), name))
            return std::string_view(text_.data() + f.value_at, f.value_size);
    return std::nullopt;
}

}  // namespace pelunox::http
