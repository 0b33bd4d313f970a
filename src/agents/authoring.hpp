#pragma once
// The user's own persona files ("ai/agents/<slug>.md" in the data
// directory): the slug a name becomes, the file a save writes, and saving and
// deleting one.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agents {

// Zero-width characters (U+200B, U+200C, U+200D, U+FEFF) dropped, trimmed,
// white-space runs joined with "-". Letter case stays.
std::string agent_slug_normalize(std::string_view name);
// 1 to 64 characters, each a Unicode letter or digit, "-" or "_", at least
// one letter or digit, and none of the names build, debug, plan, main, auto.
bool agent_slug_valid(std::string_view slug);

// The persona file a save writes (front matter and body).
std::string compose_persona_file(std::string_view slug, std::string_view title, std::string_view description,
                                 std::string_view mode, std::string_view body);

// What a save is given.
struct PersonaDraft {
    std::string name;
    std::string title;
    std::string description;
    std::string mode;
    std::string body;
};

// Writes the draft under the slug of its name (replacing a persona of that
// slug); the slug. Refused (Invalid) when the slug is not valid, names a
// staff member or the Secretary, or the mode is not build, plan or debug; a
// file that cannot be written is Failed.
Result<std::string> save_persona(const std::filesystem::path& data_dir, const PersonaDraft& draft);
// Removes the persona file of that name; the built-in agents cannot be
// deleted (Invalid), an unknown name is NotFound.
Result<void> delete_persona(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace pelunox::agents
