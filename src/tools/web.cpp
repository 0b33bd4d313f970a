/*
 * Runs a web search or a page fetch as a coroutine and turns the outcome, error or success, into
 * text for the model. Both functions await the browser layer, look at the returned result and word
 * an answer from it. The two private-address functions keep no state here: they read and set the
 * http layer's setting.
 */
#include "tools/web.hpp"

#include <string_view>

#include <fmt/format.h>

#include "browser/fetch_text.hpp"
#include "browser/html_text.hpp"
#include "browser/search.hpp"
#include "browser/search_format.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::tools {

boost::asio::awaitable<std::string> search_web(std::string query, std::shared_ptr<browser::Context7Slot> context7)
{
    std::string trimmed(unicode_trim(query));
    if (trimmed.empty())
        co_return std::string("Search query is empty.");
    // search() consumes its argument, while the trimmed query is still needed to format the hits.
    std::string asked = trimmed;
    browser::SearchOutcome found = co_await browser::search(std::move(asked), std::move(context7));
    if (!found)
        co_return fmt::format(
            "Web search failed ({}). Try a different query, or use web_fetch to read a page directly.",
            found.error().message());
    co_return browser::format_search_results(trimmed, found->provider, found->hits);
}

bool private_web_fetch_allowed() { return http::private_addresses_allowed(); }
void allow_private_web_fetch(bool allowed) { http::allow_private_addresses(allowed); }

boost::asio::awaitable<std::string> web_fetch(std::string url)
{
    // A copy goes to the fetch because every answer below quotes `url`.
    std::string target = url;
    http::ModelReach reach = http::model_reach();
    Result<std::string> text = co_await browser::fetch_text(std::move(target), browser::kFetchTimeout, reach);
    if (!text)
        co_return fmt::format("Could not fetch {} over HTTP: {}. The site may block plain requests \u2014 use "
                              "search_web to find the content instead.",
                              url, text.error().message());
    // Blankness is judged on the text after the cut to kWebFetchChars, so the check covers exactly
    // what would be shown.
    std::string shown = browser::truncate(*text, kWebFetchChars);
    if (unicode_trim(shown).empty())
        co_return fmt::format("Fetched {} but the page has no extractable text (it may require JavaScript). Use "
                              "search_web to find the content instead.",
                              url);
    co_return fmt::format("URL: {}\n\n{}", url, shown);
}

}  // namespace pelunox::tools
