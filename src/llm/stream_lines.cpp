#include "llm/stream_lines.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::llm::stream {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 character at the start of `s` (1-4); 0 when the
// text ends inside a character that is valid so far; a negative number
// -n when the first n bytes are an invalid sequence (maximal subpart).
int char_length(std::string_view s)
{
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<size_t>(k) >= s.size())
            return 0;
        unsigned char x = b(k);
        unsigned char l = k == 1 ? lo : 0x80;
        unsigned char h = k == 1 ? hi : 0xBF;
        if (x < l || x > h)
            return -k;
    }
    return len;
}

}  // namespace

void LineDecoder::decode(std::string_view bytes)
{
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_);
        pending_.clear();
        joined.append(bytes);
        bytes = joined;
    }
    size_t run = 0;  // start of the valid run not yet copied
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        int len = char_length(bytes.substr(i));
        if (len > 0) {
            i += static_cast<size_t>(len);
            continue;
        }
        text_.append(bytes.substr(run, i - run));
        if (len == 0) {  // incomplete character at the end
            pending_.assign(bytes.substr(i));
            return;
        }
        text_.append(kReplacement);
        i += static_cast<size_t>(-len);
        run = i;
    }
    text_.append(bytes.substr(run, n - run));
}

std::string LineDecoder::finish()
{
    if (!pending_.empty()) {
        pending_.clear();
        text_.append(kReplacement);
    }
    std::string rest(unicode_trim(text_));
    text_.clear();
    scan_ = 0;
    return rest;
}

}  // namespace pelunox::llm::stream
