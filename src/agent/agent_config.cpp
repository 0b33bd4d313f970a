#include "agent/agent_config.hpp"

#include <cctype>
#include <string>

namespace pelunox::agent {

namespace {

// The maker's hosted API origin; the model gateway hangs under it ("/v1").
constexpr std::string_view kMakerApiOrigin = "https://api.pelunox.app";

std::string normalized(std::string_view url)
{
    size_t b = 0, e = url.size();
    while (b < e && std::isspace(static_cast<unsigned char>(url[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(url[e - 1])))
        --e;
    while (e > b && url[e - 1] == '/')
        --e;
    std::string out(url.substr(b, e - b));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool is_pelunox_base(std::string_view url)
{
    std::string u = normalized(url);
    if (u.empty())
        return false;
    if (u == kMakerApiOrigin)
        return true;
    return u.size() > kMakerApiOrigin.size() && u.starts_with(kMakerApiOrigin) && u[kMakerApiOrigin.size()] == '/';
}

bool AgentConfig::is_pelunox_gateway() const
{
    return is_pelunox_base(endpoint.base_url);
}

}  // namespace pelunox::agent
