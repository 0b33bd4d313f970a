#pragma once
// The system's one web search: an ordered chain of providers (Tavily when a
// key is set, Bing RSS, Bing HTML, DuckDuckGo Lite, Context7 and Parallel
// over MCP) asked one after the other until one yields hits. A failure is
// one text: every provider's error, in the order asked, joined with "; ".
//
//   auto found = co_await browser::search(query, app.context7);
//   if (found) format_search_results(query, found->provider, found->hits);
//
// Each provider's base address is a setting: the environment variables
// PELUNOX_TAVILY_URL, PELUNOX_BING_URL, PELUNOX_DDG_URL, PELUNOX_CONTEXT7_URL
// and PELUNOX_PARALLEL_URL replace the real services' addresses (tests point
// them at 127.0.0.1). Abandoning a search at any await stops its transfers.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/mcp_parsers.hpp"
#include "browser/web_parsers.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::browser {

struct SearchSuccess {
    std::string provider;  // "tavily", "bing-rss", ... "parallel"
    Hits hits;
};
// A provider step's (or the chain's) outcome: hits, or the error text.
using SearchOutcome = Result<SearchSuccess>;

// Base addresses (scheme, host and port, no trailing slash).
struct SearchEndpoints {
    std::string tavily = "https://api.tavily.com";
    std::string bing = "https://www.bing.com";
    std::string ddg = "https://lite.duckduckgo.com";
    std::string context7 = "https://mcp.context7.com";
    std::string parallel = "https://search-mcp.parallel.ai";

    // The defaults, each replaced by its environment variable when set.
    static SearchEndpoints from_env();
};

struct SearchLimits {
    std::chrono::milliseconds tavily{30'000};
    std::chrono::milliseconds web{20'000};  // Bing RSS, Bing HTML, DuckDuckGo Lite
    std::chrono::milliseconds context7_connect{15'000};
    std::chrono::milliseconds context7_resolve{20'000};
    std::chrono::milliseconds context7_docs{25'000};
    std::chrono::milliseconds parallel{30'000};
};

class Context7Slot;

struct SearchSettings {
    SearchEndpoints endpoints = SearchEndpoints::from_env();
    SearchLimits limits;
    // The application's cached Context7 client; none: a slot for this
    // search alone.
    std::shared_ptr<Context7Slot> context7;
    // The clock of the Context7 client's age.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    static SearchSettings defaults();
};

// The defaults with the application's Context7 slot.
Awaitable<SearchOutcome> search(std::string query, std::shared_ptr<Context7Slot> context7);
Awaitable<SearchOutcome> search(std::string query, SearchSettings settings);

// TAVILY_API_KEY is set, valid text and not blank.
bool tavily_configured();

// The plain-web steps.
Awaitable<SearchOutcome> search_tavily(std::string query, const SearchSettings& settings);
Awaitable<SearchOutcome> search_bing_rss(std::string query, const SearchSettings& settings);
Awaitable<SearchOutcome> search_bing_html(std::string query, const SearchSettings& settings);
Awaitable<SearchOutcome> search_ddg_lite(std::string query, const SearchSettings& settings);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string encode_query(std::string_view query);

}  // namespace pelunox::browser
