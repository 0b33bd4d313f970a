// Input entries computed from channel records: kind, source, sender
// identity and feeds by connector and configuration, one entry per selected
// input capability, and the entry id helpers.
#include <gtest/gtest.h>

#include "input_rules/input_entry.hpp"

namespace pelunox::input_rules {
namespace {

// The configuration defaults to an empty object, so a row without settings still hands over an
// object to look keys up in.
connectors::Channel channel(std::string id, std::string connector, Json config = Json::object(),
                            std::string title = "")
{
    connectors::Channel c;
    c.id = std::move(id);
    c.connector = std::move(connector);
    c.config = std::move(config);
    c.title = std::move(title);
    return c;
}

// Only the id and title matter to these tests; an empty title lets them check what stands in for
// it.
connectors::Capability input(std::string id, std::string title = "")
{
    return connectors::Capability{std::move(id), std::move(title), "", std::nullopt};
}

TEST(InputEntry, OwnEntryByConnectorAndConfiguration)
{
    // One channel with the values its own entry must have; the entry's id, channel and filterable
    // flag are not listed because the loop derives them from the row.
    struct Row {
        connectors::Channel ch;
        std::string kind, source, uid;
        bool stable;
        std::vector<std::string> feeds;
    };
    // The source is taken from the "webapp" key, else "device_id", else the connector, and is
    // empty without any of them. Social rows have a second, filtered feed beside the raw one. In
    // the last row the "webapp" key changes the source alone: kind and uid stay "other" and "id",
    // since neither the channel's id nor its connector makes it a web-app channel.
    const Row rows[] = {
        {channel("tg", "telegram-api"), "other", "connector \u00b7 telegram-api", "platform-id", true, {"tg"}},
        {channel("secretary-shop", "secretary-webapp", Json{{"webapp", "shop"}}), "social", "web app \u00b7 shop",
         "name-hash", false, {"secretary-shop", "secretary_shop"}},
        // The id alone makes a web-app channel, whatever its connector.
        {channel("secretary-x", "webhook"), "social", "connector \u00b7 webhook", "name-hash", false,
         {"secretary-x", "secretary_x"}},
        {channel("ph", "pelunox-mobile", Json{{"input", "sms"}, {"device_id", "pixel"}}), "social",
         "device \u00b7 pixel", "phone", true, {"ph", "secretary_ph"}},
        {channel("ph", "pelunox-mobile", Json{{"input", "notification"}}), "notification",
         "connector \u00b7 pelunox-mobile", "package", true, {"ph"}},
        {channel("ph", "pelunox-mobile", Json{{"input", "calls"}}), "other", "connector \u00b7 pelunox-mobile", "id",
         true, {"ph"}},
        {channel("pl", "plugin:sms-bridge", Json{{"input", "sms"}}), "social", "connector \u00b7 plugin:sms-bridge",
         "phone", true, {"pl", "secretary_pl"}},
        {channel("em", "email"), "social", "connector \u00b7 email", "address", true, {"em", "secretary_em"}},
        {channel("wa", "pelunox-whatsapp"), "social", "connector \u00b7 pelunox-whatsapp", "address", true,
         {"wa", "secretary_wa"}},
        // Not one of the messaging connectors, yet its senders are addresses.
        {channel("gm", "work-email"), "other", "connector \u00b7 work-email", "address", true, {"gm"}},
        {channel("hook", ""), "other", "", "id", true, {"hook"}},
        // A configured input that is not a text counts as none; the web-app key wins over the device.
        {channel("d", "pelunox-mobile", Json{{"input", 7}, {"webapp", "a"}, {"device_id", "b"}}), "other",
         "web app \u00b7 a", "id", true, {"d"}},
    };
    for (const auto& row : rows) {
        // Names the channel and connector in a failure message, as the rows share the same checks.
        SCOPED_TRACE(row.ch.id + " " + row.ch.connector);
        auto e = entry_from_channel(row.ch);
        EXPECT_EQ(e.id, row.ch.id);
        EXPECT_EQ(e.channel, row.ch.id);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.source, row.source);
        EXPECT_EQ(e.uid, row.uid);
        EXPECT_EQ(e.uid_stable, row.stable);
        // In every row an entry can be filtered exactly when its kind is social, which is also
        // when it has the second feed.
        EXPECT_EQ(e.filterable, row.kind == "social");
        EXPECT_EQ(e.feeds, row.feeds);
        // The channel record alone yields no rules or workflows; both lists start empty.
        EXPECT_TRUE(e.rules.empty() && e.workflows.empty());
    }
}

TEST(InputEntry, CopiesTitleStateAndMutedPeers)
{
    auto c = channel("tg", "telegram-api", Json::object(), "Support");
    c.workspace = "ws1";
    c.enabled = false;
    c.allow_from = {"42", "43"};
    c.ignore = {{"spam", "Spammer", "2026-01-01T00:00:00+00:00", {"c1x"}}};
    auto e = entry_from_channel(c);
    EXPECT_EQ(e.title, "Support");
    EXPECT_EQ(e.workspace, "ws1");
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.allow_from, c.allow_from);
    ASSERT_EQ(e.ignored.size(), 1u);
    // Muted peers are held as JSON, so the dump also fixes the order of their keys.
    EXPECT_EQ(e.ignored[0].dump(),
              R"({"peer":"spam","title":"Spammer","at":"2026-01-01T00:00:00+00:00","aliases":["c1x"]})");
    // A channel without a title is shown under its id.
    EXPECT_EQ(entry_from_channel(channel("tg", "telegram-api")).title, "tg");
}

