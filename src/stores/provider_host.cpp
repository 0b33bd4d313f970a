/*
 * Derives a readable name from a base URL, trying the parsed host first and a looser cut of the
 * text second.
 */
#include "stores/provider_host.hpp"

#include "models/company_ids.hpp"
#include "url/url.hpp"

namespace pelunox::stores::providers {

std::optional<std::string> url_host(std::string_view text)
{
    auto u = url::parse(text);
    if (!u || !u->has_authority)
        return std::nullopt;
    return u->host;
}

std::optional<std::string> name_from_base_url(std::string_view base_url)
{
    if (auto host = url_host(base_url)) {
        // A parsed but empty host ends the search; the looser cut is not tried.
        if (host->empty())
            return std::nullopt;
        return host;
    }
    std::string name = url::loose_authority(base_url);
    if (name.empty())
        return std::nullopt;
    return name;
}

}  // namespace pelunox::stores::providers
