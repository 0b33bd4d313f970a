#include "durizodod/finglish.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"


namespace pelunox::durizodod::finglish {

namespace {

bool is_word_char(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'\'';
}

// Two-letter groups, tried before single letters.
std::string_view pair_letter(char a, char b)
{
    switch (a) {
    case 'k': return b == 'h' ? "خ" : "";
    case 's': return b == 'h' ? "ش" : "";
    case 'c': return b == 'h' ? "چ" : "";
    case 'z': return b == 'h' ? "ژ" : "";
    case 'g': return b == 'h' ? "ق" : "";
    case 'o': return (b == 'o' || b == 'u') ? "و" : "";
    case 'a': return b == 'a' ? "ا" : "";
    case 'e': return b == 'e' ? "ی" : "";
    default: return "";
    }
}

std::string_view single_letter(const std::string& word, size_t i)
{
    switch (word[i]) {
    case 'a': return (i == 0 && word.size() >= 2) ? "آ" : "ا";
    case 'b': return "ب";
    case 'c':
    case 'k': return "ک";
    case 'd': return "د";
    case 'e': return i + 1 == word.size() ? "ه" : "";
    case 'f': return "ف";
    case 'g': return "گ";
    case 'h': return "ه";
    case 'i':
    case 'y': return "ی";
    case 'j': return "ج";
    case 'l': return "ل";
    case 'm': return "م";
    case 'n': return "ن";
    case 'o':
    case 'u':
    case 'v':
    case 'w': return "و";
    case 'p': return "پ";
    case 'q': return "ق";
    case 'r': return "ر";
    case 's': return "س";
    case 't': return "ت";
    case 'x': return "خ";
    case 'z': return "ز";
    case '\'': return "ع";
    default: return "";
    }
}

}  // namespace

std::string convert_word(std::string_view word)
{
    std::string lower = ascii_lower(word);
    if (auto value = dict::lookup(lower))
        return std::string(*value);
    std::string out;
    out.reserve(lower.size() * 2);
    for (size_t i = 0; i < lower.size();) {
        if (i + 1 < lower.size()) {
            const std::string_view pair = pair_letter(lower[i], lower[i + 1]);
            if (!pair.empty()) {
                out += pair;
                i += 2;
                continue;
            }
        }
        out += single_letter(lower, i);
        ++i;
    }
    return out;
}

std::string to_persian(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    size_t word_start = 0;
    size_t word_len = 0;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        if (c.valid && is_word_char(c.code)) {
            if (word_len == 0)
                word_start = i;
            ++word_len;
        } else {
            if (word_len > 0) {
                out += convert_word(text.substr(word_start, word_len));
                word_len = 0;
            }
            out.append(text.substr(i, c.size));
        }
        i += c.size;
    }
    if (word_len > 0)
        out += convert_word(text.substr(word_start, word_len));
    return out;
}

}  // namespace pelunox::durizodod::finglish
