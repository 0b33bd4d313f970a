/*
 * Applies the process's reach setting, read afresh on each call, to client options and URL checks.
 */
#include "http/model_fetch.hpp"

#include "core/blocking.hpp"

namespace pelunox::http {

ClientOptions model_client(ClientOptions options)
{
    // Overwrites any reach the caller had set.
    options.model_reach = model_reach();
    return options;
}

std::optional<std::string> model_refusal_blocking(std::string_view url) { return url_refusal(url, model_reach()); }

boost::asio::awaitable<std::optional<std::string>> model_refusal(std::string url)
{
    // The closure owns the URL, so the view taken on the pool stays valid.
    auto checking = [url = std::move(url)] { return model_refusal_blocking(url); };
    co_return co_await run_blocking(std::move(checking));
}

}  // namespace pelunox::http
