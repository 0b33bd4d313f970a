#include "http/headers.hpp"

#include <algorithm>
#include <array>

namespace pelunox::http {

namespace {
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool is_credential_header(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> names = {
        "authorization", "proxy-authorization", "x-api-key", "api-key", "cookie", "set-cookie"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(n, name); });
}

void Headers::add(std::string name, std::string value, bool sensitive)
{
    items_.push_back(Header{std::move(name), std::move(value), sensitive});
}

void Headers::set(std::string name, std::string value, bool sensitive)
{
    remove(name);
    add(std::move(name), std::move(value), sensitive);
}

void Headers::remove(std::string_view name)
{
    std::erase_if(items_, [&](const Header& h) { return iequals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const
{
    for (const auto& h : items_)
        if (iequals(h.name, name))
            return std::string_view(h.value);
    return std::nullopt;
}

std::string Headers::to_debug_string() const
{
    std::string out;
    for (const auto& h : items_) {
        if (!out.empty())
            out += '\n';
        out += h.name;
        out += ": ";
        out += (h.sensitive || is_credential_header(h.name)) ? "[redacted]" : h.value;
    }
    return out;
}

}  // namespace pelunox::http
