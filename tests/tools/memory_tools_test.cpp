// The memory and conversation-search tools on real workspace, channel and
// company files, with the change journal they write.

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "memory/memory_service.hpp"
#include "memory/memory_store.hpp"
#include "memory_report/memory_report.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace fs = std::filesystem;

class MemoryTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(ws_acme);
        fs::create_directories(ws_default);
        auto workspaces = state->workspaces().lock();
        acme_id = workspaces->create_workspace_for("Acme site", ws_acme.string(), "acme")->id;
        default_id = workspaces->create_workspace_for("Home", ws_default.string(), "default")->id;
        test::write_text(data / "data" / "channels.json",
                         R"({"tg:1":{"workspace":")" + acme_id + R"("},"tg:2":{"workspace":")" + default_id + R"("}})");
    }

    Tools turn(std::optional<fs::path> wd, std::optional<std::string> channel = std::nullopt)
    {
        return Tools::make({std::move(wd), std::move(channel)}, services::make_turn_services(state), "s1", "m1");
    }

    // The journal once it holds `n` reports (it is written on a task of its own).
    std::vector<memory_report::MemoryChangeReport> journal(size_t n)
    {
        for (int i = 0; i < 200; ++i) {
            auto reports = memory_report::load(data);
            if (reports.size() >= n)
                return reports;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return memory_report::load(data);
    }

    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    fs::path ws_acme = tmp.path() / "acme-site";
    fs::path ws_default = tmp.path() / "home";
    std::shared_ptr<app::AppState> state = ::pelunox::test::plugged_app(data);
    std::string acme_id;
    std::string default_id;
};

TEST_F(MemoryTools, ScopesOfTheRunsCompany)
{
    Tools acme = turn(ws_acme);
    EXPECT_EQ(acme.run_company(), "acme");
    EXPECT_EQ(turn(std::nullopt).run_company(), "default");
    EXPECT_EQ(turn(std::nullopt, "tg:1").run_company(), "acme");

    const std::string unknown = "scope error: unknown scope '{}' \u2014 use global, workspace:<id> or channel:<id>";
    struct Case {
        std::string scope;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "no memories in this scope yet"},
        {" global ", "no memories in this scope yet"},
        {"Global", fmt::format(fmt::runtime(unknown), "Global")},
        {" bogus ", fmt::format(fmt::runtime(unknown), "bogus")},
        {"workspace:", "scope error: unknown workspace scope: "},
        {"workspace:nope", "scope error: unknown workspace scope: nope"},
        {"workspace:" + acme_id, "no memories in this scope yet"},
        {"workspace:" + default_id, "scope error: workspace '" + default_id + "' belongs to another company"},
        {"channel:tg:1", "no memories in this scope yet"},
        {"channel:tg:2", "scope error: channel 'tg:2' belongs to another company"},
        {"channel:", "scope error: channel '' belongs to another company"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acme.mem_list(c.scope), c.expected) << c.scope;
    // A bad scope is reported before an empty body.
    EXPECT_EQ(acme.mem_add("Global", "fact", " ", ""), fmt::format(fmt::runtime(unknown), "Global"));
    EXPECT_EQ(acme.mem_add("global", "fact", " ", ""), "mem_add needs a non-empty body");
}

TEST_F(MemoryTools, CurationWritesWhereTheScopeSaysAndJournals)
{
    Tools t = turn(ws_acme);
    std::string added = t.mem_add("workspace:" + acme_id, "Fact", "Deploys run from the release branch", " ops, ,ci ");
    ASSERT_TRUE(added.starts_with("added:\n[")) << added;
    EXPECT_NE(added.find("kind=fact tags=[ops,ci,curated]"), std::string::npos) << added;
    auto in_ws = memory::MemoryService::for_workspace(data, ws_acme).list_with_scope();
    ASSERT_EQ(in_ws.size(), 1u);
    EXPECT_EQ(in_ws[0].folder, memory::MemoryService::for_workspace(data, ws_acme).dir);

    // Near duplicate: reinforced, nothing added.
    std::string again = t.mem_add("workspace:" + acme_id, "user_profile", "deploys run from the RELEASE branch!", "");
    EXPECT_TRUE(again.starts_with("A near-duplicate already exists \u2014 reinforced it instead:\n")) << again;
    EXPECT_EQ(memory::MemoryService::for_workspace(data, ws_acme).list().size(), 1u);

    std::string id = in_ws[0].entry.id;
    EXPECT_EQ(t.mem_update("global", id, "x"), "no memory with id '" + id + "' in this scope");
    EXPECT_EQ(t.mem_update("workspace:" + acme_id, id, "  "), "mem_update needs a non-empty body");
    EXPECT_TRUE(t.mem_update("workspace:" + acme_id, id, " Deploys run from main ").starts_with("updated:\n"));

    // The same id in the workspace folder and the company's global folder:
    // a delete in the workspace scope removes both.
    memory::MemoryEntry global_copy;
    global_copy.id = id;
    global_copy.body = "global copy";
    ASSERT_TRUE(memory::MemoryStore::save(data / "ai" / "memory-acme", global_copy));
    EXPECT_EQ(t.mem_delete("workspace:" + acme_id, id), "deleted");
    EXPECT_TRUE(memory::MemoryService::for_workspace(data, ws_acme).list().empty());
    EXPECT_EQ(t.mem_delete("workspace:" + acme_id, id), "no memory with id '" + id + "' in this scope");

    auto reports = journal(4);
    ASSERT_EQ(reports.size(), 4u);
    std::multiset<std::string> summaries;
    for (const auto& r : reports) {
        EXPECT_EQ(r.source, "chat");
        EXPECT_EQ(r.session_id, "s1");
        summaries.insert(r.summary());
    }
    EXPECT_EQ(summaries, (std::multiset<std::string>{"1 new", "1 reinforced", "1 merged", "1 skipped, 1 pruned"}));
    for (const auto& r : reports)
        if (r.pruned == 1) {
            ASSERT_EQ(r.skipped.size(), 1u);
            EXPECT_EQ(r.skipped[0].kind, "deleted");
            EXPECT_EQ(r.skipped[0].preview, "Deploys run from main");
        }
}

