#pragma once
// The addresses of the maker's web services. Each has a built-in https
// default; the environment can point it elsewhere (tests use 127.0.0.1):
//
//   PELUNOX_MAKER_URL       the maker's service base URL
//   PELUNOX_MAKER_SITE_URL  the maker's web site (sign-in and download pages)
//   PELUNOX_STORE_URL       the addon store base (default: the service base URL
//                           followed by "/api/addons")
//
// Values are read on every call, trimmed and stripped of trailing "/".

#include <string>
#include <string_view>

namespace pelunox::maker_addresses {

// The built-in service base URL: lower case, https, no path, no trailing "/".
inline constexpr std::string_view kDefaultServiceBase = "https://api.pelunox.com";

// The built-in web site URL: https, no path, no trailing "/".
inline constexpr std::string_view kDefaultSiteUrl = "https://pelunox.com";

// The maker's service base URL.
std::string service_base();

// The maker's web site URL.
std::string site_url();

// The addon store base (`STORE_BASE`), no trailing "/".
std::string store_base();

}  // namespace pelunox::maker_addresses
