// Conversation search over a real session store.

#include <gtest/gtest.h>

#include <fstream>

#include "guard/guard.hpp"
#include "regex/regex.hpp"
#include "search/conversation_search.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::search;
using pelunox::test::TempDir;

namespace fs = std::filesystem;

namespace {

class ConversationSearch : public ::testing::Test {
protected:
    // `store` is already constructed when this runs, so the activity folder may exist by now;
    // create_directories accepts that.
    void SetUp() override
    {
        fs::create_directories(tmp.path() / "activity");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // workspace_companies is called. It puts w1 in company "default" and w2 in "acme".
        std::ofstream(tmp.path() / "activity" / "workspaces.json")
            << R"({"w1":{"id":"w1","name":"Shop","path":"/w1","company_id":"default"},
                   "w2":{"id":"w2","name":"Acme","path":"/w2","company_id":"acme"}})";
        scope.company_id = "default";
        scope.company_of = workspace_companies(tmp.path());
    }

    // Returns the new session's id, for tests that narrow the scope to it. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::string session(const char* title, const char* workspace,
                        std::vector<std::pair<const char*, std::string>> messages)
    {
        auto s = store.create_session(title, workspace, "/w");
        EXPECT_TRUE(s);
        for (auto& [role, text] : messages)
            EXPECT_TRUE(store.add_message(s->id, role, text, {}));
        return s->id;
    }

    // Searches with `scope` and `guard` as they are at the time of the call, so a test changes
    // those members between runs.
    std::string run(std::string_view query, size_t limit = 5) { return search::search(store, query, limit, scope, guard, "viewer"); }

    // Declared before `store`, which lives inside this folder: the folder is there first and goes
    // last.
    TempDir tmp;
    stores::SessionStore store{tmp.path() / "activity" / "sessions"};
    SearchScope scope;
    guard::Guard guard;
};

}  // namespace

TEST_F(ConversationSearch, EmptyQueriesStoresAndMisses)
{
    // The store is still empty here, so this also shows that a blank query is reported ahead of
    // missing transcripts.
    EXPECT_EQ(run("   "), "conversation_search: needs a query");
    EXPECT_EQ(run("deploy"), "conversation_search: no transcripts to search yet");
    // System and tool messages and blank user text do not count as transcripts, so the store still
    // passes for empty although "deploy" occurs in it twice.
    session("Tools only", "w1", {{"system", "deploy notes"}, {"tool", "deploy ok"}, {"user", "  \n "}});
    EXPECT_EQ(run("deploy"), "conversation_search: no transcripts to search yet");
    session("Chat", "w1", {{"user", "hello there"}});
    // The query is trimmed at both ends before it is quoted; the space inside stays.
    EXPECT_EQ(run("  kubernetes cluster \n"), "No conversations match `kubernetes cluster`");
}

TEST_F(ConversationSearch, RanksARealCorpus)
{
    session("Database work", "w1",
            {{"user", "How do I write a database migration that renames a column?"},
             {"assistant", "Create a new migration file, rename the column, and backfill the database indexes."},
             {"user", "Thanks, the migration ran."}});
    session("Frontend", "w1",
            {{"user", "The button colors look wrong in dark mode."},
             {"assistant", "Adjust the CSS variables for dark mode."}});
    session("Release", "w1", {{"user", "Tag the release and publish the changelog."}});

    std::string report = run("database migration", 2);
    // A header holds the role, the title, the session id and a score with two decimals.
    auto line = regex::Regex::must(R"(^\[(user|assistant)\] Database work / \S+ — \d+\.\d\d$)");
    auto first_line = report.substr(0, report.find('\n'));
    EXPECT_TRUE(line.search(first_line)) << report;
    // Two results, both from the database chat: the question and the answer
    // hold both words once, and the shorter question ranks first.
    EXPECT_EQ(report.rfind("[user] Database work", 0), 0u) << report;
    EXPECT_NE(report.find("\n[assistant] Database work"), std::string::npos) << report;
    EXPECT_EQ(report.find("Frontend"), std::string::npos);
    // A hit is a header line and a text line, with no newline after the last: two hits make 2 * 2
    // - 1 = 3 newlines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);
    EXPECT_NE(report.back(), '\n');

    // A limit of 0 is raised to 1. Two messages hold "dark mode", yet one newline means a single
    // hit.
    std::string one = run("dark mode", 0);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1) << one;
}

