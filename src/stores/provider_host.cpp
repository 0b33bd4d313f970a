#include "stores/provider_host.hpp"

#include "core/text/unicode.hpp"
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
        if (host->empty())
            return std::nullopt;
        return host;
    }
    std::string_view rest = base_url;
    if (size_t sep = rest.find("://"); sep != std::string_view::npos)
        rest = rest.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    rest = unicode_trim(rest);
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

}  // namespace pelunox::stores::providers
