/*
 * Turns the unfinished argument text of a tool call into preview events that carry only newly
 * decoded characters. KeyValue and FirstValue are state machines that find the opening quote of a
 * string value and then pass the text to a PartialString, which decodes what has arrived.
 * LivePreview hands them the whole text so far on each call, compares the decoded length with the
 * count already sent and emits the difference. The readers resume from stored positions, so one
 * object must be fed one growing text.
 */
#include "llm/live_preview.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::stream {

namespace {

// Four hexadecimal digits at `at` ("+" accepted in place of the first).
// -1: not hexadecimal.
int64_t hex4(std::string_view s, size_t at)
{
    // The four characters are read without a bounds check, so callers test the length first. A
    // leading "+" counts as 0: "+041" gives 0x41.
    int64_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        char c = s[at + k];
        if (k == 0 && c == '+')
            continue;
        int d = hex_digit_value(c);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

size_t utf8_char_len(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c >> 5) == 0x6)
        return 2;
    if ((c >> 4) == 0xE)
        return 3;
    if ((c >> 3) == 0x1E)
        return 4;
    // Continuation and invalid bytes count as one, so a caller that advances by the result still
    // moves forward.
    return 1;
}

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves `pos` over JSON white space; false when the text ends first.
bool skip_json_ws(std::string_view t, size_t& pos)
{
    while (pos < t.size() && is_json_ws(t[pos]))
        ++pos;
    return pos < t.size();
}

// Moves `pos` just past the next `c`; false (and `pos` at the end) when the
// text has none yet.
bool skip_past(std::string_view t, size_t& pos, char c)
{
    size_t found = t.find(c, pos);
    if (found == std::string_view::npos) {
        pos = t.size();
        return false;
    }
    pos = found + 1;
    return true;
}

// After a member's colon: moves `pos` over white space to the opening quote
// of the value. A value that is not a string sets `state` to None for good;
// false until the quote is there.
template <typename State>
bool at_opening_quote(std::string_view t, size_t& pos, State& state)
{
    // pos moves over white space only, so a later call with more text carries on from the same
    // place.
    if (!skip_json_ws(t, pos))
        return false;
    if (t[pos] != '"') {
        state = State::None;
        return false;
    }
    return true;
}

}  // namespace

// ---- PartialString ---------------------------------------------------------

void PartialString::advance(std::string_view t)
{
    // pos_ passes only input that has been fully decoded. A return for lack of text therefore lets
    // the next call try the same spot again.
    while (!closed_ && !stopped_ && pos_ < t.size()) {
        char c = t[pos_];
        if (c == '"') {
            closed_ = true;
            ++pos_;
            return;
        }
        if (c != '\\') {
            size_t end = t.find_first_of("\"\\", pos_);
            if (end == std::string_view::npos) {
                end = t.size();
                // A character cut by the end of the text waits for its rest.
                size_t lead = end;
                // Steps back over at most three continuation bytes to the last lead byte. If that
                // character needs more bytes than have arrived, the run ends before it: in "a" E2
                // 82 the lead wants 3 bytes and 2 are there, so only "a" is taken.
                while (lead > pos_ && end - lead < 3 &&
                       (static_cast<unsigned char>(t[lead - 1]) & 0xC0) == 0x80)
                    --lead;
                if (lead > pos_ && static_cast<unsigned char>(t[lead - 1]) >= 0xC0 &&
                    utf8_char_len(static_cast<unsigned char>(t[lead - 1])) > end - lead + 1)
                    end = lead - 1;
                if (end == pos_)
                    return;
            }
            std::string_view run = t.substr(pos_, end - pos_);
            value_.append(run);
            chars_ += utf8_char_count(run);
            pos_ = end;
            continue;
        }
        if (pos_ + 1 >= t.size())
            return;  // the escape is not complete yet
        char e = t[pos_ + 1];
        switch (e) {
        case '"': value_.push_back('"'); pos_ += 2; ++chars_; continue;
        case '\\': value_.push_back('\\'); pos_ += 2; ++chars_; continue;
        case 'n': value_.push_back('\n'); pos_ += 2; ++chars_; continue;
        case 'r': value_.push_back('\r'); pos_ += 2; ++chars_; continue;
        case 't': value_.push_back('\t'); pos_ += 2; ++chars_; continue;
        case 'u': {
            if (pos_ + 6 > t.size())
                return;
            int64_t cp = hex4(t, pos_ + 2);
            if (cp < 0) {
                // Stopping is final: later calls do nothing, and value_ keeps what was decoded
                // before the bad escape.
                stopped_ = true;
                return;
            }
            size_t used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // Both halves take 12 characters of input. Waiting for all of them keeps half a
                // pair out of value_.
                if (pos_ + 12 > t.size())
                    return;
                int64_t low = t[pos_ + 6] == '\\' && t[pos_ + 7] == 'u' ? hex4(t, pos_ + 8) : -1;
                if (low < 0xDC00 || low > 0xDFFF) {
                    stopped_ = true;
                    return;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                used = 12;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                stopped_ = true;
                return;
            }
            utf8_append(value_, static_cast<char32_t>(cp));
            // A surrogate pair counts as one character, like a single escape.
            ++chars_;
            pos_ += used;
            continue;
        }
        default: {
            // Unknown escapes keep their backslash.
            size_t len = utf8_char_len(static_cast<unsigned char>(e));
            // The character after the backslash may take several bytes and is copied only when
            // whole. "\b" and "\f" also come this way and show as two characters.
            if (pos_ + 1 + len > t.size())
                return;
            value_.push_back('\\');
            value_.append(t.substr(pos_ + 1, len));
            chars_ += 2;
            pos_ += 1 + len;
            continue;
        }
        }
    }
}

