#pragma once
// Bringing an app's record in line with skills that did not come from its
// own training: manual sections of a published skill as recipes, and the
// interfaces and monitors of the app's adapter skill as its actions and
// inputs. Nothing here writes files; the caller saves the record.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

// SKILL.md split at its "### name" headings: name -> body (never blank).
// Only names of a-z and "_" open a section; other headings close the one
// before them and their lines are dropped.
std::map<std::string, std::string> skill_sections(std::string_view skill_md);

// (skill name, section body) of the first app skill of the company whose
// manual has a section for `interface_name`: "webapp-<app id>" first.
std::optional<std::pair<std::string, std::string>> find_skill_recipe(const SecretaryHandle& state, const WebApp& app,
                                                                     std::string_view interface_name);

// Fills the blank recipes of the app's actions from the installed skill's
// manual; the number of actions seeded.
std::size_t seed_recipes_from_skill(const SecretaryHandle& state, WebApp& app, std::string_view skill_name);

// Merges the interfaces and monitors of the app's adapter skill into its
// actions and inputs; the skill's name, or none without an adapter skill.
std::optional<std::string> merge_adapter_actions(const SecretaryHandle& state, WebApp& app);

}  // namespace pelunox::secretary::pipeline
