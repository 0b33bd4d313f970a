// Reading the configuration folder, expanding environment references and
// sanitising names.

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/config.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text;

TEST(McpConfigDir, ReadsOnlyTomlFilesInNameOrder)
{
    TempDir dir;
    const auto d = dir.path();
    write_text(d / "a.toml.disabled", "command = \"x\"\n");
    write_text(d / "a.disabled", "command = \"x\"\n");
    write_text(d / "notes.txt", "command = \"x\"\n");
    write_text(d / "A.TOML", "command = \"x\"\n");
    write_text(d / ".toml", "command = \"x\"\n");
    std::filesystem::create_directories(d / "folder.toml");
    write_text(d / "bad_utf8.toml", "command = \"\xff\"\n");
    write_text(d / "args_string.toml", "args = \"--one\"\n");
    write_text(d / "dup_key.toml", "command = \"a\"\ncommand = \"b\"\n");
    write_text(d / "number.toml", "command = 5\n");
    write_text(d / "disabled.toml", "command = \"run\"\nenabled = false\n[extra]\nx = 1\n");
    write_text(d / "github.toml", "command = \"gh\"\n");
    write_text(d / "my.server.toml", "type = \"http\"\nurl = \"${MCP_URL}\"\n");
    write_text(d / "x.toml", "name = \"Docs Server\"\nargs = [\"a\", \"b\"]\n[env]\nK = \"v\"\n");
    write_text(d / "y1.toml", "name = \"docs\"\ncommand = \"first\"\n");
    write_text(d / "y2.toml", "name = \"docs\"\ncommand = \"second\"\n");

    testing::internal::CaptureStderr();
    auto configs = load_server_configs(d);
    std::string err = testing::internal::GetCapturedStderr();

    std::vector<std::string> names;
    for (auto& c : configs)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"disabled", "github", "my.server", "Docs Server", "docs", "docs"}));
    EXPECT_EQ(configs[1].command, "gh");
    EXPECT_EQ(configs[1].type, "stdio");
    EXPECT_FALSE(configs[1].url);
    EXPECT_TRUE(configs[1].args.empty() && configs[1].env.empty());
    EXPECT_EQ(configs[2].url, "${MCP_URL}");  // kept unexpanded until a connection
    EXPECT_EQ(configs[3].args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(configs[3].env.at("K"), "v");
    EXPECT_EQ(configs[5].command, "second");  // the later file names the same server

    for (const char* file : {"folder.toml", "bad_utf8.toml"})
        EXPECT_NE(err.find("mcp: failed to read server config " + (d / file).string() + ": "), std::string::npos)
            << file;
    for (const char* file : {"args_string.toml", "dup_key.toml", "number.toml"})
        EXPECT_NE(err.find("mcp: failed to parse server config " + (d / file).string() + ": "), std::string::npos)
            << file;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;
}

TEST(McpConfigDir, MissingFolderGivesNothingSilently)
{
    TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_server_configs(dir.path() / "absent").empty());
    EXPECT_TRUE(load_server_configs(dir.path()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(McpConfigDir, InvalidStemBytesBecomeReplacementCharacters)
{
    auto config = parse_server_config("command = \"x\"\n", "t", "a\xff");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "a\xEF\xBF\xBD");
}

TEST(McpEnvExpansion, Table)
{
    ScopedEnv home("HOME", "/h"), x("X", std::nullopt), e("E", ""), v("V", "${V}");
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : std::vector<Case>{{"${HOME}/x", "/h/x"},
                                            {"${X:-d}", "d"},
                                            {"${X}", "${X}"},
                                            {"${E:-d}", ""},
                                            {"$HOME", "$HOME"},
                                            {"a${B", "a${B"},
                                            {"${X}${HOME}", "${X}/h"},
                                            {"${V}", "${V}"},
                                            {"${X:-${HOME}}", "${HOME}"},
                                            {"${A_UNSET_VAR:-${B}}", "${B}"},
                                            {"${}", "${}"},
                                            {"${:-x}", "x"},
                                            {"${HOME", "${HOME"},
                                            {"${X:-}", ""}})
        EXPECT_EQ(expand_env_vars(in), out) << in;
}

TEST(McpEnvExpansion, ServerConfigKeepsNameTypeAndEnvKeys)
{
    ScopedEnv home("HOME", "/h");
    McpServerConfig c;
    c.name = "${HOME}";
    c.type = "${HOME}";
    c.command = "${HOME}/bin";
    c.args = {"${HOME}", "x"};
    c.env = {{"${K}", "${HOME}"}};
    auto out = expand_server_config(c);
    EXPECT_EQ(out.name, "${HOME}");
    EXPECT_EQ(out.type, "${HOME}");
    EXPECT_EQ(out.command, "/h/bin");
    EXPECT_EQ(out.args, (std::vector<std::string>{"/h", "x"}));
    EXPECT_EQ(out.env.at("${K}"), "/h");
    EXPECT_FALSE(out.url);
}

TEST(McpSanitize, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : std::vector<Case>{{"github", "github"},
                                            {"my-server", "my_server"},
                                            {"my.server", "my_server"},
                                            {"Files (local)", "Files__local_"},
                                            {"", "_"},
                                            {"a-b.c", "a_b_c"},
                                            {"na\xC3\xAFve", "na_ve"},  // one "_" per character
                                            {"x y", "x_y"},
                                            {"\xD9\xA3", "_"},
                                            {"a\xff" "b", "a_b"}})
        EXPECT_EQ(sanitize_name(in), out) << in;
}

}  // namespace
}  // namespace pelunox::mcp
