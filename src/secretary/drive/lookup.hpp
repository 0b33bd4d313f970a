#pragma once
// Page-driver operations on an app's contacts: finding chats or contacts by
// a query (and opening the one that matches) and adding a new contact.
// Both acquire the app's browser, open its page and let the driver work it
// towards a fixed goal.

#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::drive {

namespace asio = boost::asio;

// Steps the driver may take for one of these operations.
inline constexpr size_t kContactBudget = 32;

// The goal of a lookup: list every matching row, or write exactly
// "no match for {query}"; with `open` the one matching chat is opened.
std::string lookup_goal(std::string_view query, bool open);

// "{number} — {name}", or the number alone when the name is blank.
std::string saved_contact_name(std::string_view number, std::string_view name);
std::string create_contact_goal(std::string_view number, std::string_view name);

// The driver's final note, or the browser pool's or the driver's error.
Awaitable<Result<std::string>> drive_lookup(SecretaryHandle state, WebAppProfile web_app, std::string company_id,
                                            std::string app_id, std::string query, bool open);

Awaitable<Result<std::string>> drive_create_contact(SecretaryHandle state, std::string company_id, std::string app_id,
                                                    WebAppProfile web_app, std::string number, std::string name);

}  // namespace pelunox::secretary::drive
