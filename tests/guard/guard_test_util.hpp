#pragma once
// Shared helpers of the guard tests: compiling a policy text, and a data
// directory of their own so that reports never reach the user's files.

#include <gtest/gtest.h>

#include <string>

#include "guard/guard.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

inline guard::Guard compile(const std::string& json, guard::Here here = {})
{
    auto g = guard::Guard::compile_from_json(json, here);
    EXPECT_TRUE(g) << json << ": " << (g ? "" : g.error().to_string());
    return g ? std::move(*g) : guard::Guard();
}

inline const char* kind_name(guard::Verdict::Kind k)
{
    switch (k) {
    case guard::Verdict::Kind::Allow: return "allow";
    case guard::Verdict::Kind::Confirm: return "confirm";
    case guard::Verdict::Kind::Deny: return "deny";
    }
    return "?";
}

// Points PELUNOX_DATA_DIR at a temporary folder for the whole test binary.
class DataDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override { env_ = std::make_unique<ScopedEnv>("PELUNOX_DATA_DIR", dir_.path().string()); }
    void TearDown() override { env_.reset(); }

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace pelunox::test
