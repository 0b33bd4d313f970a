#include "agent/output/output_stream_parser.hpp"

#include <algorithm>
#include <array>

#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "executor/unicode.hpp"
#include "regex/regex.hpp"

namespace pelunox::agent::streaming {

namespace {

namespace uni = executor::unicode;

constexpr std::string_view kCodeMarker = "<code>";
// What a prose tail may still become: the code marker, a tool-call tag
// (matched without regard to case).
constexpr std::array<std::string_view, 2> kTagPrefixes{"<tool_call", "</tool_call"};
// Code mode keeps this much of the code, so that a final_answer( opener
// split between chunks is still found.
constexpr size_t kCodeWindow = 64;
// Longest tail kept for a file-write call whose path is still streaming.
constexpr size_t kMaxPendingPath = 8192;

const regex::Regex& answer_opener_re()
{
    static const regex::Regex re = regex::Regex::must("final_answer\\(\\s*(?:f)?(['\"])", "answer opener pattern");
    return re;
}

struct WritePattern {
    std::string_view tool;
    const regex::Regex& re;
};

const std::array<WritePattern, 4>& write_patterns()
{
    static const regex::Regex write_file =
        regex::Regex::must("write_file\\s*\\(\\s*(?:path\\s*=\\s*)?[\"']([^\"']*)([\"'])?", "write_file pattern");
    static const regex::Regex edit_file =
        regex::Regex::must("edit_file\\s*\\(\\s*(?:path\\s*=\\s*)?[\"']([^\"']*)([\"'])?", "edit_file pattern");
    static const regex::Regex append_to_file = regex::Regex::must(
        "append_to_file\\s*\\(\\s*(?:path\\s*=\\s*)?[\"']([^\"']*)([\"'])?", "append_to_file pattern");
    static const regex::Regex fs_append = regex::Regex::must(
        "fs\\s*\\(\\s*operation\\s*=\\s*[\"']append[\"']\\s*,\\s*(?:path\\s*=\\s*)?[\"']([^\"']*)([\"'])?",
        "fs append pattern");
    static const std::array<WritePattern, 4> patterns{
        WritePattern{"write_file", write_file}, WritePattern{"edit_file", edit_file},
        WritePattern{"append_to_file", append_to_file}, WritePattern{"fs", fs_append}};
    return patterns;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves a cut forward to the next character boundary.
size_t boundary_forward(std::string_view s, size_t at)
{
    while (at < s.size() && is_continuation(static_cast<unsigned char>(s[at])))
        ++at;
    return at;
}

// Moves a cut back to the previous character boundary.
size_t boundary_back(std::string_view s, size_t at)
{
    while (at > 0 && at < s.size() && is_continuation(static_cast<unsigned char>(s[at])))
        --at;
    return at;
}

// The end of the last character all of whose bytes lie before `at`: a
// character whose continuation bytes have not arrived yet is held back.
size_t whole_chars_end(std::string_view s, size_t at)
{
    size_t lead = at;
    while (lead > 0 && at - lead < 4) {
        --lead;
        if (!is_continuation(static_cast<unsigned char>(s[lead])))
            break;
    }
    if (lead == at)
        return at;
    const auto c = static_cast<unsigned char>(s[lead]);
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return at - lead < need ? lead : at;
}

std::optional<uint32_t> hex_run(std::string_view s, size_t at, size_t n)
{
    if (at + n > s.size())
        return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        int h = hex_digit_value(s[at + i]);
        if (h < 0)
            return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(h);
    }
    return v;
}

bool all_hex(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

// The value of the inside of a Python string literal as it streams: the
// escapes \\ \" \' \0 \n \r \t, \xHH and \uHHHH (a surrogate pair as one
// character) are decoded; any other backslash sequence stays as written.
std::string decode_answer_text(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\' || i + 1 >= raw.size()) {
            out.push_back(c);
            continue;
        }
        char n = raw[i + 1];
        switch (n) {
        case '\\': out.push_back('\\'); ++i; continue;
        case '"': out.push_back('"'); ++i; continue;
        case '\'': out.push_back('\''); ++i; continue;
        case '0': out.push_back('\0'); ++i; continue;
        case 'n': out.push_back('\n'); ++i; continue;
        case 'r': out.push_back('\r'); ++i; continue;
        case 't': out.push_back('\t'); ++i; continue;
        case 'x':
            if (auto v = hex_run(raw, i + 2, 2)) {
                uni::append(out, *v);
                i += 3;
                continue;
            }
            break;
        case 'u':
            if (auto v = hex_run(raw, i + 2, 4)) {
                char32_t cp = *v;
                size_t used = 5;
                if (cp >= 0xD800 && cp <= 0xDBFF && raw.substr(i + 6, 2) == "\\u") {
                    if (auto low = hex_run(raw, i + 8, 4); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        used = 11;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A surrogate without its partner stays as written.
                    out.append(raw.substr(i, 6));
                    i += 5;
                    continue;
                }
                uni::append(out, cp);
                i += used;
                continue;
            }
            break;
        default:
            break;
        }
        out.push_back(c);
    }
    return out;
}

// Where the next search for a closing tag must start: at the last "<" after
// `from` when the text after it may still become "</tool_call ... >",
// else at the end (a closing tag holds exactly one "<").
size_t next_closer_scan(std::string_view buf, size_t from)
{
    size_t lt = std::string_view::npos;
    for (size_t i = buf.size(); i > from; --i) {
        if (buf[i - 1] == '<') {
            lt = i - 1;
            break;
        }
    }
    if (lt == std::string_view::npos)
        return buf.size();
    static constexpr std::string_view kCloser = "</tool_call";
    std::string_view tail = buf.substr(lt);
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (i < kCloser.size()) {
            char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != kCloser[i])
                return buf.size();
        } else if (!(c == ' ' || (c >= '\t' && c <= '\r') || static_cast<unsigned char>(c) >= 0x80)) {
            return buf.size();
        }
    }
    return lt;
}

