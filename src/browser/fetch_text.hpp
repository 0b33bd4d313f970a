#pragma once
// The page download of the web tools and the workflow steps: one GET through
// a client built for this call alone (the browser's user agent and Accept
// headers, at most 8 redirects, 30 s for the whole exchange), the body read
// to at most 10,000,000 bytes while it arrives, and the readable text of the
// page: `html_to_text` for HTML, white space collapsed for anything else.
//
//   auto text = co_await browser::fetch_text(url);
//   if (!text) ... text.error().message() ...   // "HTTP 404 Not Found", the client's words, ...

#include <chrono>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "http/reach.hpp"

namespace pelunox::browser {

inline constexpr std::string_view kFetchAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kFetchLanguage = "en-US,en;q=0.9,fa;q=0.8";
inline constexpr int kFetchRedirects = 8;
inline constexpr std::chrono::seconds kFetchTimeout{30};
inline constexpr std::string_view kFetchTooLarge = "Page exceeds the 10 MB fetch limit";

// The page's readable text, or the failure message: the HTTP client's own
// text, "HTTP <status> <reason>" for an answer outside 200-299, or
// kFetchTooLarge.
Awaitable<Result<std::string>> fetch_text(std::string url);
// The same with another limit for the whole exchange (tests shorten it).
Awaitable<Result<std::string>> fetch_text(std::string url, std::chrono::milliseconds limit);
// The same for the model: the client checks where it connects
// (http::ModelReach).
Awaitable<Result<std::string>> fetch_text(std::string url, std::chrono::milliseconds limit, http::ModelReach reach);

}  // namespace pelunox::browser