TEST(InputEntry, OneEntryPerSelectedInputCapability)
{
    auto c = channel("ph", "pelunox-mobile", Json{{"input", "sms"}}, "Phone");
    // The configured input "sms" selects the first two capabilities and leaves out "calls". The
    // second has no title, so its entry falls back to the capability id.
    c.capabilities.inputs = {input("sms/in", "Incoming SMS"), input("sms/out"), input("calls", "Calls")};
    auto entries = entries_from_channel(c);
    ASSERT_EQ(entries.size(), 2u);
    // The first selected capability keeps the bare channel id. Later ones append their own id with
    // its slash turned into a dot: "sms/out" of "ph" becomes "ph/sms.out".
    EXPECT_EQ(entries[0].id, "ph");
    EXPECT_EQ(entries[0].title, "Incoming SMS");
    EXPECT_EQ(entries[0].feeds, (std::vector<std::string>{"ph", "secretary_ph"}));
    EXPECT_EQ(entries[1].id, "ph/sms.out");
    EXPECT_EQ(entries[1].title, "sms/out");
    // The feeds follow the entry's id, not the channel's, so two inputs of one channel do not
    // share a feed.
    EXPECT_EQ(entries[1].feeds, (std::vector<std::string>{"ph/sms.out", "secretary_ph/sms.out"}));
    for (const auto& e : entries) {
        // The entry's title now names the capability, so the channel's title moves to the front of
        // the source.
        EXPECT_EQ(e.source, "Phone \u00b7 connector \u00b7 pelunox-mobile");
        EXPECT_EQ(e.kind, "social");
        EXPECT_EQ(e.channel, "ph");
    }

    // No configured input selects every capability; none matching gives the own entry.
    c.config = Json::object();
    EXPECT_EQ(entries_from_channel(c).size(), 3u);
    // "calls" holds no slash, so its id is appended unchanged.
    EXPECT_EQ(entries_from_channel(c)[2].id, "ph/calls");
    c.config = Json{{"input", "mms"}};
    auto own = entries_from_channel(c);
    ASSERT_EQ(own.size(), 1u);
    // With nothing selected the list is not empty: it holds the channel's own entry, equal in
    // every compared field.
    EXPECT_EQ(own[0], entry_from_channel(c));
}

