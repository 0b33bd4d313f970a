#pragma once
// The block of relevant memories in the closing message of a model call:
// the memories of the turn's scope (its channel, else its workspace folder)
// ranked against the latest task, else the plain fallback list, under the
// header "=== RELEVANT MEMORIES … ===".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "stores/settings_records.hpp"

namespace pelunox::agent::prompt {

struct MemoryScope {
    std::filesystem::path data_dir;
    std::optional<std::string> working_dir;
    std::optional<std::string> channel;
    // The working directory is no workspace of the conversation's.
    bool without_workspace = false;
};

// The whole block (with its leading line feed), or the empty text when
// nothing was found or the query is blank. `has_profile` leaves profile
// entries out of the fallback list (the user profile has its own block).
std::string memories_block(const MemoryScope& scope, const stores::MemorySettings& settings,
                           std::string_view query, bool has_profile);

}  // namespace pelunox::agent::prompt
