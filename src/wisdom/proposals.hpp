#pragma once
// Building proposals: the file-name-safe slug of an intent, the proposal of
// a correction with its artifact (a rule file, a SKILL.md or a memory body),
// the direct proposal of a lesson or a retro review, and the test for a
// pending proposal that already says the same.

#include <optional>
#include <string>
#include <string_view>

#include "wisdom/records.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom {

// Letters and digits kept (A-Z lower-cased), every other run one "-", no
// leading or trailing "-", at most 80 characters and 200 bytes;
// "wisdom-rule" when nothing is left.
std::string slugify(std::string_view text);

// The pending proposal of a correction ("memory", "skill" or otherwise a
// rule), with its evidence, occurrences, staff and source.
Proposal build_proposal(const Correction& c);

// The proposal of an instruction seen once, outside any conversation.
Proposal build_direct_proposal(std::string_view category, std::string_view intent,
                               const std::optional<std::string>& trigger, std::string_view excerpt,
                               std::string_view source, const std::optional<std::string>& staff);

// Some pending proposal of this kind has a title at least 0.85 similar.
bool has_pending_duplicate(const WisdomStore& store, std::string_view kind, std::string_view text);

}  // namespace pelunox::wisdom
