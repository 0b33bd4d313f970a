#pragma once
// Routing the first message of an auto-mode chat to a persona: the persona
// menu shown to a model, and the reading of its free-form answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalogue.hpp"

namespace pelunox::agents {

// One entry per listed persona whose name and mode are not "auto":
// "- name: {name}\n  title: {title}\n  mode: {mode}\n  description: {description}",
// joined with "\n".
std::string classification_menu(const fs::path& data_dir = models::resolve_data_dir());
std::string classification_menu_of(const std::vector<Agent>& personas);

// The candidate's name the answer picks: a JSON object's "agent" or "name",
// a "name:" line, the exact name (of the whole answer or its first line),
// else the candidate mentioned earliest (ASCII case ignored; ties go to the
// earlier candidate). Nothing for an empty answer or no candidates.
std::optional<std::string> parse_classifier_answer(std::string_view answer, const std::vector<Agent>& candidates);

}  // namespace pelunox::agents
