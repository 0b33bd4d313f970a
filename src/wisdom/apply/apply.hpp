#pragma once
// Applying a proposal: a rule file in the rules folder, a skill folder in the
// company's skills folder or a memory preference in the company's memory is
// created, updated or deleted, and the change is described by a revision
// that can be reverted. The learned-rules store is not touched here (the
// caller marks the proposal and keeps the revision), so a caller may hold its
// lock around these calls.

#include <vector>

#include "core/error.hpp"
#include "skills/skill_manager.hpp"
#include "wisdom/records.hpp"
#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::apply {

// The proposal's change; the error text goes to the user unchanged. Steps
// already done stay done when a later one fails.
Result<Revision> apply(const WisdomServices& svc, const Proposal& p);
// The create branch of apply.
Result<Revision> create_artifact(const WisdomServices& svc, const Proposal& p);

// Reads every given skills catalogue again (the application state's
// all_skills), for callers that changed skill folders behind the catalogues.
void reload_skills(const std::vector<skills::SkillManager>& catalogues);

// The text of a rule file: the artifact scoped to the proposal's staff (an
// applies_to header added, or the artifact's empty applies_to line filled);
// an artifact that names its own audience, or a proposal without staff,
// is kept as it is.
std::string rule_file_text(const Proposal& p);

}  // namespace pelunox::wisdom::apply
