#pragma once
// The e-mail accounts of "Settings → Email": "email_accounts.json" in the
// data directory's "data" folder, listed, added to, edited and removed
// over the API. The file keeps the shape it has (a JSON array, or an object
// whose "accounts" is one; a new file is the object form), and members the
// API does not know stay as they are.
//
// Every account is an object with an "id" (letters, digits, ".", "-", "_")
// and an "address". Secret members (a name ending in "password", "token",
// "secret" or "api_key") are kept in the secrets store, the file holding
// "secret:<name>" in their place; answers show them as {"set": bool} only.
// In an edit a secret member given as {"set": ...} keeps its value, null or
// "" removes it, and any other text replaces it.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::email_accounts_routes {

// GET /api/email-accounts: {"accounts": [account]}
Response list_email_accounts(const ApiState& state, Request& req);
// POST /api/email-accounts: {"ok": true, "account"}; the id defaults to one
// made from the address; 409 when it is taken.
Response add_email_account(const ApiState& state, Request& req);
// PUT /api/email-accounts/{id}: changes the members given (null removes
// one); {"ok": true, "account"}; 404 when there is no such account.
Response edit_email_account(const ApiState& state, Request& req);
// DELETE /api/email-accounts/{id}: {"ok": true}; its secrets are revoked.
Response remove_email_account(const ApiState& state, Request& req);

}  // namespace pelunox::api::email_accounts_routes
