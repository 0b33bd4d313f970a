// Every test of this binary runs with its own configuration and data folders,
// so that nothing of the user's condenser settings, trust store or tee files
// is read or written.
#include <gtest/gtest.h>

#include "condense/support.hpp"

namespace {

class IsolatedFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
        for (const char* v : {"CONDENSE_NO_TOML", "CONDENSE_TRUST_PROJECT_FILTERS", "CONDENSE_TEE", "CONDENSE_TEE_DIR",
                              "PELUNOX_CONDENSE", "PELUNOX_SHELL", "COMPOSER_BIN_DIR", "CI", "GITHUB_ACTIONS",
                              "GITLAB_CI", "JENKINS_URL", "BUILDKITE"})
            ::unsetenv(v);
    }

private:
    condense_test::TempDir dir_;
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedFolders);

}  // namespace
