#include "browser/fetch_text.hpp"

#include <optional>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "browser/html_text.hpp"
#include "browser/web_client.hpp"
#include "http/http_io.hpp"

namespace pelunox::browser {

namespace {

// The content type as the extraction reads it: lower-cased, and empty when
// any byte is neither a tab nor visible ASCII.
std::string usable_content_type(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126))
            return {};
        out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : c;
    }
    return out;
}

std::string status_text(int status)
{
    auto reason = http::status_reason(static_cast<unsigned>(status));
    if (reason.empty())
        return fmt::format("HTTP {}", status);
    return fmt::format("HTTP {} {}", status, reason);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> fetch_text(std::string url)
{
    co_return co_await fetch_text(std::move(url), kFetchTimeout);
}

namespace {

boost::asio::awaitable<Result<std::string>> fetch_page(std::string url, std::chrono::milliseconds limit,
                                                       std::optional<http::ModelReach> reach)
{
    WebClientOptions options;
    options.model_reach = reach;
    options.default_headers.add("Accept-Language", std::string(kFetchLanguage));
    options.default_headers.add("Accept", std::string(kFetchAccept));
    options.max_redirects = kFetchRedirects;
    options.timeout = limit;
    auto executor = co_await boost::asio::this_coro::executor;
    std::optional<WebClient> client = make_client(executor, std::move(options));
    if (!client)
        co_return fail(std::string("the HTTP client could not be built"));
    http::Request request;
    request.url = std::move(url);
    auto page = co_await client->fetch(std::move(request));
    if (!page)
        co_return fail(http::describe(page.error()));
    if (page->status < 200 || page->status > 299)
        co_return fail(status_text(page->status));
    if (page->read_error)
        co_return fail(http::describe(*page->read_error));
    if (page->cut || page->text.size() > kBodyCap)
        co_return fail(std::string(kFetchTooLarge));
    std::string type = usable_content_type(page->content_type);
    if (type.find("html") != std::string::npos)
        co_return html_to_text(page->text);
    collapse_in_place(page->text);
    co_return std::move(page->text);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> fetch_text(std::string url, std::chrono::milliseconds limit)
{
    co_return co_await fetch_page(std::move(url), limit, std::nullopt);
}

boost::asio::awaitable<Result<std::string>> fetch_text(std::string url, std::chrono::milliseconds limit,
                                                       http::ModelReach reach)
{
    co_return co_await fetch_page(std::move(url), limit, reach);
}

}  // namespace pelunox::browser
