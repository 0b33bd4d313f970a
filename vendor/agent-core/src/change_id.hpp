#pragma once
// ChangeId: the stable id of a change, kept in a commit message as the
// trailer line "Change-Id: <value>" so that it survives rebases.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::agent_core {

struct ChangeId {
    std::string value;

    // A new random version-4 UUID, lower-case and hyphenated (36 characters).
    static ChangeId generate();

    // The value of one "Change-Id: <value>" line: the token exactly as
    // written, optional blanks, a colon and a value that is not blank; the
    // line may be surrounded by white space. Anything else gives nothing.
    static std::optional<ChangeId> parse_trailer(std::string_view line);

    friend bool operator==(const ChangeId&, const ChangeId&) = default;
};

}  // namespace pelunox::agent_core
