#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/store.hpp"
#include "secrets/secrets_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

namespace fs = std::filesystem;
using pelunox::test::read_text;
using pelunox::test::TempDir;
using pelunox::test::write_text;

std::vector<std::string> ids_of(const ChannelStore& store)
{
    std::vector<std::string> out;
    for (const auto& c : store.list())
        out.push_back(c.id);
    return out;
}

// Files set aside next to the channels file.
std::vector<fs::path> set_aside(const TempDir& home)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.path() / "data"))
        if (e.path().filename().string().starts_with("channels.json.corrupt-"))
            out.push_back(e.path());
    return out;
}

TEST(ChannelStore, FilesThatDoNotReadStartEmptyAndAreKeptAside)
{
    const std::string good = R"({"a": {"id": "a"}})";
    struct Case {
        const char* name;
        std::string text;
        bool kept;  // a copy is set aside
    };
    const Case cases[] = {
        {"empty file", "", false},
        {"array", "[]", true},
        {"byte-order mark", "\xEF\xBB\xBF" + good, true},
        {"trailing text", good + " x", true},
        {"not UTF-8", "{\"a\": {\"id\": \"\xFF\"}}", true},
        {"one bad record among good ones", R"({"a": {"id": "a"}, "b": {"title": "no id"}, "c": {"id": "c"}})", true},
        {"duplicate member in a record", R"({"a": {"id": "a", "id": "b"}})", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        write_text(channels_path(home.path()), k.text);
        auto store = ChannelStore::load(home.path());
        EXPECT_TRUE(store.list().empty());
        // The next write cannot lose what the unreadable file held.
        ASSERT_TRUE(store.put(Channel{.id = "new"}));
        auto aside = set_aside(home);
        if (k.kept) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(read_text(aside[0]), k.text);
        } else {
            EXPECT_TRUE(aside.empty());
        }
        EXPECT_EQ(ids_of(ChannelStore::load(home.path())), std::vector<std::string>{"new"});
    }
}

TEST(ChannelStore, LoadsByRecordIdAndRewritesOlderScopedKeys)
{
    TempDir home;
    write_text(channels_path(home.path()),
               R"({"ws1/tg-main": {"id": "old", "title": "Bot"}, "x": {"id": "y"}, "b10": {"id": "b10"},
                   "b2": {"id": "b2"}, "Tg": {"id": "Tg"}})");
    auto store = ChannelStore::load(home.path());
    EXPECT_EQ(ids_of(store), (std::vector<std::string>{"Tg", "b10", "b2", "tg-main", "y"}));
    EXPECT_EQ(store.get("tg-main")->title, "Bot");
    EXPECT_FALSE(store.get("x"));
    EXPECT_FALSE(store.get("TG"));
    EXPECT_EQ(store.get_in("any scope", "y"), store.get("y"));

    ASSERT_TRUE(store.remove("b10"));
    Json saved = parse_json(read_text(store.path())).value();
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Tg", "b2", "tg-main", "y"}));
}

TEST(ChannelStore, WritesThePrettyFormPrivately)
{
    TempDir home;
    auto store = ChannelStore::load(home.path());
    store.save();
    EXPECT_EQ(read_text(store.path()), "{}");

    Channel c{.id = "ch", .title = "دفتر \"main\"\n", .config = Json{{"z", 1}, {"a", Json::array()}}};
    ASSERT_TRUE(store.put(c));
    const std::string text = read_text(store.path());
    EXPECT_TRUE(text.starts_with("{\n  \"ch\": {\n    \"id\": \"ch\",\n    \"workspace\": \"\",\n")) << text;
    EXPECT_NE(text.find("\"title\": \"دفتر \\\"main\\\"\\n\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"config\": {\n      \"z\": 1,\n      \"a\": []\n    },\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"state\": null,\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("    \"builtin\": false\n  }\n}")) << text;

    struct stat st {};
    ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Read back exactly.
    EXPECT_EQ(ChannelStore::load(home.path()).get("ch"), store.get("ch"));
}

