#pragma once
// Shared pieces of the engine's tests: a git repository made with git and
// opened by the engine, and short ways to name its objects.

#include <gtest/gtest.h>

#include <string>

#include "agent-core/src/object_id.hpp"
#include "agent-core/src/repo.hpp"
#include "support/git_repo.hpp"

namespace pelunox::agent_core::test {

inline ObjectId oid(const std::string& hex)
{
    auto id = ObjectId::parse(hex);
    EXPECT_TRUE(id) << "not an object id: " << hex;
    return id.value_or(ObjectId());
}

// A repository made by git, with the engine's handle on it.
class RepoTest : public ::testing::Test {
protected:
    pelunox::test::GitRepo git;

    AgentRepo open() const
    {
        auto repo = AgentRepo::discover(git.path());
        if (!repo)
            throw std::runtime_error(repo.error().to_string());
        return std::move(*repo);
    }
    // The id of a revision as git sees it.
    ObjectId id(const std::string& revision) const { return oid(git.rev(revision)); }
};

}  // namespace pelunox::agent_core::test
