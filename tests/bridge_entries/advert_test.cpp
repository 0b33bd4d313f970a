/*
 * Checks which configurations announce themselves to the relay and what the announcement contains.
 * The fixture gives the registry a sender that parses each frame into a list, so the output of
 * publish_share can be read back without a network. Settings must be saved before publishing,
 * since publish_share is given the data folder and not a BridgeConfig.
 */
#include <gtest/gtest.h>

#include "bridge_entries/advert.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_entries {
namespace {

using bridge_config::BridgeConfig;

TEST(ShareAdvert, WhoAdvertises)
{
    struct Case {
        bool share;
        bool maker;
        std::string service;
        bool expected;
    };
    // Sharing is enough by itself. Otherwise the maker relay must be on and the service must start
    // with pelunox_ and have at least one character after it, so pelunox_u passes while the bare
    // prefix and xpelunox_u1 do not.
    const std::vector<Case> cases = {
        {true, false, "", true},          {false, true, "pelunox_u1", true}, {false, true, "pelunox_u", true},
        {false, false, "pelunox_u1", false}, {false, true, "pelunox_", false}, {false, true, "xpelunox_u1", false},
    };
    for (const auto& c : cases) {
        BridgeConfig cfg;
        cfg.share.enabled = c.share;
        cfg.pelunox.enabled = c.maker;
        cfg.pelunox.service = c.service;
        EXPECT_EQ(should_advertise(cfg), c.expected) << c.share << c.maker << c.service;
    }
}

class Publish : public ::testing::Test {
protected:
    test::TempDir dir;
    connectors::BridgeRegistry registry;
    std::vector<Json> sent;

    void SetUp() override
    {
        registry.set_sender([this](std::string f) {
            sent.push_back(Json::parse(f));
            return true;
        });
    }
};

TEST_F(Publish, MintsKeyAndSecretOnceAndCarriesKnownEntries)
{
    ASSERT_TRUE(BridgeConfig::update(dir.path(), [](BridgeConfig& c) { c.share.enabled = true; }));
    registry.api_entry.set("w1");
    publish_share(dir.path(), registry);
    // The second call must reuse the key and secret that the first one saved, which is why the two
    // frames have to be equal.
    publish_share(dir.path(), registry);
    ASSERT_EQ(sent.size(), 2u);
    auto stored = BridgeConfig::load(dir.path()).share;
    EXPECT_EQ(stored.key.size(), 48u);
    EXPECT_EQ(stored.api_secret.size(), 48u);
    EXPECT_EQ(sent[0], sent[1]);
    std::string system_id = bridge_config::load_or_create_system_id(dir.path());
    Json want = {{"type", "share.publish"}, {"service", "pelunox"}, {"name", "pelunox"}, {"device", ""},
                 {"pelunox_id", ""}, {"instance_id", "system:" + system_id}, {"shareable", true},
                 {"share_key", stored.key}, {"api_secret", stored.api_secret}, {"api_entry", "w1"}};
    EXPECT_EQ(sent[0].dump(), want.dump());  // keys in order, no stream_entry yet
}

TEST_F(Publish, DisabledShareUnderPerUserServiceEndsAfterShareable)
{
    ASSERT_TRUE(BridgeConfig::update(dir.path(), [](BridgeConfig& c) {
        c.pelunox = {.enabled = true, .service = "pelunox_u7"};
        c.device_name = " desk ";
    }));
    // The entry is known here on purpose: with sharing off it must still stay out of the frame, as
    // must the key and secret.
    registry.api_entry.set("w1");
    publish_share(dir.path(), registry);
    ASSERT_EQ(sent.size(), 1u);
    std::string system_id = bridge_config::load_or_create_system_id(dir.path());
    Json want = {{"type", "share.publish"}, {"service", "pelunox_u7"}, {"name", "desk"}, {"device", "desk"},
                 {"pelunox_id", "pelunox_u7"}, {"instance_id", "pelunox_u7@" + system_id}, {"shareable", false}};
    EXPECT_EQ(sent[0].dump(), want.dump());
    EXPECT_TRUE(BridgeConfig::load(dir.path()).share.key.empty());
}

TEST_F(Publish, NothingSentWithoutASession)
{
    registry.clear_sender();
    ASSERT_TRUE(BridgeConfig::update(dir.path(), [](BridgeConfig& c) { c.share.enabled = true; }));
    publish_share(dir.path(), registry);
    EXPECT_TRUE(sent.empty());
    // The key is minted and saved even though no frame could be sent.
    EXPECT_FALSE(BridgeConfig::load(dir.path()).share.key.empty());
}

}  // namespace
}  // namespace pelunox::bridge_entries
