// Decoding what the webview reports for a bridge call.

#include <gtest/gtest.h>

#include "browser_agent/adapter/bridge.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

TEST(BridgeReply, DecodesOnceOrTwice)
{
    // The webview reports the JSON text of the JSON text the bridge made.
    auto twice = decode_bridge_reply(R"("{\"success\":true,\"n\":1}")");
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, Json({{"success", true}, {"n", 1}}));
    auto once = decode_bridge_reply(R"({"success":false,"error":"boom"})");
    ASSERT_TRUE(once);
    EXPECT_EQ((*once)["error"], "boom");
    EXPECT_TRUE(decode_bridge_reply("null").value().is_null());
    auto broken = decode_bridge_reply("{not json");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("parse error"), std::string::npos);
}

TEST(BridgeReply, TheCallScriptQuotesTheActionAsJson)
{
    auto script = bridge_call_script("a\"); alert(1); (\"", Json{{"index", 3}});
    EXPECT_NE(script.find(R"(run("a\"); alert(1); (\"", {"index":3}))"), std::string::npos) << script;
    EXPECT_NE(script.find("{success:false,error:String(e)}"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter
