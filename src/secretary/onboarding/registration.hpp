#pragma once
// Registering a web app in a company's Secretary configuration: the entered
// fields are checked and normalised, the app gets an id of its own, a
// sign-in password goes to the secrets store (the record keeps only its
// "secret:" reference) and the record is saved. No login, channel or
// watcher is started here; the caller does what comes next.
//
// Also the removal of a removed app's browser profile, which waits until no
// browser holds the folder any more.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::login {

// The fields of an app as the user entered them (the add-app request).
struct NewApp {
    std::string name;
    std::string url;
    std::string auth;        // "public", anything else: "protected"
    std::string login_mode;  // "otp" or "credentials", anything else: "user"
    std::string usage;       // "social", anything else: "work"
    std::string username;    // kept only for a protected "credentials" app
    std::string password;    // likewise; not trimmed
    std::uint64_t refresh_minutes = 0;
};

// Saves the new app in the company and returns the record as saved. Errors:
// "the app name is required", "the app URL is required", "the app URL must
// be an http:// or https:// address", "credentials login needs a username
// (phone/email/username)". The id is chosen and inserted in one step under
// the company's update lock, so two additions never take the same id.
Result<WebApp> add_app(const SecretaryHandle& state, std::string_view company, const NewApp& fields);

// The URL as add_app stores it: trimmed, with "https://" in front when it
// names no scheme. (Not checked to be a web address.)
std::string normalize_app_url(std::string_view url);

// The id seed of a name: ASCII letters (lower-cased) and digits kept, every
// run of other characters one "-", none at either end; may be empty.
std::string app_id_from_name(std::string_view name);

// The id seed of a normalised URL: the letters, digits and "-" of the
// host's label before its last dot, lower-cased; "app" when none.
std::string slugify_app_id(std::string_view url);

// The first of seed, seed-2 .. seed-99 that `taken` refuses, else seed and
// the UTC time (in the id alphabet), made unique with a further counter.
std::string unique_app_id(const std::string& seed, const std::function<bool(const std::string&)>& taken);

// Deletes the profile folder of a removed app once no browser holds it:
// after a short pause it waits (at most `patience`) for the browser on it to
// be gone, then removes the folder, which must lie directly in one of the
// data directory's Secretary profile folders ("secretary",
// "secretary-<company>"). A folder still held, outside those, or that
// cannot be deleted is kept and the reason logged. Returns whether the
// folder is gone.
Awaitable<bool> remove_profile_folder(std::filesystem::path data_dir, std::filesystem::path profile,
                                      std::chrono::milliseconds patience = std::chrono::seconds(15));

// Starts remove_profile_folder for the app's profile as a detached task.
void remove_profile_later(Executor ex, const SecretaryManager& manager, std::string_view company,
                          std::string_view app_id);

}  // namespace pelunox::secretary::login
