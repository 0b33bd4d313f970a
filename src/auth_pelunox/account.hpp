#pragma once
// The signed-in account (`PelunoxAuth`) and its file "config/auth.json" in
// the data directory. load_auth and save_auth are its only reader and
// writer; nothing is cached, so every reader sees the last completed write.
// The file holds tokens: it is written with mode 0600 and its values never
// reach a log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::auth_pelunox {

struct PelunoxAuth {
    std::string base_url;
    std::string api_token;  // empty: nobody is signed in
    std::string refresh_token;
    std::string phone;
    std::optional<std::int64_t> user_id;
    std::optional<std::string> logged_in_at;
    std::string language;
    std::string display_name;
    std::string email;

    bool signed_in() const { return !api_token.empty(); }

    // All nine keys in declared order; absent optionals as null.
    Json to_json() const;
    // Any JSON object: each key of the right kind is taken, anything else
    // leaves its field at the default. A non-object gives the default record.
    static PelunoxAuth from_json(const Json& value);

    bool operator==(const PelunoxAuth&) const = default;
};

// <data>/config/auth.json
std::filesystem::path auth_path(const std::filesystem::path& data_dir);

// The stored record; the default record when the file is missing or cannot
// give one. Never fails.
PelunoxAuth load_auth(const std::filesystem::path& data_dir);

// Replaces the file with the record (pretty JSON, atomic, mode 0600). The
// write's failure is returned; callers that only keep going may drop it.
Result<void> save_auth(const std::filesystem::path& data_dir, const PelunoxAuth& auth);

// Whether the URL is the maker's service base URL or lies below it (ASCII
// case folded, white space and trailing "/" removed).
bool is_pelunox_base(std::string_view url);

}  // namespace pelunox::auth_pelunox