TEST(InputEntry, SourceJoinsChannelTitleAndOwnSource)
{
    struct Row {
        std::string connector, title, source;
    };
    // The separator appears only between two non-empty parts, so a missing title or connector
    // leaves no stray dot.
    const Row rows[] = {
        {"telegram-api", "Bot", "Bot \u00b7 connector \u00b7 telegram-api"},
        {"", "Bot", "Bot"},
        {"telegram-api", "", "connector \u00b7 telegram-api"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        auto c = channel("tg", row.connector, Json::object(), row.title);
        EXPECT_EQ(base_entry_for(c).source, row.source) << row.connector << "|" << row.title;
        // With an input present, the entry is built from a capability instead of the channel
        // alone, and its source must come out the same.
        c.capabilities.inputs = {input("message")};
        EXPECT_EQ(entries_from_channel(c)[0].source, row.source) << row.connector << "|" << row.title;
    }
}

TEST(InputEntry, EntryIdHelpers)
{
    using Refinement = std::optional<std::pair<std::string, std::string>>;
    // A refinement is "group:" or "chat:" directly after the channel's slash, with spaces around
    // its value trimmed. A value that is empty or blank counts as none, and so do a capability
    // suffix such as "sms.out" and a group that follows another segment.
    const std::pair<std::string, Refinement> refinements[] = {
        {"tg/group:  -100 ", Refinement{{"group", "-100"}}},
        {"tg/chat:42", Refinement{{"chat", "42"}}},
        {"tg/group:", std::nullopt},
        {"tg/chat:   ", std::nullopt},
        {"tg", std::nullopt},
        {"ph/sms.out", std::nullopt},
        {"tg/x/group:1", std::nullopt},
    };
    for (const auto& [id, want] : refinements)
        EXPECT_EQ(entry_refinement(id), want) << id;

    // The channel is what precedes the slash; an id without one is returned whole.
    EXPECT_EQ(channel_of_entry("tg/group:-100"), "tg");
    EXPECT_EQ(channel_of_entry("tg"), "tg");
    EXPECT_EQ(channel_of_entry(""), "");

    // A leading "secretary-" is replaced by "secretary_"; any other id gets "secretary_" put in
    // front. The hyphen decides, so plain "secretary" is prefixed like any other id, and a
    // refinement after the slash is kept.
    EXPECT_EQ(filtered_feed("secretary-"), "secretary_");
    EXPECT_EQ(filtered_feed("secretary"), "secretary_secretary");
    EXPECT_EQ(filtered_feed("secretary-shop/group:9"), "secretary_shop/group:9");
    EXPECT_EQ(filtered_feed("tg"), "secretary_tg");
}

TEST(InputEntry, JsonFormKeepsKeyOrderAndReadsBack)
{
    auto e = entry_from_channel(channel("secretary-shop", "secretary-webapp", Json{{"webapp", "shop"}}));
    // A rule and a workflow are added by hand so that the key order and the way back are checked
    // for nested records too.
    e.rules.push_back({"direct", "g1", "Sales", "secretary-shop"});
    e.workflows.push_back({"wf1", "Triage", "ws1"});
    Json j = e.to_json();
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "channel", "kind", "title", "source", "workspace", "enabled",
                                              "filterable", "feeds", "rules", "workflows", "ignored", "allow_from",
                                              "uid", "uid_stable"}));
    EXPECT_EQ(j["rules"][0].dump(), R"({"mode":"direct","group_id":"g1","group_title":"Sales","feed":"secretary-shop"})");
    EXPECT_EQ(j["workflows"][0].dump(), R"({"workflow_id":"wf1","workflow_name":"Triage","workspace":"ws1"})");
    auto back = InputEntry::from_json_text(j.dump());
    ASSERT_TRUE(back) << back.error().to_string();
    // Compares whole entries, so a field lost on the way out or in would show up here.
    EXPECT_EQ(*back, e);

    auto bad = InputEntry::from_json_text("7");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("expected struct InputEntry"), std::string::npos) << bad.error().message;
    // Only the nested rule is spoilt, so the error must name the inner type, InputRule, rather
    // than the entry around it.
    j["rules"][0] = "direct";
    bad = InputEntry::from_json_text(j.dump());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("expected struct InputRule"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace pelunox::input_rules
