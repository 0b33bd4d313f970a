#pragma once
// Unsigned numbers in document attributes: an optional "+", then decimal
// digits; anything else (a sign alone, "-1", "1x", a value too large for
// the type) is absent.

#include <charconv>
#include <optional>
#include <string_view>

namespace pelunox::dedevi {

template <typename T>
std::optional<T> parse_unsigned(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

}  // namespace pelunox::dedevi
