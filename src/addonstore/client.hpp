#pragma once
// The core every addon store request shares: store URLs formed from the
// store base, the store's HTTP client (a total time limit per request), the
// one JSON call made on behalf of the signed-in account, the mapping of a
// failed store answer, version comparison and a plugin folder's metadata.
//
//   auto answer = co_await store_json_call(data_dir, "GET", item_url(name), std::nullopt);
//   // answer.status 200: {"ok": true, "result": ...}; 502: {"ok": false, "error": ...}

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "http/client.hpp"

namespace pelunox::addonstore {

namespace asio = boost::asio;

// What a store operation answers the HTTP API: a status and a JSON object
// whose first key is "ok".
struct StoreAnswer {
    unsigned status = 200;
    Json body;
};

// {"ok": false, "error": message} with the status.
StoreAnswer failure(unsigned status, std::string message);
// {"ok": true, "result": result}.
StoreAnswer success_result(Json result);

// `STORE_BASE`: the store base of maker_addresses (no trailing "/").
std::string store_base();
// STORE_BASE "/" and the name percent-encoded as one path segment.
std::string item_url(std::string_view name);

// The total time limit of one store request, unless its caller gives
// another (a test, to see a slow store fail quickly).
inline constexpr std::chrono::milliseconds kStoreTimeLimit{60'000};

// A client for one store request, with its total time limit.
std::unique_ptr<http::Client> http_client(Executor executor, std::chrono::milliseconds time_limit = kStoreTimeLimit);

// Sends a JSON request to the store with the stored account's bearer token
// (when signed in) and turns the store's answer into the API's answer:
// 200 {"ok": true, "result": parsed JSON or the raw text}, or 502 with
// "store unreachable: ..." or the store_error text. Never fails otherwise.
Awaitable<StoreAnswer> store_json_call(std::filesystem::path data_dir, std::string method, std::string url,
                                       std::optional<Json> body,
                                       std::chrono::milliseconds time_limit = kStoreTimeLimit);

// 502 {"ok": false, "error": the trimmed text, or "store http <status>"}.
StoreAnswer store_error(std::uint16_t status, std::string_view text);

// How failures of store requests name their peer ("The addon store did not
// respond in time. ...").
inline constexpr http::PeerWords kStoreWords{"addon store", "store"};

// "store unreachable: " and the client's error text.
StoreAnswer store_unreachable(const http::TransportError& error);

// Whether version a is strictly greater than b ("1.0.0" > "1.0"; pieces
// that are not plain decimal numbers count as 0).
bool version_gt(std::string_view a, std::string_view b);

// The manifest's top-level "description" and "version" texts of a plugin
// folder (empty when absent, not texts, or without a manifest).
std::pair<std::string, std::string> plugin_meta(const std::filesystem::path& plugin_dir);

}  // namespace pelunox::addonstore
