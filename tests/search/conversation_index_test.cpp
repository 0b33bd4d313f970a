// The conversation search index against the unindexed search over a real
// session store: the same reports through every kind of change to the
// store, and no stale hit while another thread rewrites a session.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/locked.hpp"
#include "search/conversation_index.hpp"
#include "search/conversation_search.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::search;
using pelunox::test::TempDir;

namespace {

// A small vocabulary so that words repeat across messages and scores tie.
std::string words(std::mt19937& rng, int count)
{
    static const char* vocabulary[] = {"deploy", "deploys", "Server", "invoice", "the", "customer", "release",
                                       "review", "budget", "kiwi", "mango", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
                                       "MEETING", "report", "x1", "a"};
    std::uniform_int_distribution<size_t> pick(0, std::size(vocabulary) - 1);
    std::string out;
    for (int i = 0; i < count; ++i)
        out += fmt::format("{}{}", i ? " " : "", vocabulary[pick(rng)]);
    return out;
}

class ConversationIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConversationIndex::of(store).clear();
        scope.company_id = "default";
        scope.company_of = [](std::string_view ws) { return std::string(ws == "other" ? "acme" : "default"); };
    }

    // Every query and limit of the table gives the unindexed report.
    void expect_same_reports(const char* when)
    {
        for (const char* query : {"deploy release", "kiwi", "the", "budget review customer",
                                  "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "meeting x1", "nothing here"})
            for (size_t limit : {1, 3, 10}) {
                auto hits = collect_hits(store, scope);
                std::string expected =
                    hits.empty() ? "conversation_search: no transcripts to search yet" : rank_report(query, hits, limit);
                EXPECT_EQ(ConversationIndex::of(store).search(store, query, limit, scope), expected)
                    << when << ": " << query << " / " << limit;
            }
    }

    TempDir tmp;
    stores::SessionStore store{tmp.path()};
    SearchScope scope;
};

}  // namespace

TEST_F(ConversationIndexTest, MatchesTheUnindexedSearchThroughChanges)
{
    std::mt19937 rng(11);
    expect_same_reports("empty store");

    std::vector<std::string> ids;
    for (int s = 0; s < 12; ++s) {
        auto session = store.create_session(fmt::format("S{}", s), s % 5 == 4 ? "other" : "", "/w");
        ASSERT_TRUE(session);
        ids.push_back(session->id);
        for (int m = 0; m < 8; ++m) {
            const char* role = m % 4 == 3 ? "tool" : (m % 2 ? "assistant" : "user");
            std::string text = m == 5 ? "  \n " : words(rng, 3 + m * 2);
            if (s == 2 && m == 0)
                text = "kiwi " + std::string(2500, 'k') + " deploy";  // past the 2,000 characters searched
            ASSERT_TRUE(store.add_message(session->id, role, text, {}));
        }
    }
    expect_same_reports("built");

    ASSERT_TRUE(store.add_message(ids[0], "user", "kiwi kiwi budget", {}));
    expect_same_reports("message added");

    auto messages = store.get_messages(ids[1]);
    ASSERT_TRUE(store.update_message(ids[1], messages[2].id, {{"content", Json("mango release release")}}));
    expect_same_reports("message edited");

    ASSERT_TRUE(store.truncate_messages(ids[3], store.get_messages(ids[3])[4].id));
    expect_same_reports("messages truncated");

    ASSERT_TRUE(store.delete_session(ids[5]));
    expect_same_reports("session deleted");

    ASSERT_TRUE(store.update_session(ids[6], {{"title", Json("Renamed")}}));
    scope.workspace_id = "";
    scope.session_id = ids[6];
    expect_same_reports("one session, renamed");
    scope.session_id.reset();
    scope.company_id = "acme";
    expect_same_reports("the other company");

    EXPECT_LE(ConversationIndex::of(store).size(), ids.size() - 1);
}

