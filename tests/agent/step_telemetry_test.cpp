// Request statistics and the prompt-cache telemetry log.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/step/step_telemetry.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent {
namespace {

// Checks how a request is measured and how its cache usage is logged. compute_request_stats counts
// characters and hashes the system text with the tool definitions; format_cache_log_line turns
// those figures and the usage into one line, which append_cache_log writes to ai/cache.log under
// the data folder.
TEST(CacheTelemetry, RequestStats)
{
    std::vector<llm::ChatRequestMessage> messages = {
        llm::ChatRequestMessage::simple("system", "Sé"),
        llm::ChatRequestMessage::simple("user", "hello"),
        llm::ChatRequestMessage::simple("assistant", "ok").with_images({"data:image/png;base64,AAAA"}),
    };
    std::vector<llm::ToolDef> tools = {{"t", "dé", Json::parse(R"({"type":"object"})")}};
    RequestStats s = compute_request_stats(messages, tools);
    // Characters are counted, not bytes: the accented letter takes two bytes in UTF-8 but counts
    // once.
    EXPECT_EQ(s.system_chars, 2u);
    // Name, description and the serialised schema, whose text is 17 characters long.
    EXPECT_EQ(s.tool_chars, 1u + 2u + 17u);
    // "hello" and "ok" make 5 + 2; the attached image adds nothing.
    EXPECT_EQ(s.conversation_chars, 7u);
    // Each call continues from the previous hash, so the order of system text, name, description
    // and schema matters.
    uint64_t h = fnv1a64("Sé");
    h = fnv1a64("t", h);
    h = fnv1a64("dé", h);
    h = fnv1a64(R"({"type":"object"})", h);
    EXPECT_EQ(s.prefix_hash, h);
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);

    // Without a system message the hash covers the tools alone.
    RequestStats no_system = compute_request_stats({llm::ChatRequestMessage::simple("user", "x")}, tools);
    EXPECT_EQ(no_system.system_chars, 0u);
    EXPECT_EQ(no_system.prefix_hash, fnv1a64(R"({"type":"object"})", fnv1a64("dé", fnv1a64("t"))));
}

TEST(CacheTelemetry, LogLine)
{
    CacheLogEntry e{"s1", 3, "anthropic", "claude-x", {}, {}};
    e.usage.input = 1000;
    e.usage.cache_read = 250;
    e.stats = RequestStats{10'003, 400, 81, 255};
    // Four characters count as one token, rounded down: 10003 gives 2500 and 81 gives 20. The
    // share is 250 of 1000, and the hash 255 is padded to sixteen hex digits.
    EXPECT_EQ(format_cache_log_line("2025-01-02T03:04:05", e),
              "2025-01-02T03:04:05 session=s1 step=3 provider=anthropic model=claude-x input=1000 cached=250 "
              "(25.0%) write=0 head=00000000000000ff sys=~2500 tools=~100 hist=~20 tok");

    test::TempDir dir;
    append_cache_log(dir.path(), e);
    e.usage.input = 0;
    append_cache_log(dir.path(), e);  // no input tokens: no line
    // The user's alone, as every file of the data folder.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "ai" / "cache.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() / "ai").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(dir.path() / "ai" / "cache.log");
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.find(" session=s1 step=3 "), std::string::npos);

    // A data directory where "ai" cannot be made: nothing happens.
    std::ofstream(dir.path() / "file") << "x";
    // Input is above zero again, so a missing line can only come from the path: "file" is a
    // regular file and cannot hold a folder.
    e.usage.input = 5;
    append_cache_log(dir.path() / "file", e);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "file" / "ai"));
}

}  // namespace
}  // namespace pelunox::agent