TEST(ChannelStore, ChangesAndWhatTheyWrite)
{
    TempDir home;
    auto store = ChannelStore::load(home.path());
    ASSERT_TRUE(store.put(Channel{.id = "a", .title = "first", .allow_from = {"p"}}));
    ASSERT_TRUE(store.put(Channel{.id = "a", .title = "second"}));
    EXPECT_EQ(store.get("a"), (Channel{.id = "a", .title = "second"}));

    // An unknown id: set_state writes nothing, remove still rewrites.
    fs::remove(store.path());
    store.set_state("missing", Json{{"last_update_id", 5}});
    EXPECT_FALSE(fs::exists(store.path()));
    EXPECT_FALSE(store.get("missing"));
    ASSERT_TRUE(store.remove("missing"));
    EXPECT_TRUE(fs::exists(store.path()));

    store.set_state("a", Json{{"last_update_id", 7}});
    EXPECT_EQ(ChannelStore::load(home.path()).get("a")->state, (Json{{"last_update_id", 7}}));

    // update: one read-modify-write; the id cannot move, no change writes nothing.
    EXPECT_FALSE(store.update("missing", [](Channel&) { return true; }));
    fs::remove(store.path());
    EXPECT_TRUE(store.update("a", [](Channel&) { return false; }));
    EXPECT_FALSE(fs::exists(store.path()));
    EXPECT_TRUE(store.update("a", [](Channel& c) {
        c.id = "elsewhere";
        return c.ignore_peer("spam", "Spam");
    }));
    EXPECT_FALSE(store.get("elsewhere"));
    EXPECT_EQ(ChannelStore::load(home.path()).get("a")->ignore.size(), 1u);

    // The reset's clear empties the table in memory and leaves the file.
    const std::string file = test::read_text(store.path());
    store.clear_all();
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(test::read_text(store.path()), file);
}

TEST(ChannelStore, RefusesIdsThatCannotRoundTrip)
{
    TempDir home;
    auto store = ChannelStore::load(home.path());
    for (const char* id : {"", "  ", "\t\u3000", "ws/tg", "/"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(store.put(Channel{.id = id}));
    }
    EXPECT_EQ(store.put(Channel{.id = "a/b"}).error().message(), "channel id must not contain '/'");
    EXPECT_EQ(store.put(Channel{.id = " "}).error().message(), "channel id must not be empty");
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(store.path()));
}

TEST(ChannelStore, LiteralBotTokensMoveIntoTheSecretsStore)
{
    TempDir home;
    // The protection key of the secrets file lives in the user's config.
    pelunox::test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "user-config").string()};
    write_text(channels_path(home.path()),
               R"({"tg-old": {"id": "tg-old", "connector": "telegram", "config": {"token_ref": "111:old"}}})");
    auto store = ChannelStore::load(home.path());
    auto secrets = std::make_shared<secrets::FileSecrets>(secrets::FileSecrets::load(home.path()));
    store.keep_tokens_in(secrets, [](std::string_view connector) { return connector == "telegram"; });

    // Already held channels move at once.
    EXPECT_EQ(store.get("tg-old")->config["token_ref"], "secret:channel.tg-old.token");
    EXPECT_EQ(secrets->get("channel.tg-old.token"), "111:old");

    ASSERT_TRUE(store.put(Channel{.id = "tg", .connector = "telegram",
                                  .config = Json{{"token_ref", "123:abc"}, {"base_url", "http://127.0.0.1:1"}}}));
    ASSERT_TRUE(store.put(Channel{.id = "ref", .connector = "telegram", .config = Json{{"token_ref", "secret:mine"}}}));
    ASSERT_TRUE(store.put(Channel{.id = "hook", .connector = "generic-webhook", .config = Json{{"token_ref", "keep"}}}));
    EXPECT_TRUE(store.update("ref", [](Channel& c) {
        c.config["token_ref"] = "456:def";
        return true;
    }));

    EXPECT_EQ(to_compact_json(store.get("tg")->config),
              R"({"token_ref":"secret:channel.tg.token","base_url":"http://127.0.0.1:1"})");
    EXPECT_EQ(store.get("ref")->config["token_ref"], "secret:channel.ref.token");
    EXPECT_EQ(store.get("hook")->config["token_ref"], "keep");
    const std::string file = read_text(store.path());
    EXPECT_EQ(file.find("123:abc"), std::string::npos);
    EXPECT_EQ(file.find("456:def"), std::string::npos);
    EXPECT_EQ(file.find("111:old"), std::string::npos);

    auto reread = secrets::FileSecrets::load(home.path());
    EXPECT_EQ(reread.get("channel.tg.token"), "123:abc");
    EXPECT_EQ(reread.get("channel.ref.token"), "456:def");
    EXPECT_EQ(read_text(secrets::secrets_path(home.path())).find("123:abc"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::connectors
