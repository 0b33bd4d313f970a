// The registry of connector kinds: what a fresh data directory holds, which
// of two folders naming one kind wins, folders that are left out, exact
// lookups, and reading only at construction; deletions on the bus.

#include <gtest/gtest.h>

#include "connectors_fixture.hpp"

namespace pelunox::connectors::test {
namespace {

std::vector<std::string> names(const std::vector<ConnectorConfig>& kinds)
{
    std::vector<std::string> out;
    for (const auto& k : kinds)
        out.push_back(k.name);
    return out;
}

TEST(ConnectorRegistry, FreshDataDirectoryHoldsTheBuiltInKinds)
{
    pelunox::test::TempDir dir;
    auto manager = ConnectorManager::create(dir.path());
    EXPECT_EQ(names(manager->list_connectors()),
              (std::vector<std::string>{"generic-webhook", "pelunox-bridge-entry", "secretary-webapp", "telegram-api",
                                        "webapp-network"}));
    EXPECT_EQ(manager->base_dir(), dir.path() / "config" / "ai" / "connectors");
    ASSERT_TRUE(manager->get_connector("generic-webhook"));
    EXPECT_EQ(manager->get_connector("generic-webhook")->runtime, "http");
    EXPECT_FALSE(manager->get_connector("Generic-Webhook"));
    EXPECT_FALSE(manager->get_connector("generic-webhook "));
}

TEST(ConnectorRegistry, FoldersThatDoNotReadAreLeftOutAndTheLastListedWins)
{
    pelunox::test::TempDir dir;
    const fs::path kinds = dir.path() / "config" / "ai" / "connectors";
    write_kind(dir.path(), "x", "http", "one");
    write_kind(dir.path(), "x", "bridge", "two");
    write_kind(dir.path(), "zeta", "native");
    fs::create_directories(kinds / "empty-folder");
    write_text(kinds / "plain-file", "name = \"plain\"\n");
    write_text(kinds / "broken" / "connector.toml", "name = [\n");
    auto manager = ConnectorManager::create(dir.path());

    // The folder that the file system lists last decides.
    std::string last;
    for (const auto& e : fs::directory_iterator(kinds))
        if (e.path().filename() == "one" || e.path().filename() == "two")
            last = e.path().filename().string();
    auto x = manager->get_connector("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->runtime, last == "one" ? "http" : "bridge");
    EXPECT_EQ(names(manager->list_connectors()),
              (std::vector<std::string>{"generic-webhook", "pelunox-bridge-entry", "secretary-webapp", "telegram-api",
                                        "webapp-network", "x", "zeta"}));

    // A kind added later appears only in a manager built afterwards.
    write_kind(dir.path(), "late", "native");
    EXPECT_FALSE(manager->get_connector("late"));
    EXPECT_TRUE(ConnectorManager::create(dir.path())->get_connector("late"));
}

// Deletions without ids publish nothing.
TEST(ConnectorManager, PublishesDeletionsOnlyWithIds)
{
    pelunox::test::TempDir dir;
    auto manager = ConnectorManager::create(dir.path());
    InboundReceiver rx = manager->subscribe_inbound();
    manager->publish_delete("tg", "42", {});
    manager->publish_delete("tg", "42", {"m2", "m1"});
    auto item = rx.recv(std::chrono::milliseconds(0));
    ASSERT_TRUE(item && std::holds_alternative<InboundEventPtr>(*item)) << "not an event";
    const InboundDelete* d = std::get<InboundEventPtr>(*item)->as_delete();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->channel_id, "tg");
    EXPECT_EQ(d->peer, "42");
    EXPECT_EQ(d->message_ids, (std::vector<std::string>{"m2", "m1"}));
    EXPECT_FALSE(rx.recv(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace pelunox::connectors::test