// ---- KeyValue --------------------------------------------------------------

KeyValue::KeyValue(std::string key) : needle_("\"" + key + "\"") {}

void KeyValue::advance(std::string_view t)
{
    // One call passes through as many states as the text allows and returns when the current one
    // needs more input.
    while (true) {
        switch (state_) {
        case State::Search: {
            size_t found = t.find(needle_, pos_);
            // With the 6-byte needle "path" in its quotes, a 20-byte text without a match moves
            // pos_ to 15, since the last 5 bytes may begin one. Taking the maximum keeps pos_ from
            // going back over a match already rejected.
            if (found == std::string_view::npos) {
                // Keep the bytes that could start an occurrence still arriving.
                if (t.size() >= needle_.size())
                    pos_ = std::max(pos_, t.size() - needle_.size() + 1);
                return;
            }
            pos_ = found + needle_.size();
            state_ = State::Colon;
            break;
        }
        case State::Colon:
            if (!skip_json_ws(t, pos_))
                return;
            if (t[pos_] == ':') {
                ++pos_;
                state_ = State::Quote;
            } else {
                // Without a colon this was a string value equal to the key, not a member name. In
                // {"a":"path","path":"x"} the first match is dropped here and the second one is
                // used.
                state_ = State::Search;
            }
            break;
        case State::Quote:
            // When the value is not a string, this sets state_ to None, and the key is not
            // searched for again.
            if (!at_opening_quote(t, pos_, state_))
                return;
            // From here PartialString keeps its own position, and pos_ is no longer used.
            value_.start(pos_ + 1);
            state_ = State::Value;
            break;
        case State::Value:
            value_.advance(t);
            return;
        case State::None:
            return;
        }
    }
}

// ---- FirstValue ------------------------------------------------------------

void FirstValue::advance(std::string_view t)
{
    // The first brace and the first colon after it are taken without looking at the member's name,
    // so {"x": "hi gives "hi".
    while (true) {
        switch (state_) {
        case State::Brace:
            if (!skip_past(t, pos_, '{'))
                return;
            state_ = State::Colon;
            break;
        case State::Colon:
            if (!skip_past(t, pos_, ':'))
                return;
            state_ = State::Quote;
            break;
        case State::Quote:
            if (!at_opening_quote(t, pos_, state_))
                return;
            // The state stays at Quote, so present() is false while the quote is the last
            // character, unlike in KeyValue.
            if (pos_ + 1 >= t.size())
                return;  // a value needs one character after its quote
            value_.start(pos_ + 1);
            state_ = State::Value;
            break;
        case State::Value:
            value_.advance(t);
            return;
        case State::None:
            return;
        }
    }
}

