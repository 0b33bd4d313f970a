#pragma once
// The two light web tools: search_web (the search chain's hits as numbered
// text) and web_fetch (one page's readable text). Both answer the
// observation text and never fail otherwise; each failure text points the
// model at the other tool. Used by the native tool calls and code actions.

#include <string>

#include <boost/asio/awaitable.hpp>

namespace pelunox::tools {

inline constexpr size_t kWebFetchChars = 12'000;

boost::asio::awaitable<std::string> search_web(std::string query);
boost::asio::awaitable<std::string> web_fetch(std::string url);

}  // namespace pelunox::tools
