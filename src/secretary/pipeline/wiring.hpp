#pragma once
// Manager wiring: after an app has been trained, the learning run looks for
// the manager's own account in the app, binds it as the app's manager peer
// and gives the app the manager contract (the confirmed "manager.chat"
// input, "message_manager" and "search_contact").
//
// The manager peer decides whose messages are confirmed orders, so it is
// bound only by an identity the app itself reports: a network skill's
// contact uid, a search row whose id, uid, username, rid or phone field is
// the manager's number, or the contact the Secretary saved under that
// number. Display names, last messages and the page driver's notes never
// bind anyone; without a binding, pairing (the manager sends a one-time
// code from their own account) does.
//
//   pipeline::wire_manager(rt, app, todos, 3, 4, boss_number(*rt.secretary, app), "en", sid)
//   // app.manager_peer / manager_name / actions / inputs changed; the caller saves

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "models/todo.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline {

// The name under which the Secretary saves the manager in an app's
// contacts, in the run's language ("fa" Persian, "zh" Chinese, else
// English). It ends in a marker no ordinary contact carries, so a search
// for it finds the manager's contact and nobody else's.
std::string manager_contact_name(std::string_view lang);

// Both texts are the same phone number (compared in international form);
// two texts without digits never are.
bool same_number(std::string_view a, std::string_view b);

// The forms under which `number` may be written in an app: as given,
// international, the digits alone, national with "0", national without;
// at most five, no blanks, no duplicates.
std::vector<std::string> number_search_forms(std::string_view number);

// The manager's peer in a search result: the first JSON array in `text`
// decides; its first row whose "id", "uid", "username", "rid" or "phone"
// is the boss's number gives the row's "rid", else its "@username", else
// the number in international form. Rows matched only by "name", "title"
// or "last", and text outside a JSON array, give none.
std::optional<std::string> pick_manager_hit(std::string_view text, std::string_view boss);

// Adds the "manager.chat" input and the "message_manager" and
// "search_contact" actions the app lacks; existing entries stay as they are.
void ensure_manager_contract(WebApp& app);

// Searches the app for `query` through its network skill's
// "search_contact" endpoint: the rows as compact JSON text, or none. The
// page driver is not asked: its notes cannot bind the manager.
Awaitable<std::optional<std::string>> search_app(SecretaryRuntime rt, WebApp app, std::string query);

// Saves the manager as a contact through the app's "add_contact" action
// (taken from an installed skill's recipe when the app has none). On
// success sets app.manager_name to manager_contact_name(lang) and answers
// the manager's number in international form.
Awaitable<std::optional<std::string>> try_add_manager_contact(SecretaryRuntime rt, WebApp& app, std::string boss,
                                                              std::string lang, std::optional<std::string> session_id);

// Finds and binds the manager and adds the contract, on the caller's copy
// of the app (never saved here). Moves the todos at `search_item` and
// `wiring_item` (ignored when out of range) and, with a session, posts each
// step and publishes the todos. Never fails.
Awaitable<void> wire_manager(SecretaryRuntime rt, WebApp& app, std::vector<models::Todo>& todos,
                             std::size_t search_item, std::size_t wiring_item, std::string boss, std::string lang,
                             std::optional<std::string> session_id);

}  // namespace pelunox::secretary::pipeline
