#pragma once
// The one way out for what is fetched on the model's behalf: its tools'
// downloads, media sources, web pages, browser navigation and git remotes,
// and the page requests of workflows, skills and plugin scripts. Every such
// fetch takes its client options from `model_client`, or hands
// model_reach() to the page clients of the browser module, which set the
// same options (each connection, every redirect hop included, passes the
// reach check of http/reach.hpp under the process's setting, and each
// request carries kModelFetchHeader, which this system's own API refuses);
// it may ask `model_refusal` first, so that the model reads why an address
// was refused before anything is sent.
//
//   http::Client client(executor, http::model_client({.timeout = 30s}));
//   auto refused = co_await http::model_refusal(url);   // "…: 127.0.0.1:8090 is this manager's own address …"

#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "http/reach.hpp"

namespace pelunox::http {

// `options` for a client that acts for the model, with the process's
// reach (model_reach()).
ClientOptions model_client(ClientOptions options = {});

// Why the model may not fetch `url` under the process's reach
// (url_refusal), or none; the name look-up runs on the blocking pool.
Awaitable<std::optional<std::string>> model_refusal(std::string url);

// The same, blocking the calling thread (for callers off the asynchronous
// runtime's threads).
std::optional<std::string> model_refusal_blocking(std::string_view url);

}  // namespace pelunox::http