TEST_F(ConversationSearch, LimitsTruncationAndHeaders)
{
    std::vector<std::pair<const char*, std::string>> many;
    for (int i = 0; i < 14; ++i)
        many.push_back({"user", "kiwi note " + std::to_string(i)});
    session("", "w1", many);
    std::string report = run("kiwi", 50);
    // 14 messages match and 50 are asked for, but a report stops at 10 hits. Counting '[' counts
    // headers, since the texts contain none.
    EXPECT_EQ(std::count(report.begin(), report.end(), '['), 10);
    // The empty title leaves two spaces between the role and the slash.
    EXPECT_EQ(report.rfind("[user]  / ", 0), 0u) << report;

    // Texts are cut at 2,000 characters. "mango " takes 6 of them, which leaves 1994 for the
    // filler.
    std::string longtext = "mango " + std::string(3000, 'x');
    std::string persian = "mango ";
    // Each letter is two bytes, so a cut by bytes would keep about half as many. The expected text
    // is 6 + 1994 * 2 = 3994 bytes long, which shows that characters are counted.
    for (int i = 0; i < 2100; ++i)
        persian += "\xD8\xB3";  // one two-byte letter
    auto sid = session("Long", "w1", {{"assistant", longtext}, {"user", persian}});
    scope.session_id = sid;
    std::string r = run("mango", 10);
    // The closing newline proves that the text ends there. As a report has no newline at its end,
    // this also needs the long Latin text to rank before the other hit.
    EXPECT_NE(r.find("mango " + std::string(1994, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(r.find(std::string(1995, 'x')), std::string::npos);
    std::string cut = "mango ";
    for (int i = 0; i < 1994; ++i)
        cut += "\xD8\xB3";
    EXPECT_NE(r.find(cut), std::string::npos);
    // One more letter must not be found; the check above would pass on an uncut text too.
    EXPECT_EQ(r.find(cut + "\xD8\xB3"), std::string::npos);
}

TEST_F(ConversationSearch, StaysInTheCallersCompanyWorkspaceAndSession)
{
    session("Ours", "w1", {{"user", "papaya invoice for the shop"}});
    session("Theirs", "w2", {{"user", "papaya invoice for acme"}});
    // A session without a workspace belongs to the "default" company, so the first search finds
    // it.
    session("Loose", "", {{"user", "papaya invoice without a workspace"}});

    std::string mine = run("papaya");
    EXPECT_NE(mine.find("Ours"), std::string::npos);
    EXPECT_NE(mine.find("Loose"), std::string::npos);
    EXPECT_EQ(mine.find("Theirs"), std::string::npos);

    scope.company_id = "acme";
    std::string theirs = run("papaya");
    EXPECT_NE(theirs.find("Theirs"), std::string::npos);
    EXPECT_EQ(theirs.find("Ours"), std::string::npos);

    // Blanks around the company id are ignored. The workspace then narrows the result further and
    // leaves out the session that has none.
    scope.company_id = " default ";
    scope.workspace_id = "w1";
    std::string ws = run("papaya");
    EXPECT_NE(ws.find("Ours"), std::string::npos);
    EXPECT_EQ(ws.find("Loose"), std::string::npos);
}

TEST_F(ConversationSearch, SecretsInResultsReachTheModelAsPlaceholders)
{
    session("Keys", "w1", {{"user", "the staging key is sk-live-12345 for the papaya api"}});
    auto g = guard::Guard::compile_from_json(R"({"secrets":[{"pattern":"sk-live-[0-9]+","name":"api key"}]})", {});
    ASSERT_TRUE(g);
    // Set after the message was stored in clear, so the replacement has to happen when the report
    // is made.
    guard = *g;
    std::string r = run("papaya");
    EXPECT_EQ(r.find("sk-live-12345"), std::string::npos) << r;
    // The rule's name "api key" becomes "api-key-1" between guillemets. The literal is split
    // because the 'a' would otherwise be read as another digit of the \xAB escape.
    EXPECT_NE(r.find("\xC2\xAB" "api-key-1\xC2\xBB"), std::string::npos) << r;
    // The same guard object that made the placeholder turns it back, for the same "viewer" that
    // run() passes.
    EXPECT_EQ(guard.restore(r, "viewer").value().find("sk-live-12345") != std::string::npos, true);
}
