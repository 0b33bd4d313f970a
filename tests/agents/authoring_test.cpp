// The slug a persona name becomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/authoring.hpp"

using namespace pelunox::agents;

// Normalizing turns typed text into a slug and validation judges a finished slug, each checked on
// its own.
TEST(AgentSlugs, NormalizeAndValidate)
{
    const std::string zwnj = "\xE2\x80\x8C";
    const std::string persian = "\xD9\x86\xD9\x88\xDB\x8C\xD8\xB3\xD9\x86\xD8\xAF\xD9\x87";  // نویسنده
    EXPECT_EQ(agent_slug_normalize("  Code   Reviewer \t"), "Code-Reviewer");
    EXPECT_EQ(agent_slug_normalize(persian + zwnj + persian), persian + persian);
    // The byte order mark and the zero width space vanish, while the plain space after them
    // becomes the hyphen.
    EXPECT_EQ(agent_slug_normalize("\xEF\xBB\xBFx\xE2\x80\x8B y"), "x-y");

    struct Case {
        std::string slug;
        bool valid;
    };
    // Reserved names match by exact case, so "Plan" passes where "plan" fails; 64 letters are the
    // longest run accepted.
    std::vector<Case> cases = {
        {"Code-Reviewer", true}, {"Plan", true},        {"plan", false},     {"main", false},
        {"auto", false},         {"a.b", false},        {"a/b", false},      {"--", false},
        {"_x_", true},           {"", false},           {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},                  {persian, true},     {"r2d2", true},
        {"\xD9\xA3", true},  // Arabic-Indic digit three
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent_slug_valid(c.slug), c.valid) << c.slug;
}
