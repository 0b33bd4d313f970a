#include "connectors/webhook_reply.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "http/client.hpp"
#include "url/url.hpp"

namespace pelunox::connectors {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kFailed = "webhook reply failed: ";

bool http_address(std::string_view text)
{
    auto u = url::parse(text);
    return u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

http::ClientOptions client_options(const WebhookLimits& limits)
{
    http::ClientOptions options;
    options.timeout = limits.total;
    options.connect_timeout = limits.connect;
    options.follow_redirects = true;
    return options;
}

}  // namespace

std::string quote_remote_body(std::string_view body, std::size_t limit)
{
    if (body.size() <= limit)
        return std::string(body);
    std::size_t cut = limit;
    // Back up over continuation bytes to the start of the character at the cut.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(body.substr(0, cut)) + "\xE2\x80\xA6";
}

asio::awaitable<Result<std::string>> post_webhook_reply(std::string url, Json payload, WebhookLimits limits)
{
    // A file:// or other address would let the answer quote a local file.
    if (!http_address(url))
        co_return fail(std::string(kFailed) + "reply_url must be an http or https address");
    auto executor = co_await asio::this_coro::executor;
    http::ClientOptions options = client_options(limits);
    http::Client client(executor, options);
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = to_compact_json(payload);
    request.headers.add("Content-Type", "application/json");
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return fail(std::string(kFailed) + http::describe(response.error()));
    if (response->ok())
        co_return std::string("delivered");
    // Read no more of the body than the error quotes (and a character's worth).
    std::string body;
    while (body.size() <= kQuotedBodyLimit) {
        auto chunk = co_await response->next_chunk();
        if (!chunk || !*chunk)
            break;
        body += **chunk;
    }
    co_return fail(std::string(kFailed) + quote_remote_body(body));
}

}  // namespace pelunox::connectors