// A writer rewrites one session over and over: the messages at the same
// positions alternate between holding the query word and not. A hit read
// from a position the index no longer describes would show a message
// without the word.
TEST_F(ConversationIndexTest, NoStaleHitWhileASessionIsRewritten)
{
    Locked<stores::SessionStore> locked(std::move(store));
    std::string busy;
    {
        auto s = locked.lock();
        for (int i = 0; i < 40; ++i) {
            auto session = s->create_session(fmt::format("Quiet {}", i), "", "/w");
            ASSERT_TRUE(session);
            ASSERT_TRUE(s->hold(session->id));
            for (int m = 0; m < 20; ++m)
                ASSERT_TRUE(s->add_message(session->id, "user", fmt::format("filler words {} and more", m), {}));
            ASSERT_TRUE(s->release(session->id));
        }
        busy = s->create_session("Busy", "", "/w")->id;
        ASSERT_TRUE(s->add_message(busy, "user", "start", {}));
    }

    std::atomic<bool> stop{false};
    // Long messages, so that indexing the session again after each round
    // takes a while with the store's lock released.
    std::string filler;
    for (int w = 0; w < 200; ++w)
        filler += fmt::format(" filler{}", w);
    // The writer rewrites once for each search the reader starts, while
    // that search runs: left to itself it takes the store's lock again at
    // once after each round, and the reader, starved of the lock, finished
    // a search or two in thousands of rounds. Only a search that takes the
    // lock before the writer does sees the session change between its two
    // looks at the store, and a stale hit needs more luck still, so the
    // reader runs some thirty searches.
    std::atomic<int> rounds{0}, searches{0};
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
        [&] {
            for (int round = 0, seen = 0; !stop; round = ++rounds) {
                searches.wait(seen);
                seen = searches;
                if (stop)
                    return;
                auto s = locked.lock();
                ASSERT_TRUE(s->hold(busy));
                auto first = s->get_messages(busy).front().id;
                ASSERT_TRUE(s->truncate_messages(busy, first));
                for (int m = 0; m < 200; ++m)
                    ASSERT_TRUE(s->add_message(
                        busy, "user", ((round + m) % 2 ? fmt::format("papaya note {}", m) : "plain words") + filler,
                        {}));
                ASSERT_TRUE(s->release(busy));
            }
        }();
        writer_done = true;
    });
    while (rounds < 32 && !writer_done) {
        ++searches;
        searches.notify_one();
        std::string report = ConversationIndex::of(locked).search(locked, "papaya", 10, scope);
        if (report.rfind("No conversations match", 0) == 0)
            continue;
        // Header and text lines alternate; no text here holds a newline.
        std::istringstream lines(report);
        std::string line;
        for (int n = 0; std::getline(lines, line); ++n) {
            if (n % 2 == 1) {
                EXPECT_EQ(line.rfind("papaya note", 0), 0u) << report;
            }
        }
    }
    stop = true;
    ++searches;
    searches.notify_one();
    writer.join();
}

// A copy of the data folder loaded by a second store holds the same session
// ids: each store keeps its own index, and searching the smaller one drops
// nothing the first had indexed.
TEST_F(ConversationIndexTest, EachStoreKeepsItsOwnIndex)
{
    std::vector<std::string> ids;
    for (int s = 0; s < 3; ++s) {
        auto session = store.create_session(fmt::format("S{}", s), "", "/w");
        ASSERT_TRUE(session);
        ids.push_back(session->id);
        ASSERT_TRUE(store.add_message(session->id, "user", fmt::format("kiwi note {}", s), {}));
    }
    TempDir copy;
    std::filesystem::copy_file(tmp.path() / (ids[0] + ".json"), copy.path() / (ids[0] + ".json"));
    stores::SessionStore other{copy.path()};
    ASSERT_TRUE(other.get_session(ids[0]));

    const std::string mine = ConversationIndex::of(store).search(store, "kiwi", 10, scope);
    EXPECT_EQ(ConversationIndex::of(store).size(), 3u);
    EXPECT_EQ(ConversationIndex::of(other).search(other, "kiwi", 10, scope),
              rank_report("kiwi", collect_hits(other, scope), 10));
    EXPECT_EQ(ConversationIndex::of(other).size(), 1u);
    EXPECT_EQ(ConversationIndex::of(store).size(), 3u);
    EXPECT_EQ(ConversationIndex::of(store).search(store, "kiwi", 10, scope), mine);
}
