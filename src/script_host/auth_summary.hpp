#pragma once
// The sign-in summary scripts read through `pnp.pelunoxAuth`: the stored
// sign-in record of the maker's service ("auth.json" in the data
// directory's "config" folder), read anew at each call.

#include <filesystem>
#include <string>

namespace pelunox::script_host {

// Compact JSON: "logged_in", "api_token", "api_base", "web", "user_id",
// "email". A missing or unreadable record gives the summary of an empty one.
std::string auth_summary_json(const std::filesystem::path& data_dir);

}  // namespace pelunox::script_host
