#pragma once
// What a pack needs from the target machine: whether one requirement is met
// (a company's skill, an installed plugin, a configured channel), the
// requirement status map of a manifest, and the connector kinds that a set
// of workspaces uses (read from "data/channels.json").

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "packs/records.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::packs {

// Kind "skill": the catalogue holds a skill of that name; "plugin": a plugin
// manifest in config/plugins/<id>; "channel": "webapp-bale" (a channel with
// connector "secretary-webapp"), "manager-app" (a paired mobile device),
// "email-account" (a configured e-mail account). Anything else is never met.
bool requirement_satisfied(const std::filesystem::path& data_dir, const skills::SkillManager& company_skills,
                           const PackRequirement& requirement);

// {"<id>": met, ...} in manifest order (a repeated id keeps its first place
// and its last value).
Json requirement_status(const std::filesystem::path& data_dir, const skills::SkillManager& company_skills,
                        const std::vector<PackRequirement>& requirements);

// The distinct connector kinds of the channels of these workspaces, in the
// order of "channels.json".
std::vector<std::string> connectors_for_workspaces(const std::filesystem::path& data_dir,
                                                   const std::vector<std::string>& workspace_ids);

}  // namespace pelunox::packs
