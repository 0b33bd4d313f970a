#pragma once
// The user profile: a short Markdown text about the user, one per company,
// in "<data>/ai/persona.md" (default company) or
// "<data>/ai/persona-<sanitized company>.md", with three backups beside it
// ("persona.md.1" the newest, ".2", ".3"). Prompt assembly adds its block to
// the system prompt; only the profile rebuild writes it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::persona {

std::filesystem::path persona_path_for(const std::filesystem::path& data_dir, std::string_view company_id);

// The whole profile when it can be read as text and is not blank; nothing
// when it is missing, unreadable or blank.
std::optional<std::string> current_for(const std::filesystem::path& data_dir, std::string_view company_id);

// The system-prompt block: "\n\n=== USER PROFILE (long-term — always
// consider this) ===\n", the trimmed profile, "\n===". Empty without a profile.
std::string persona_hint_for(const std::filesystem::path& data_dir, std::string_view company_id);

// Replaces the profile and keeps the three before it. The text is written to
// a temporary file of its own and flushed first; only then do the backups
// move up (the profile is linked, not moved, to backup 1) and the temporary
// file replaces the profile. A failed write leaves the profile and its
// backups as they were.
Result<void> write_persona_for(const std::filesystem::path& data_dir, std::string_view company_id,
                               std::string_view text);

// The key of the company's profile stamp in the extraction watermark map:
// "__persona__" for the default company, else "__persona__" and the
// sanitized id.
std::string persona_watermark_key(std::string_view company_id);

}  // namespace pelunox::persona
