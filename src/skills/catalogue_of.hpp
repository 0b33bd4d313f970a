#pragma once
// catalogue_of: the skill-catalogue lookup of a root or handle, for the
// narrow handles that carry it: a copy of the handle's own lookup, or a call
// into the root's skills_for_company (the root outlives the handle).

#include <functional>
#include <string_view>

#include "skills/skill_manager.hpp"

namespace pelunox::skills {

// The catalogue of a company ("default", blank or missing: the default
// company's).
using CatalogueOf = std::function<SkillManager(std::string_view)>;

template <typename Root>
CatalogueOf catalogue_of(Root& root)
{
    if constexpr (requires { CatalogueOf(root.skills_for_company); })
        return root.skills_for_company;
    else
        return [&root](std::string_view company) { return root.skills_for_company(company); };
}

}  // namespace pelunox::skills
