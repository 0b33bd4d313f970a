#include "browser/web_client.hpp"

#include <algorithm>
#include <charconv>

#include <unicode/ucnv.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser {

namespace {

// The value of the "charset" parameter of a content type, lower-cased and
// without quotes; empty when there is none.
std::string charset_of(std::string_view content_type)
{
    std::string lower = ascii_lower(content_type);
    size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string_view value = std::string_view(lower).substr(at + 8);
    size_t end = value.find(';');
    value = ascii_trim(value.substr(0, end));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
    return std::string(ascii_trim(value));
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decode_with_icu(std::string_view bytes, const std::string& charset)
{
    // As browsers do, Latin-1 and ASCII labels read as windows-1252.
    std::string name = charset;
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii" || name == "l1")
        name = "windows-1252";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !conv)
        return std::nullopt;
    // The default substitution of a to-Unicode converter is U+FFFD.
    std::u16string wide(bytes.size() * 2 + 16, u'\0');
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        utf8_append(out, c);
    }
    return out;
}

}  // namespace

std::string decode_body(std::string bytes, std::string_view content_type)
{
    std::string charset = charset_of(content_type);
    if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        if (auto decoded = decode_with_icu(bytes, charset))
            return std::move(*decoded);
    }
    // Well-formed UTF-8, the usual case, is kept without a copy.
    if (utf8_valid(bytes))
        return bytes;
    return utf8_lossy(bytes);
}

WebClient::WebClient(boost::asio::any_io_executor executor, WebClientOptions options)
    : options_(std::move(options))
{
    http::ClientOptions http_options;
    http_options.timeout = options_.timeout;
    http_options.follow_redirects = true;
    http_options.max_redirects = options_.max_redirects;
    http_options.model_reach = options_.model_reach;
    client_ = std::make_shared<http::Client>(std::move(executor), std::move(http_options));
}

boost::asio::awaitable<http::HttpResult<WebPage>> WebClient::fetch(http::Request request)
{
    if (!request.headers.has("User-Agent"))
        request.headers.set("User-Agent", options_.user_agent);
    for (const auto& h : options_.default_headers)
        if (!request.headers.has(h.name))
            request.headers.add(h.name, h.value);
    // Keep the client alive while the exchange runs, even when the caller
    // drops this WebClient first.
    std::shared_ptr<http::Client> client = client_;
    auto sent = co_await client->send(std::move(request));
    if (!sent)
        co_return tl::unexpected(sent.error());
    http::Response response = std::move(*sent);
    WebPage page;
    page.status = response.status();
    page.content_type = std::string(response.headers().get("Content-Type").value_or(""));
    std::string bytes;
    // A body that names its length is read into one buffer of that size.
    if (auto length = response.headers().get("Content-Length")) {
        unsigned long long declared = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        if (ec == std::errc() && end == length->data() + length->size())
            bytes.reserve(static_cast<size_t>(std::min<unsigned long long>(declared, kBodyCap + 1)));
    }
    bool complete = true;
    // One byte past the cap tells a body of exactly kBodyCap bytes from a
    // longer one.
    while (bytes.size() <= kBodyCap) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
            complete = false;
            page.read_error = chunk.error();
            break;
        }
        if (!*chunk)
            break;
        bytes += **chunk;
    }
    if (bytes.size() > kBodyCap) {
        page.cut = true;
        bytes.resize(kBodyCap);
        response.cancel();
    } else if (!complete) {
        bytes.clear();  // a body that failed part way counts as unread
    }
    page.text = decode_body(std::move(bytes), page.content_type);
    co_return page;
}

std::optional<WebClient> make_client(boost::asio::any_io_executor executor, WebClientOptions options)
{
    if (options.user_agent.empty())
        options.user_agent = std::string(kBrowserUserAgent);
    return WebClient(std::move(executor), std::move(options));
}

std::optional<WebClient> new_client(boost::asio::any_io_executor executor, std::optional<http::ModelReach> reach)
{
    WebClientOptions options;
    options.model_reach = reach;
    options.default_headers.add("Accept",
                                "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8");
    options.default_headers.add("Accept-Language", "en-US,en;q=0.9,fa;q=0.8");
    return make_client(std::move(executor), std::move(options));
}

}  // namespace pelunox::browser
