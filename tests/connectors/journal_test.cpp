// The inbound journal on a real folder, reopened as a restarted manager
// reopens it: what was kept and not settled comes back once, in order and
// whole; a second copy of a waiting message is not kept; an entry whose
// conversation had its reply comes back as answered; what a killed write
// left behind (a temporary file, a damaged entry) never comes back as a
// message. Through the connector manager, a message is on disk before
// accept_inbound returns.

#include <fstream>

#include <gtest/gtest.h>

#include "connectors/journal.hpp"
#include "connectors/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

InboundMessage message(std::string channel, std::string peer, std::string id, std::string text)
{
    InboundMessage m;
    m.channel_id = std::move(channel);
    m.peer = std::move(peer);
    m.platform_msg_id = std::move(id);
    m.text = std::move(text);
    return m;
}

std::vector<std::string> texts(const std::vector<InboundMessage>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.text);
    return out;
}

size_t files_in(const fs::path& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

TEST(InboundJournal, WhatWasNotSettledComesBackOnceAfterAReopen)
{
    pelunox::test::TempDir data;
    const fs::path dir = data.path() / "queue";
    std::vector<std::string> refs;
    {
        InboundJournal journal(dir);
        InboundMessage full = message("tg", "42", "tg:1", "first");
        full.peer_title = "Sara";
        full.peer_aliases = {"@sara", "sara@example.org"};
        full.mentioned = true;
        full.attachments = {AttachmentMeta{"a.pdf", "application/pdf", 1234}};
        for (const auto& m : {full, message("tg", "42", "tg:2", "second"), message("tg", "7", "tg:3", "third"),
                              message("hook", "shop", "", "no id"), message("hook", "shop", "", "no id")}) {
            auto kept = journal.keep(m);
            ASSERT_TRUE(kept) << kept.error().message();
            ASSERT_TRUE(*kept) << m.text;
            refs.push_back(**kept);
        }
        // The same platform message while it waits: not kept twice (the
        // source sent it again). The same id on another channel is another
        // message; messages without an id are never taken for repeats.
        auto again = journal.keep(message("tg", "42", "tg:2", "second"));
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
        auto other = journal.keep(message("tg-b", "42", "tg:2", "second elsewhere"));
        ASSERT_TRUE(other && *other);
        refs.push_back(**other);
        journal.settle({refs[1], "not-an-entry.json"});
        EXPECT_EQ(journal.waiting(), 5u);
        EXPECT_EQ(files_in(dir), 5u);
        // Once settled, the same id is a new message again for the journal
        // (the router's dedup is what drops it then).
        auto after = journal.keep(message("tg", "42", "tg:2", "second, sent again"));
        ASSERT_TRUE(after && *after);
        journal.settle({**after});
    }

    InboundJournal reopened(dir);
    EXPECT_EQ(reopened.waiting(), 5u);
    auto replay = reopened.take_replay();
    EXPECT_TRUE(replay.answered.empty());
    ASSERT_EQ(texts(replay.messages),
              (std::vector<std::string>{"first", "third", "no id", "no id", "second elsewhere"}));
    const InboundMessage& first = replay.messages[0];
    EXPECT_EQ(first.peer_title, "Sara");
    EXPECT_EQ(first.peer_aliases, (std::vector<std::string>{"@sara", "sara@example.org"}));
    EXPECT_TRUE(first.mentioned);
    EXPECT_EQ(first.attachments, (std::vector<AttachmentMeta>{AttachmentMeta{"a.pdf", "application/pdf", 1234}}));
    EXPECT_EQ(first.journal.refs, std::vector<std::string>{refs[0]});
    for (const auto& m : replay.messages)
        EXPECT_GT(m.journal.replay_of_ms, 0) << m.text;
    // Taken once: a second take hands out nothing.
    EXPECT_TRUE(reopened.take_replay().messages.empty());
    // A waiting id found at opening still keeps the source's copy out.
    auto again = reopened.keep(message("tg", "7", "tg:3", "third"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // A new entry sorts after the old ones and gets a name never used.
    auto fresh = reopened.keep(message("tg", "9", "tg:9", "new"));
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_GT(**fresh, refs.back());
    EXPECT_EQ(std::count(refs.begin(), refs.end(), **fresh), 0);
    for (const auto& m : replay.messages)
        reopened.settle(m.journal.refs);
    reopened.settle({**fresh});
    EXPECT_EQ(files_in(dir), 0u);
    EXPECT_EQ(InboundJournal(dir).take_replay().messages.size(), 0u);
}

TEST(InboundJournal, AReplyMarksOnlyTheEntriesBeingHandled)
{
    pelunox::test::TempDir data;
    const fs::path dir = data.path() / "queue";
    {
        InboundJournal journal(dir);
        auto handled = journal.keep(message("tg", "42", "tg:1", "being answered"));
        auto waiting = journal.keep(message("tg", "42", "tg:2", "still held"));
        auto elsewhere = journal.keep(message("tg", "7", "tg:3", "other peer"));
        ASSERT_TRUE(handled && waiting && elsewhere);
        journal.begin({**handled, **elsewhere});
        // A reply to peer 42: only the entry of 42 whose handling began has
        // had its answer; a message still held has not.
        journal.note_sent("tg", "42");
        journal.note_sent("other-channel", "7");
    }
    auto replay = InboundJournal(dir).take_replay();
    EXPECT_EQ(texts(replay.answered), std::vector<std::string>{"being answered"});
    EXPECT_EQ(texts(replay.messages), (std::vector<std::string>{"still held", "other peer"}));
}

TEST(InboundJournal, LeftoversOfAKilledWriteNeverComeBack)
{
    pelunox::test::TempDir data;
    const fs::path dir = data.path() / "queue";
    {
        InboundJournal journal(dir);
        ASSERT_TRUE(journal.keep(message("tg", "42", "tg:1", "whole")));
    }
    struct Leftover {
        std::string name;
        std::string text;
    };
    for (const auto& l : {Leftover{"00000000000000000005-x.json.tmp.AbC123", R"({"message":{"channel_id":"tg"}})"},
                          Leftover{"00000000000000000006-y.json", "{\"received_ms\": 1, \"mess"},
                          Leftover{"00000000000000000007-z.json", R"({"message":["not","one"]})"}})
        std::ofstream(dir / l.name) << l.text;
    InboundJournal reopened(dir);
    auto replay = reopened.take_replay();
    EXPECT_EQ(texts(replay.messages), std::vector<std::string>{"whole"});
    EXPECT_FALSE(fs::exists(dir / "00000000000000000005-x.json.tmp.AbC123"));
    EXPECT_FALSE(fs::exists(dir / "00000000000000000006-y.json"));
    EXPECT_EQ(reopened.waiting(), 1u);
    // The damaged entries were set aside, not deleted.
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 2u);
}

TEST(InboundJournal, TheManagerKeepsAMessageBeforeItIsPublished)
{
    pelunox::test::TempDir data;
    auto manager = ConnectorManager::create(data.path());
    auto rx = manager->subscribe_inbound();
    const fs::path dir = data.path() / "data" / "inbound-queue";
    auto accepted = manager->accept_inbound(message("tg", "42", "tg:1", "hello"));
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(*accepted, 1u);
    EXPECT_EQ(files_in(dir), 1u) << "on disk when accept_inbound returns";
    auto item = rx.recv(std::chrono::seconds(5));
    ASSERT_TRUE(item);
    const auto* event = std::get_if<InboundEventPtr>(&*item);
    ASSERT_TRUE(event);
    const InboundMessage* got = (*event)->as_message();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->journal.refs.size(), 1u);
    EXPECT_EQ(got->journal.replay_of_ms, 0);
    // The source's second copy while the first waits: kept once, and
    // published without an entry of its own, for the router to drop as a
    // repeat.
    auto again = manager->accept_inbound(message("tg", "42", "tg:1", "hello"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 1u);
    EXPECT_EQ(files_in(dir), 1u);
    auto copy = rx.recv(std::chrono::seconds(5));
    ASSERT_TRUE(copy && std::holds_alternative<InboundEventPtr>(*copy));
    EXPECT_TRUE(std::get<InboundEventPtr>(*copy)->as_message()->journal.refs.empty());
    manager->settle_inbound(got->journal.refs);
    EXPECT_EQ(files_in(dir), 0u);

    // A folder the journal cannot write to: refused, nothing published, so
    // the runtime does not confirm the message.
    fs::remove_all(dir);
    std::ofstream(dir) << "a file where the folder should be";
    auto refused = manager->accept_inbound(message("tg", "42", "tg:2", "lost?"));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(rx.recv(std::chrono::milliseconds(50)));
    // The producers that cannot hold back still publish it.
    EXPECT_EQ(manager->publish_inbound(message("tg", "42", "tg:3", "published all the same")), 1u);
}

}  // namespace
}  // namespace pelunox::connectors