// Bytes at the end of the prose that are a proper prefix of the code marker
// or of a tool-call tag, so that the next chunk may complete them.
size_t tag_prefix_tail_len(std::string_view text)
{
    size_t longest = 0;
    const size_t code_limit = std::min(text.size(), kCodeMarker.size() - 1);
    for (size_t n = code_limit; n > longest; --n)
        if (text.ends_with(kCodeMarker.substr(0, n)))
            longest = n;
    for (std::string_view tag : kTagPrefixes) {
        const size_t limit = std::min(text.size(), tag.size() - 1);
        for (size_t n = limit; n > longest; --n) {
            std::string_view tail = text.substr(text.size() - n);
            bool same = true;
            for (size_t i = 0; i < n && same; ++i) {
                char c = tail[i];
                char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                same = lower == tag[i];
            }
            if (same)
                longest = n;
        }
    }
    return longest;
}

bool all_space(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

StepStreamParser::StepStreamParser() : text_id_("text") {}

StepStreamParser::StepStreamParser(std::string text_id) : text_id_(std::move(text_id)) {}

void StepStreamParser::emit(std::vector<StreamDelta>& out, std::string text)
{
    if (text.empty())
        return;
    out.push_back(StreamDelta{"text_delta", text_id_, std::move(text)});
    shown_any_ = true;
}

std::vector<StreamDelta> StepStreamParser::feed(std::string_view chunk)
{
    // What follows a final-answer marker in prose is not part of the step,
    // whichever chunk it arrives in.
    if (answered_)
        return {};
    buffer_.append(chunk);
    std::vector<StreamDelta> out;
    bool again = true;
    while (again) {
        again = false;
        if (in_answer_)
            answer_step(out, again);
        else if (in_code_)
            code_step(again);
        else if (in_tool_call_) {
            // A closing tag starts at a "<" and holds no other one, so the
            // search resumes at the last "<" already seen.
            auto m = tool_call_closer_re().find(buffer_, tool_scan_from_);
            if (m) {
                buffer_.erase(0, m->end());
                in_tool_call_ = false;
                tool_scan_from_ = 0;
                again = true;
            } else {
                tool_scan_from_ = next_closer_scan(buffer_, tool_scan_from_);
            }
        } else {
            prose_step(out, again);
        }
    }
    return out;
}

void StepStreamParser::answer_step(std::vector<StreamDelta>& out, bool& again)
{
    const char q = answer_quote_.front();
    const bool triple = answer_quote_.size() == 3;
    std::string_view buf = buffer_;

    // Find the closing quote; a backslash makes the next character plain.
    size_t i = 0;
    size_t last_escape = std::string_view::npos;
    while (i < buf.size()) {
        char c = buf[i];
        if (c == '\\') {
            last_escape = i;
            i += 2;
            continue;
        }
        if (c == q && (!triple || buf.substr(i, 3) == answer_quote_)) {
            emit(out, decode_answer_text(buf.substr(0, i)));
            buffer_.erase(0, i + answer_quote_.size());
            answer_quote_.clear();
            in_answer_ = false;
            if (prose_answer_) {
                // What follows a marker in prose is not part of the step.
                prose_answer_ = false;
                answered_ = true;
                buffer_.clear();
                return;
            }
            again = true;
            return;
        }
        ++i;
    }
    if (buf.empty())
        return;

    // Not closed yet: hold back a tail that may still become an escape or the
    // closing triple quote.
    size_t keep = buf.size();
    if (last_escape != std::string_view::npos) {
        std::string_view esc = buf.substr(last_escape);
        bool incomplete = esc.size() == 1;
        if (esc.size() >= 2 && esc[1] == 'u') {
            std::string_view digits = esc.substr(2);
            incomplete = (digits.size() < 4 && all_hex(digits)) ||
                         (digits.size() == 4 && all_hex(digits) && hex_digit_value(digits[0]) == 0xD &&
                          hex_digit_value(digits[1]) >= 8 && hex_digit_value(digits[1]) <= 0xB);
        } else if (esc.size() >= 2 && esc[1] == 'x') {
            incomplete = esc.size() < 4 && all_hex(esc.substr(2));
        }
        if (incomplete)
            keep = last_escape;
    }
    if (triple && keep == buf.size()) {
        size_t quotes = 0;
        while (quotes < buf.size() && buf[buf.size() - 1 - quotes] == q &&
               (last_escape == std::string_view::npos || buf.size() - 1 - quotes > last_escape + 1))
            ++quotes;
        keep = buf.size() - quotes;
    }
    keep = whole_chars_end(buf, keep);
    emit(out, decode_answer_text(buf.substr(0, keep)));
    buffer_.erase(0, keep);
}

void StepStreamParser::code_step(bool& again)
{
    // File writes in view, before anything is cut away.
    size_t pending_from = std::string::npos;
    for (const auto& pattern : write_patterns()) {
        size_t at = 0;
        while (at < buffer_.size()) {
            auto m = pattern.re.find(buffer_, at);
            if (!m)
                break;
            const bool closed = m->group(2).has_value();
            std::string path = closed ? std::string(m->group(1).value_or("")) : std::string();
            std::string key = std::string(pattern.tool) + "|" + path;
            if (seen_file_writes_.insert(key).second)
                new_writes_.push_back(FileWritePreview{std::string(pattern.tool), std::move(path)});
            if (!closed)
                pending_from = std::min(pending_from, m->begin());
            at = std::max(m->end(), m->begin() + 1);
        }
    }

    if (auto m = answer_opener_re().find(buffer_)) {
        const char q = buffer_[m->end() - 1];
        std::string_view rest = std::string_view(buffer_).substr(m->end());
        if (rest.empty() || (rest.size() == 1 && rest[0] == q)) {
            // Cannot tell "" from """ yet.
            buffer_.erase(0, m->begin());
            return;
        }
        const bool triple = rest.size() >= 2 && rest[0] == q && rest[1] == q;
        answer_quote_ = triple ? std::string(3, q) : std::string(1, q);
        buffer_.erase(0, m->end() + (triple ? 2 : 0));
        in_answer_ = true;
        again = true;
        return;
    }

    if (buffer_.size() > kCodeWindow) {
        size_t cut = boundary_forward(buffer_, buffer_.size() - kCodeWindow);
        if (pending_from < cut && buffer_.size() - pending_from <= kMaxPendingPath)
            cut = pending_from;
        buffer_.erase(0, cut);
    }
}

std::string StepStreamParser::unshown_prose(size_t end) const
{
    const size_t from = std::min(shown_, end);
    std::string_view unshown = std::string_view(buffer_).substr(from, end - from);
    // The start of a step's text is trimmed; the white space before what
    // follows stays, as it does when it came in a chunk of its own and was
    // shown at once.
    std::string cleaned = clean_narration(unshown);
    return shown_any_ ? cleaned : std::string(unicode_trim_start(cleaned));
}

bool StepStreamParser::only_leading_space() const
{
    return !shown_any_ && all_space(std::string_view(buffer_).substr(std::min(shown_, buffer_.size())));
}

size_t StepStreamParser::held() const
{
    // White space that starts the step is not held for a marker: it shows
    // with the text after it, or not at all.
    if (in_code_ || in_answer_ || in_tool_call_ || answered_ || only_leading_space())
        return 0;
    return buffer_.size() > shown_ ? buffer_.size() - shown_ : 0;
}

std::vector<StreamDelta> StepStreamParser::flush_held()
{
    std::vector<StreamDelta> out;
    if (held() == 0)
        return out;
    const size_t end = whole_chars_end(buffer_, buffer_.size());
    if (end <= shown_)
        return out;
    emit(out, clean_narration(std::string_view(buffer_).substr(shown_, end - shown_)));
    shown_ = end;
    return out;
}

void StepStreamParser::prose_step(std::vector<StreamDelta>& out, bool& again)
{
    auto opener = tool_call_opener_re().find(buffer_);
    const size_t word = buffer_.find(kFinalAnswerWord);
    const size_t code = buffer_.find(kCodeMarker);
    // A marker counts only in prose: not after a tool-call opener or after
    // "<code>" (the code action's own final_answer( streams from code mode).
    const bool word_in_prose = word != std::string::npos && !(opener && opener->begin() < word) &&
                               (code == std::string::npos || code > word);
    if (word_in_prose) {
        MarkerSplit split = split_final_answer_marker(buffer_);
        if (split.answer) {
            // The prose is given up to the marker's word, with the white
            // space before it.
            emit(out, unshown_prose(buffer_.find(kFinalAnswerWord, split.prose.size())));
            emit(out, std::move(*split.answer));
            buffer_.clear();
            shown_ = 0;
            answered_ = true;
            return;
        }
        // A call-form marker whose string has begun: its answer streams as
        // it comes, as a code action's does, and ends the step's text.
        if (auto m = answer_opener_re().find(buffer_, word); m && m->begin() == word) {
            const char q = buffer_[m->end() - 1];
            std::string_view rest = std::string_view(buffer_).substr(m->end());
            // Until the next character, two quotes cannot be told from three.
            if (!rest.empty() && !(rest.size() == 1 && rest[0] == q)) {
                const bool triple = rest.size() >= 2 && rest[0] == q && rest[1] == q;
                emit(out, unshown_prose(word));
                answer_quote_ = triple ? std::string(3, q) : std::string(1, q);
                buffer_.erase(0, m->end() + (triple ? 2 : 0));
                shown_ = 0;
                in_answer_ = true;
                prose_answer_ = true;
                again = true;
                return;
            }
        }
    }

    if (opener && (code == std::string::npos || code > opener->begin())) {
        emit(out, unshown_prose(opener->begin()));
        buffer_.erase(0, opener->end());
        shown_ = 0;
        in_tool_call_ = true;
        tool_scan_from_ = 0;
        again = true;
        return;
    }
    if (code == std::string::npos) {
        // Only what may still become a marker or a tag waits; the white
        // space before it is shown, as it is before a marker that comes.
        // White space alone at the step's start waits for what follows it:
        // the start of a step's text is trimmed before a marker.
        const size_t hold = std::max({incomplete_marker_tail_len(buffer_), unfinished_call_marker_tail_len(buffer_),
                                      incomplete_tool_tag_tail_len(buffer_), tag_prefix_tail_len(buffer_)});
        const size_t point = whole_chars_end(buffer_, boundary_back(buffer_, buffer_.size() - hold));
        if (point <= shown_ || (!shown_any_ && all_space(std::string_view(buffer_).substr(shown_, point - shown_))))
            return;
        emit(out, clean_narration(std::string_view(buffer_).substr(shown_, point - shown_)));
        buffer_.erase(0, point);
        shown_ = 0;
        return;
    }
    emit(out, unshown_prose(code));
    buffer_.erase(0, code + kCodeMarker.size());
    shown_ = 0;
    in_code_ = true;
    again = true;
}

std::vector<StreamDelta> StepStreamParser::finish()
{
    std::string rest = std::exchange(buffer_, {});
    std::vector<StreamDelta> out;
    const bool answer = in_answer_;
    in_answer_ = false;
    answer_quote_.clear();
    if (rest.empty())
        return out;
    if (answer) {
        emit(out, decode_answer_text(rest));
    } else if (!in_code_ && !in_tool_call_) {
        const size_t hold = std::max(unfinished_marker_tail_len(rest), incomplete_tool_tag_tail_len(rest));
        rest.resize(rest.size() - hold);
        if (rest.size() > shown_)
            emit(out, clean_narration(std::string_view(rest).substr(shown_)));
    }
    shown_ = 0;
    return out;
}

std::vector<FileWritePreview> StepStreamParser::take_new_file_writes()
{
    return std::exchange(new_writes_, {});
}

void StepStreamParser::reset_step()
{
    buffer_.clear();
    seen_file_writes_.clear();
    new_writes_.clear();
    answer_quote_.clear();
    in_code_ = in_answer_ = in_tool_call_ = answered_ = prose_answer_ = false;
    tool_scan_from_ = 0;
    shown_ = 0;
    shown_any_ = false;
}

}  // namespace pelunox::agent::streaming
