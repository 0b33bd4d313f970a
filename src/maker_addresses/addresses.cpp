#include "maker_addresses/addresses.hpp"

#include <cstdlib>

#include "core/text/unicode.hpp"

namespace pelunox::maker_addresses {

namespace {

// The variable's value, trimmed and without trailing "/"; empty when unset.
std::string env_address(const char* name)
{
    const char* raw = std::getenv(name);
    if (!raw)
        return {};
    std::string v(unicode_trim(raw));
    while (!v.empty() && v.back() == '/')
        v.pop_back();
    return v;
}

}  // namespace

std::string service_base()
{
    auto v = env_address("PELUNOX_MAKER_URL");
    return v.empty() ? std::string(kDefaultServiceBase) : v;
}

std::string site_url()
{
    auto v = env_address("PELUNOX_MAKER_SITE_URL");
    return v.empty() ? std::string(kDefaultSiteUrl) : v;
}

std::string store_base()
{
    auto v = env_address("PELUNOX_STORE_URL");
    return v.empty() ? service_base() + "/api/addons" : v;
}

}  // namespace pelunox::maker_addresses
