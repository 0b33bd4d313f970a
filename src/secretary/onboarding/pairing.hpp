#pragma once
// Manager pairing: on a social app the Secretary learns which account is
// its manager's own. A six-digit code is kept on the app's record for one
// hour; the manager sends it from that account to the Secretary's, and the
// inbound router captures the message (capture.hpp) and binds its sender.
//
//   auto answer = pairing::start_manager_pairing(state, company, app_id);
//   // {"ok": true, "code": "123456", "expires_at": ..., "ttl_secs": 3600, "listener": "none"}
//
// Also the group backfill: the Secretary's staff member joins every team
// room of a company whose configuration asks for it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::pairing {

inline constexpr std::uint64_t kPairingTtlSecs = 3600;
inline constexpr std::uint32_t kLowestCode = 100000;
inline constexpr std::uint32_t kHighestCode = 999999;

// The current Unix time in whole seconds (0 before 1970).
std::uint64_t unix_now();

// A code drawn uniformly from 100000..999999 with the kernel's random
// source: the code is the only proof that a chat account is the manager's.
std::string draw_code();

// Checks that the app can be paired (social, learning done or not started,
// connected), stores a new code with an expiry one hour from now (replacing
// a pending one) and answers {"ok", "code", "expires_at", "ttl_secs",
// "listener"}. Errors, in the order tested: "web app '<id>' not found",
// "manager input applies to social apps only", "skill learning must finish
// before setting the manager input", "the app must be connected before
// pairing (log it in first)".
Result<Json> start_manager_pairing(const SecretaryHandle& state, std::string_view company, std::string_view app_id);
// The same with the network listener of an app run at network level: its
// session state goes into "listener", and a session that is down is
// repaired from the browser on `executor`.
Result<Json> start_manager_pairing(const SharedSecretary& state, Executor executor, std::string_view company,
                                   std::string_view app_id);

// Ends a pairing, pending or not: the code is cleared and the expiry set to
// 0. Error: "web app '<id>' not found".
Result<void> cancel_manager_pairing(const SecretaryHandle& state, std::string_view company, std::string_view app_id);

// Whether a code is set and `now` is before its expiry.
bool pairing_active(const WebApp& app, std::uint64_t now);
bool pairing_active(const WebApp& app);

// Social: usage "social"; or no usage and the kind "social" or "messenger".
bool is_social(const WebApp& app);

// Announces a pairing started for the app ("secretary.manager_pairing_started"
// with "app", "title", "code", "expires_at" and "listener" of the answer).
void announce_pairing_started(const SecretaryHandle& state, const WebApp& app, const Json& answer);

// Adds "secretary" to every team room of the company (normalised) that
// lacks it, when the company's configuration has auto_join_groups; a room
// that cannot be saved is passed over.
void backfill_groups_for(const SecretaryHandle& state, std::string_view company);
// backfill_groups_for the company "default".
void backfill_groups(const SecretaryHandle& state);

}  // namespace pelunox::secretary::pairing
