#include "memory/tokenize.hpp"

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace pelunox::memory {

namespace {

bool is_alphanumeric(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

std::string lower_case(std::string_view piece)
{
    if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(piece);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

bool is_stop_word(std::string_view token)
{
    static constexpr std::array<std::string_view, 19> two = {"is", "of", "in", "on", "at", "to", "be",
                                                             "or", "as", "an", "by", "if", "do", "we",
                                                             "no", "so", "up", "it", "us"};
    static constexpr std::array<std::string_view, 33> three = {
        "the", "and", "for", "are", "was", "you", "has", "had", "not", "but", "all", "can", "out", "use", "via", "its",
        "who", "how", "why", "our", "his", "her", "she", "him", "may", "any", "get", "got", "let", "one", "two", "per",
        "etc"};
    static constexpr std::array<std::string_view, 14> four = {"with", "your", "that", "this", "from", "have", "will",
                                                              "into", "they", "them", "then", "than", "when", "what"};
    static constexpr std::array<std::string_view, 3> five = {"which", "where", "their"};
    auto in = [&](const auto& words) { return std::find(words.begin(), words.end(), token) != words.end(); };
    switch (token.size()) {
    case 2:
        return in(two);
    case 3:
        return in(three);
    case 4:
        return in(four);
    case 5:
        return in(five);
    default:
        return false;
    }
}

std::string stem(std::string_view t)
{
    if (std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(t);
    if (t.size() >= 5 && ends_with(t, "ies"))
        return std::string(t.substr(0, t.size() - 3)) + "y";
    if (t.size() >= 5 && (ends_with(t, "ches") || ends_with(t, "shes") || ends_with(t, "xes") || ends_with(t, "ses")))
        return std::string(t.substr(0, t.size() - 2));
    if (t.size() <= 3)
        return std::string(t);
    if (ends_with(t, "s") && !ends_with(t, "ss") && !ends_with(t, "us") && !ends_with(t, "is"))
        return std::string(t.substr(0, t.size() - 1));
    if (t.size() >= 7 && ends_with(t, "ing"))
        return std::string(t.substr(0, t.size() - 3));
    if (t.size() >= 6 && ends_with(t, "ed"))
        return std::string(t.substr(0, t.size() - 2));
    return std::string(t);
}

std::vector<std::string> tokenize(std::string_view text)
{
    std::vector<std::string> out;
    for_each_token(text, [&](std::string&& token) { out.push_back(std::move(token)); });
    return out;
}

void for_each_token(std::string_view text, const std::function<void(std::string&&)>& visit)
{
    auto take = [&](size_t begin, size_t end) {
        if (end - begin < 2)
            return;
        std::string piece = lower_case(text.substr(begin, end - begin));
        if (!is_stop_word(piece))
            visit(stem(piece));
    };
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto ascii_alnum = [](uint8_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    size_t start = 0;
    bool in_piece = false;
    while (i < len) {
        int32_t at = i;
        bool alnum;
        if (s[i] < 0x80) {
            alnum = ascii_alnum(s[i]);
            ++i;
        } else {
            UChar32 c;
            U8_NEXT(s, i, len, c);
            alnum = c >= 0 && is_alphanumeric(c);
        }
        if (alnum && !in_piece) {
            start = static_cast<size_t>(at);
            in_piece = true;
        } else if (!alnum && in_piece) {
            take(start, static_cast<size_t>(at));
            in_piece = false;
        }
    }
    if (in_piece)
        take(start, text.size());
}

}  // namespace pelunox::memory
