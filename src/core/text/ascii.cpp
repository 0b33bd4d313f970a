#include "core/text/ascii.hpp"

namespace pelunox {

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view ascii_trim(std::string_view text)
{
    size_t a = 0, b = text.size();
    while (a < b && is_ascii_space(text[a]))
        ++a;
    while (b > a && is_ascii_space(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace pelunox
