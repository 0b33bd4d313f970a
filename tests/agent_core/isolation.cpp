// libgit2 inside the test process, and the engine, read no user or system
// configuration, so identities and settings come from the test repositories
// alone.

#include <git2.h>
#include <stdlib.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

class LibgitIsolation : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The engine reads the files git reads, named by git's variables.
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        git_libgit2_init();
        for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                          GIT_CONFIG_LEVEL_PROGRAMDATA})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty_.path().c_str());
    }

private:
    pelunox::test::TempDir empty_;
};

const auto* const isolation = ::testing::AddGlobalTestEnvironment(new LibgitIsolation);

}  // namespace
