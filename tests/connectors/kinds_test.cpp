#include <gtest/gtest.h>

#include <map>
#include <string>

#include "connectors/kinds.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

namespace fs = std::filesystem;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;

TEST(ConnectorKinds, ReadingConnectorToml)
{
    struct Case {
        const char* name;
        std::string text;
        bool reads;
        const char* json;  // the JSON form when it reads
    };
    const Case cases[] = {
        {"name only", "name = \"solo\"\n", true,
         R"({"name":"solo","version":"","kind":"","runtime":"native","description":""})"},
        {"all five and extras", R"(name = "k"
version = "1.0"
kind = "message"
runtime = "plugin:x"
description = "d"
other = 5
[capabilities]
inputs = [{ id = "message.received" }]
)",
         true, R"({"name":"k","version":"1.0","kind":"message","runtime":"plugin:x","description":"d"})"},
        {"empty name accepted", "name = \"\"\n", true,
         R"({"name":"","version":"","kind":"","runtime":"native","description":""})"},
        {"no name", "version = \"1\"\n", false, nullptr},
        {"empty file", "", false, nullptr},
        {"numeric name", "name = 5\n", false, nullptr},
        {"numeric runtime", "name = \"k\"\nruntime = 1\n", false, nullptr},
        {"table description", "name = \"k\"\n[description]\na = 1\n", false, nullptr},
        {"boolean version", "name = \"k\"\nversion = true\n", false, nullptr},
        {"not TOML", "name = \n", false, nullptr},
        {"not UTF-8", "name = \"k\xFF\"\n", false, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        fs::path file = t.path() / "config" / "ai" / "connectors" / "foo" / "connector.toml";
        write_text(file, k.text);
        auto c = load_connector_config(file);
        ASSERT_EQ(c.has_value(), k.reads);
        if (!c)
            continue;
        EXPECT_EQ(to_compact_json(connector_config_json(*c)), k.json);
        EXPECT_EQ(c->dir, file.parent_path());
    }
    TempDir t;
    EXPECT_FALSE(load_connector_config(t.path() / "missing" / "connector.toml"));
    EXPECT_EQ(default_runtime(), "native");
}

// The four shipped kinds, line by line.
const std::map<std::string, std::string>& builtin_texts()
{
    static const std::map<std::string, std::string> texts{
        {"pelunox-bridge-entry",
         "name = \"pelunox-bridge-entry\"\nversion = \"0.1.0\"\nkind = \"webhook\"\nruntime = \"bridge\"\n"
         "description = \"A static-IP entry point reserved on the pelunox-bridge. HTTPS webhooks POST to "
         "/entry/:channel_id; the bridge forwards the payload over wss to this manager. Channels that need a "
         "stable public URL (no static IP on the box) use this.\"\n"},
        {"generic-webhook",
         "name = \"generic-webhook\"\nversion = \"0.1.0\"\nkind = \"webhook\"\nruntime = \"http\"\n"
         "description = \"A plain HTTP/HTTPS endpoint served locally (own connection, no bridge needed). POST "
         "/hook/:channel_id on the local manager.\"\n"},
        {"secretary-webapp",
         "name = \"secretary-webapp\"\nversion = \"0.2.0\"\nkind = \"message\"\nruntime = \"webapp\"\n"
         "description = \"A Secretary web-app channel: a signed-in web session (any site added through the Add "
         "Web App wizard) driven through the Secretary's dedicated Chromium profile. Inbound is polled by the "
         "secretary daemon (DOM-diff watch); outbound goes through the app UI via the LLM driver using the "
         "trained per-action recipes. Channels are created by the Secretary connect flow (secretary-<app>).\"\n"},
        {"webapp-network",
         "name = \"webapp-network\"\nversion = \"0.1.0\"\nkind = \"message\"\nruntime = \"webapp-network\"\n"
         "description = \"A browser-free web-app channel: the app runs at the NETWORK level through its "
         "installed webapp skill's built-in endpoints (embedded QuickJS). Inbound arrives over a "
         "runtime-supervised realtime socket (the skill's connect endpoint); outbound/interfaces are served by "
         "the skill's protocol endpoints. No browser, no DOM. Channels are created by the network login flow "
         "(secretary-<app>).\"\n"},
        {"telegram-api",
         "name = \"telegram-api\"\nversion = \"0.1.0\"\nkind = \"message\"\nruntime = \"native\"\n"
         "description = \"A Telegram bot driven through the Telegram Bot API: inbound by a getUpdates long poll, "
         "outbound by sendMessage. The channel's config names the bot token (token_ref, best a secret: reference) "
         "and, when not the public API, the base_url.\"\n"},
    };
    return texts;
}

TEST(ConnectorKinds, SeedingWritesTheBuiltInFilesOnlyWhereMissing)
{
    TempDir home;
    const fs::path base = connectors_dir(home.path());
    seed_connector_folders(home.path());
    const std::map<std::string, std::size_t> sizes{
        {"pelunox-bridge-entry", 332}, {"generic-webhook", 217}, {"secretary-webapp", 476}, {"webapp-network", 486},
        {"telegram-api", 327}};
    for (const auto& [name, text] : builtin_texts()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_text(base / name / "connector.toml"), text);
        EXPECT_EQ(text.size(), sizes.at(name));
        auto c = load_connector_config(base / name / "connector.toml");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->name, name);
    }
    EXPECT_EQ(to_compact_json(connector_config_json(*load_connector_config(base / "generic-webhook" / "connector.toml"))),
              R"({"name":"generic-webhook","version":"0.1.0","kind":"webhook","runtime":"http","description":)"
              R"("A plain HTTP/HTTPS endpoint served locally (own connection, no bridge needed). POST /hook/:channel_id on the local manager."})");

    // An edit, even a broken file, stays; a deleted file and a folder
    // without its file get theirs back.
    write_text(base / "generic-webhook" / "connector.toml", "name = \"generic-webhook\"\nruntime = \"sidecar\"\n");
    write_text(base / "secretary-webapp" / "connector.toml", "not toml [");
    fs::remove(base / "webapp-network" / "connector.toml");
    fs::remove_all(base / "pelunox-bridge-entry");
    fs::create_directories(base / "pelunox-bridge-entry");
    seed_connector_folders(home.path());
    EXPECT_EQ(read_text(base / "generic-webhook" / "connector.toml"), "name = \"generic-webhook\"\nruntime = \"sidecar\"\n");
    EXPECT_EQ(read_text(base / "secretary-webapp" / "connector.toml"), "not toml [");
    EXPECT_EQ(read_text(base / "webapp-network" / "connector.toml"), builtin_texts().at("webapp-network"));
    EXPECT_EQ(read_text(base / "pelunox-bridge-entry" / "connector.toml"), builtin_texts().at("pelunox-bridge-entry"));
}

TEST(ConnectorKinds, SeedingIntoAnUnwritableDirectoryIsQuiet)
{
    TempDir home;
    write_text(home.path() / "config", "a file where the folder belongs");
    seed_connector_folders(home.path());
    EXPECT_FALSE(fs::exists(connectors_dir(home.path())));
}

}  // namespace
}  // namespace pelunox::connectors