TEST_F(MemoryTools, ReadingFamilyAndScopeOverview)
{
    auto company = memory::MemoryService::open_for(data, "acme");
    ASSERT_TRUE(company.add("preference", {"language"}, "The team writes release notes in Persian"));
    auto channel = memory::MemoryService::for_channel(data, "tg:1");
    ASSERT_TRUE(channel.add("fact", {}, "Channel customers ask about invoices"));
    // A workspace whose memories all lie in the global folder has no line.
    ASSERT_TRUE(state->workspaces().lock()->create_workspace_for("Empty", (tmp.path() / "e").string(), "acme"));

    Tools t = turn(ws_acme, "tg:1");
    // The channel's folder is named "tg-1"; the line names the channel itself.
    EXPECT_EQ(t.mem_scopes(), "global \u2014 1 memories (shared big picture)\nchannel:tg:1 \u2014 1 memories");
    std::string found = t.memory_search("invoices", 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;  // one row of two lines
    EXPECT_NE(found.find(" score="), std::string::npos);
    EXPECT_EQ(t.memory_search("zebra", 3), "No memories match `zebra`");
    EXPECT_NE(t.memory_list().find("Persian"), std::string::npos);
    EXPECT_EQ(t.memory_stats(), "count: 2  total_recalls: 0\n  fact: 1\n  preference: 1");
    std::string id = channel.list()[0].id;
    EXPECT_NE(t.memory_get(id).find("recalls=1"), std::string::npos);
    EXPECT_EQ(t.memory_get("nope"), "No memory 'nope'");
    EXPECT_EQ(t.memory_recall("zebra", 3), "");
    EXPECT_NE(t.memory_recall("release notes persian", 3).find("kind=preference"), std::string::npos);
    EXPECT_EQ(turn(std::nullopt).memory_list(), "No memories stored yet");
}

TEST_F(MemoryTools, ChatSearchReadsTheTurnsOwnConversation)
{
    std::string sid;
    {
        auto sessions = state->sessions().lock();
        auto s = sessions->create_session("Chat", "", "");
        ASSERT_TRUE(s);
        sid = s->id;
        ASSERT_TRUE(sessions->add_message(sid, "user",
                                          "New inbound message\nFrom: Sara\nOn: telegram\n\nWhere is the invoice?"
                                          "\n\nGroups on duty: sales",
                                          {}));
        ASSERT_TRUE(sessions->add_message(sid, "user", "New inbound message\n\n\nsecond invoice question", {}));
        ASSERT_TRUE(sessions->add_message(sid, "assistant", "The invoice went out on Monday.", {}));
        ASSERT_TRUE(sessions->add_message(sid, "assistant", "   ", {}));
        ASSERT_TRUE(sessions->add_message(sid, "tool", "invoice", {}));
    }
    Tools t = Tools::make({}, services::make_turn_services(state), sid, "m1");
    EXPECT_EQ(t.chat_search("  ", 5), "chat_search: needs a query");
    EXPECT_EQ(t.chat_search(" zebra ", 5), "No message in this conversation matches `zebra`");
    std::string all = t.chat_search("invoice", 50);
    EXPECT_NE(all.find("] user \u2014 "), std::string::npos) << all;
    EXPECT_NE(all.find("\nWhere is the invoice?"), std::string::npos) << all;
    EXPECT_EQ(all.find("Groups on duty"), std::string::npos) << all;
    EXPECT_NE(all.find("\nsecond invoice question"), std::string::npos) << all;
    EXPECT_NE(all.find("] You \u2014 "), std::string::npos) << all;
    std::string one = t.chat_search("invoice", 0);
    EXPECT_EQ(one.find("\n\n"), std::string::npos) << one;

    Tools other = Tools::make({}, services::make_turn_services(state), "missing", "m1");
    EXPECT_EQ(other.chat_search("invoice", 5), "chat_search: no conversation history yet");
    EXPECT_NE(other.conversation_search("invoice", 5).find("Where is the invoice?"), std::string::npos);
    EXPECT_EQ(other.conversation_search(" ", 5), "conversation_search: needs a query");
}

}  // namespace
}  // namespace pelunox::tools
