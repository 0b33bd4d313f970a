#pragma once
// The six routes of the maker account under /api/pelunox/: the browser
// sign-in (login, callback), the account's status, sign-out and language,
// and the refresh of the hosted model catalogue.
//
// Sign-in: login draws a state, remembers it with its redirect URI and opens
// the maker's sign-in page in the browser; the page sends the browser back
// to the callback with a one-time code, which is traded for the account's
// token. The account is saved, and a background task syncs the hosted
// models, shows a desktop notification and asks for the maker-hosted relay.

#include <chrono>
#include <string>

#include "api/router.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::auth_pelunox {

// Registers the six routes on the router.
Result<void> routes(api::Router& router, const api::ApiState& state);

// POST /api/pelunox/language with its call to the maker's service ending at
// `limit` (the route gives it maker_addresses::kMakerCallLimit).
Awaitable<api::Response> set_language_within(api::ApiState state, api::Request& req, std::chrono::seconds limit);

// The callback's page: the product name and the message (escaped), green
// on success and red on failure.
std::string html_page(bool success, std::string_view message);

}  // namespace pelunox::auth_pelunox
