// The decision trail's queue: the cap of 60, the text cut by characters,
// the order of recent entries and the JSON form of an entry.
#include <gtest/gtest.h>

#include "core/text/utf8.hpp"
#include "input_rules/decision_trail.hpp"

namespace pelunox::input_rules {
namespace {

// Fills just the three fields the trail tests vary and leaves the others of the message at their
// defaults. The arguments come by value so that they can be moved into it.
connectors::InboundMessage message(std::string channel, std::string peer, std::string text = "hi")
{
    connectors::InboundMessage m;
    m.channel_id = std::move(channel);
    m.peer = std::move(peer);
    m.text = std::move(text);
    return m;
}

// The note is the mark by which a test tells entries apart; the sender label and the targets stay
// empty and the decision is the same throughout.
TrailEntry entry(std::string channel, std::string peer, std::string note)
{
    return make_trail_entry(message(std::move(channel), std::move(peer)), "", "direct", std::move(note), {});
}

// Reduces a listing to its notes in the same order, so one comparison checks both which entries
// came back and how they are sorted.
std::vector<std::string> notes(const std::vector<TrailEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.note);
    return out;
}

TEST(DecisionTrail, KeepsTheNewestSixty)
{
    DecisionTrail trail;
    // One entry more than the cap, numbered from 1, so that exactly the entry noted "1" has to
    // give way.
    for (int i = 1; i <= 61; ++i)
        trail.append(entry("tg", "p", std::to_string(i)));
    EXPECT_EQ(trail.size(), 60u);
    // An empty channel selects all channels, and a limit of 1000 lies far above the cap, so the
    // cap alone bounds the result.
    auto all = trail.recent("", 1000);
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front().note, "61");
    EXPECT_EQ(all.back().note, "2");
}

TEST(DecisionTrail, RecentIsNewestFirstPerChannel)
{
    DecisionTrail trail;
    trail.append(entry("tg", "a", "1"));
    trail.append(entry("mail", "a", "2"));
    trail.append(entry("tg", "b", "3"));
    // "tg2" begins with "tg": if channels were matched by prefix, note "4" would turn up in the
    // listing for "tg".
    trail.append(entry("tg2", "a", "4"));
    EXPECT_EQ(notes(trail.recent("", 10)), (std::vector<std::string>{"4", "3", "2", "1"}));
    EXPECT_EQ(notes(trail.recent("tg", 10)), (std::vector<std::string>{"3", "1"}));
    // The limit counts matching entries. The newest entry overall is "4" of another channel, so
    // limiting before filtering would return nothing here.
    EXPECT_EQ(notes(trail.recent("tg", 1)), (std::vector<std::string>{"3"}));
    // A limit of zero means no entries, not an unlimited listing.
    EXPECT_TRUE(trail.recent("", 0).empty());
    EXPECT_TRUE(trail.recent("TG", 10).empty());
}

TEST(DecisionTrail, TextIsCutToTwoHundredCharacters)
{
    const std::string persian = "\u0633\u0644\u0627\u0645";   // four two-byte letters
    const std::string emoji = "\U0001F600";                        // four bytes
    struct Row {
        std::string text;
        std::string kept;
    };
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The limit counts code points, not bytes: 60 repeats of the four letters are 240 characters,
    // of which 50 repeats, 200 characters in 400 bytes, remain. In the last row the emoji is
    // character 200 but fills bytes 200 to 203, so a cut at 200 bytes would split it.
    const Row rows[] = {
        {std::string(250, 'a'), std::string(200, 'a')},
        {std::string(200, 'a'), std::string(200, 'a')},
        {"short", "short"},
        {times(persian, 60), times(persian, 50)},
        {times(emoji, 201), times(emoji, 200)},
        {std::string(199, 'a') + emoji + "tail", std::string(199, 'a') + emoji},
    };
    for (const auto& row : rows) {
        auto e = make_trail_entry(message("tg", "p", row.text), "", "direct", "", {});
        EXPECT_EQ(e.text, row.kept);
        EXPECT_TRUE(utf8_valid(e.text));
    }
}

TEST(DecisionTrail, EntryCopiesTheMessageAndWritesSeventeenKeysInOrder)
{
    connectors::InboundMessage m = message("tg", "-100", "hello");
    m.peer_title = "Team";
    m.sender_uid = "42";
    m.sender_title = "Ann";
    m.peer_kind = "group";
    m.mentioned = true;
    m.reply_to = "77";
    m.reply_to_date = "1700000000";
    m.random_id = "r1";
    m.date_ms = "1700000000123";
    // Set so that the key list and the dump below would show it if it were carried over.
    m.platform_msg_id = "not kept";
    auto e = make_trail_entry(m, "Ann", "filtered", "secretary published to the listening teams", {"g1", "g2"});
    EXPECT_TRUE(e.at.ends_with("+00:00")) << e.at;
    Json j = e.to_json();
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "channel_id", "peer", "peer_title", "sender_uid",
                                              "sender_title", "peer_kind", "sender_label", "mentioned", "reply_to",
                                              "reply_to_date", "random_id", "date_ms", "text", "decision", "note",
                                              "targets"}));
    // The time differs from run to run; without it the rest can be compared as one fixed text.
    j.erase("at");
    EXPECT_EQ(j.dump(),
              R"({"channel_id":"tg","peer":"-100","peer_title":"Team","sender_uid":"42","sender_title":"Ann",)"
              R"("peer_kind":"group","sender_label":"Ann","mentioned":true,"reply_to":"77",)"
              R"("reply_to_date":"1700000000","random_id":"r1","date_ms":"1700000000123","text":"hello",)"
              R"("decision":"filtered","note":"secretary published to the listening teams","targets":["g1","g2"]})");

    // Serialises the entry afresh, because j has lost its "at" by now and could not give back an
    // equal entry.
    auto back = TrailEntry::from_json_text(e.to_json().dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    // Well-formed JSON of the wrong shape: the reader must return an error that names the type it
    // wanted.
    auto bad = TrailEntry::from_json_text("[]");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("struct TrailEntry"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace pelunox::input_rules
