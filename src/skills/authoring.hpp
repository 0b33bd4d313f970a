#pragma once
// The prompts with which the model makes a skill from a chat or revises an
// installed one, the chat transcript both of them carry, and the reading of
// the revision reply.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/message.hpp"
#include "skills/skill.hpp"

namespace pelunox::skills {

// The text itself when it has at most `n` characters, else its first `n`
// characters and "…".
std::string truncate_chars(std::string_view text, size_t n);

// User and assistant messages as "### USER [mode: …]" / "### ASSISTANT …"
// blocks with their text, reasoning, tool and question parts, each capped.
std::string render_transcript(const std::vector<models::Message>& messages);

// The contributor guide that teaches the skill format; `skills_dir` is the
// folder where this company's skills live.
std::string skills_contributor_guide(const std::filesystem::path& skills_dir);

// "# Make a skill from this conversation": what to extract, the guide, the
// rules for the files and the transcript. Blank texts count as absent.
std::string build_skill_prompt(const std::vector<models::Message>& messages, std::string_view target,
                               std::string_view name, std::string_view instructions, bool generalize,
                               const std::filesystem::path& skills_dir);

// "# Improve an existing skill from a chat": the skill's SKILL.md, the rules,
// the transcript and the reply format with its marker lines.
std::string build_update_prompt(const Skill& skill, const std::vector<models::Message>& messages,
                                std::string_view focus);

// The trimmed text between the first `start` marker and the next `end`
// marker (or the end of the reply); nothing without the start marker.
std::optional<std::string> extract_block(std::string_view reply, std::string_view start, std::string_view end);

// The skill name a revised SKILL.md declares, read as the catalogue reads it
// (the last "name:" line wins); empty when there is none.
std::string parse_frontmatter_name(std::string_view skill_md);

}  // namespace pelunox::skills