// An empty answer and a missing one both give nothing here, while partial_kv_string returns an
// empty string once the quote has arrived.
std::optional<std::string> partial_answer_value(std::string_view t)
{
    FirstValue v;
    v.advance(t);
    if (!v.present() || v.value().chars() == 0)
        return std::nullopt;
    return v.value().value();
}

std::optional<std::string> partial_kv_string(std::string_view t, std::string_view key)
{
    KeyValue v{std::string(key)};
    v.advance(t);
    if (!v.present())
        return std::nullopt;
    return v.value().value();
}

// ---- LivePreview -----------------------------------------------------------

bool LivePreview::is_write_tool(std::string_view tool)
{
    return tool == "write_file" || tool == "append_to_file" || tool == "edit_file";
}

// The id depends on the tool and path alone, so deltas with the same two share it. Underscores are
// replaced in the tool name but kept in the path.
std::string LivePreview::preview_id(std::string_view tool, std::string_view path)
{
    std::string id = "running-";
    for (char c : tool)
        id.push_back(c == '_' ? '-' : c);
    id.push_back('-');
    id.append(path.empty() ? std::string_view("pending") : path);
    return id;
}

// Returns what follows the first "from" characters and remembers the new end. The stored byte
// offset counts only if the last cut was of the same source and ended at "from". After "hé", chars
// is 2 and bytes is 3, so for "héy" the cut starts at byte 3 and gives "y".
std::string LivePreview::Emitted::cut(const PartialString& t, size_t from, int from_source)
{
    const std::string& v = t.value();
    // Decoded values only grow by appending, so the bytes already shown of
    // the same value are a prefix: no need to count characters again.
    size_t byte = from_source == source && from == chars ? bytes : utf8_prefix_bytes(v, from);
    source = from_source;
    chars = t.chars();
    bytes = v.size();
    return v.substr(byte);
}

void LivePreview::final_answer(std::string_view arguments, std::vector<StreamEvent>& out)
{
    answer_.advance(arguments);
    if (!answer_.present())
        return;
    const PartialString& v = answer_.value();
    // Text that ends inside an escape may add no character, and then no event is sent.
    if (v.chars() <= answer_sent_)
        return;
    out.emplace_back(AnswerDelta{answer_emitted_.cut(v, answer_sent_, 0)});
    answer_sent_ = v.chars();
}

void LivePreview::write_delta(std::string_view tool, std::string_view arguments,
                              std::vector<StreamEvent>& out)
{
    if (!is_write_tool(tool))
        return;
    // The readers advance whichever value is shown later, so the members may arrive in either
    // order.
    path_.advance(arguments);
    content_.advance(arguments);
    const bool edit = tool == "edit_file";
    if (edit)
        new_string_.advance(arguments);
    // Gives the reference below something to bind to when there is no path yet, without copying
    // the path on each call.
    static const std::string kNoPath;
    const std::string& path = path_.present() ? path_.value().value() : kNoPath;

    const PartialString* source = nullptr;
    int source_id = -1;
    // For edit_file, new_string takes precedence over content once its quote has arrived. The id
    // tells cut which value its stored offset belongs to.
    if (edit && new_string_.present()) {
        source = &new_string_.value();
        source_id = 1;
    } else if (content_.present()) {
        source = &content_.value();
        source_id = 0;
    }

    if (!source) {
        // Before any text value opens, the call is announced once, with empty text, as soon as the
        // path has a character. The path may still be growing then.
        if (path.empty() || write_started_)
            return;
        write_started_ = true;
        write_sent_ = 0;
        out.emplace_back(FileWriteDelta{preview_id(tool, path), std::string(tool), path, ""});
        return;
    }
    write_started_ = true;
    // An opening quote makes a source present before it has characters, so there may be nothing to
    // send yet.
    if (source->chars() <= write_sent_)
        return;
    // cut needs the old count as its start, so write_sent_ is raised only afterwards.
    std::string delta = write_emitted_.cut(*source, write_sent_, source_id);
    write_sent_ = source->chars();
    // The id is rebuilt only when the path has changed, as it does while still arriving. The empty
    // test covers the first delta without a path, where path equals the initial id_path_.
    if (id_path_ != path || id_.empty()) {
        id_ = preview_id(tool, path);
        id_path_ = path;
    }
    out.emplace_back(FileWriteDelta{id_, std::string(tool), path, std::move(delta)});
}

}  // namespace pelunox::llm::stream
