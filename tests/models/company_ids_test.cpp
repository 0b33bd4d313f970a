// Company ids in their forms: normalised, sanitised, a workspace's company
// and the built-in Secretary's id.

#include <gtest/gtest.h>

#include "models/company_ids.hpp"

using namespace pelunox::models;

// Each id is passed raw to three functions that build on the same rules: normalising trims
// whitespace, Unicode spaces included, and turns an empty id into "default"; sanitising also drops
// characters such as spaces, slashes, dots and non-Latin letters. The secretary id loses its
// suffix only when the normalised id is "default", so "../..", which becomes "default" only by
// sanitising, keeps "-default".
TEST(CompanyIds, Forms)
{
    struct Case {
        std::string in;
        std::string normalized;
        std::string sanitized;
        std::string secretary;
    };
    const Case cases[] = {
        {"acme", "acme", "acme", "builtin-secretary-acme"},
        {"  Acme \n", "Acme", "Acme", "builtin-secretary-Acme"},
        {"", "default", "default", "builtin-secretary"},
        {" default ", "default", "default", "builtin-secretary"},
        {"a b/c.d_e-f", "a b/c.d_e-f", "abcd_e-f", "builtin-secretary-abcd_e-f"},
        {"شرکت", "شرکت", "default", "builtin-secretary-default"},
        {"../..", "../..", "default", "builtin-secretary-default"},
        {"\u00a0x\u2003", "x", "x", "builtin-secretary-x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_company_id(c.in), c.normalized) << c.in;
        EXPECT_EQ(sanitize_company_id(c.in), c.sanitized) << c.in;
        EXPECT_EQ(builtin_secretary_id(c.in), c.secretary) << c.in;
    }
    EXPECT_EQ(workspace_company(""), "default");
    EXPECT_EQ(workspace_company("  "), "default");
    // A blank company becomes "default", but any other is returned untrimmed.
    EXPECT_EQ(workspace_company(" acme"), " acme");
}
