#pragma once
// Finding an existing skill for a web app: candidate slugs from the app's
// id, title and URL host, a score of a skill name and description against
// them, the rank of a store item (with rating, popularity and trust
// bonuses), and the best installed skill of a catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addonstore/catalogue.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::addonstore {

struct WebappSkillMatch {
    std::string name;
    std::string description;
    std::string version;  // may be empty
    bool official = false;  // the catalogue marks the item official
    std::int64_t score = 0;
};

// At most six unique lower-case slugs of three bytes or more, stop words
// left out, in offering order: id words, title words, host labels.
std::vector<std::string> webapp_skill_slugs(std::string_view id, std::string_view title, std::string_view url);

std::int64_t slug_match_score(std::string_view name, std::string_view description,
                              const std::vector<std::string>& slugs);

std::int64_t webapp_match_score(const StoreSkillItem& item, const std::vector<std::string>& slugs);

std::optional<WebappSkillMatch> find_local_webapp_skill(const skills::SkillManager& catalogue, std::string_view id,
                                                        std::string_view title, std::string_view url);

}  // namespace pelunox::addonstore
