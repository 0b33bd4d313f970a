// The memory endpoints over a real socket on a temporary data directory:
// settings patches and their limits, the scopes of a company, listing with
// filters and shadowing, deletion by ids and by filter per scope (the files
// left behind tell), and the memory chat session.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "api/api_fixture.hpp"
#include "api/memory_routes/memory_scope.hpp"
#include "companies/company_lookup.hpp"
#include "companies/company_store.hpp"
#include "memory/memory_store.hpp"
#include "memory/scopes.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using memory::MemoryEntry;
using memory::MemoryStore;

namespace {

// The API over a fresh data directory, with helpers that lay out memories.
struct MemoryEnv {
    // The order of these two members matters: data is initialised from api, so api must be
    // declared, and thus constructed, first.
    test::RoutedApi api;
    fs::path data = api.app->data_dir;

    // For requests that should succeed. A status other than 200 is recorded as a failure but does
    // not stop the test, and a body that is not JSON becomes a discarded value instead of an
    // exception. Tests that expect an error use api.call directly and look at the status
    // themselves.
    Json call(const std::string& method, const std::string& target, const std::string& body = {},
              const std::string& company = {})
    {
        std::vector<std::pair<std::string, std::string>> headers;
        // With no company given the header is left out altogether, and the tests expect such a
        // request to act for the company "default".
        if (!company.empty())
            headers.emplace_back("x-company-id", company);
        auto r = api.call(method, target, body, headers);
        EXPECT_EQ(r.status, 200u) << method << " " << target << ": " << r.body;
        return Json::parse(r.body, nullptr, false);
    }

    // Writes an entry straight to a folder through the store, bypassing the API. The caller picks
    // the update time, which makes the order of a listing predictable. A failed save is fatal to
    // this helper alone: the calling test carries on.
    void put(const fs::path& dir, const std::string& id, const std::string& body, uint64_t updated,
             std::vector<std::string> tags = {}, const std::string& kind = "fact")
    {
        MemoryEntry e;
        e.id = id;
        e.kind = kind;
        e.tags = std::move(tags);
        e.updated = updated;
        e.created = updated;
        e.body = body;
        ASSERT_TRUE(MemoryStore::save(dir, e));
    }

    fs::path general(const std::string& company = "default") { return companies::company_memory_dir(data, company); }

    std::string company(const std::string& name) { return api.app->companies().lock()->create(name)->id; }

    // A workspace of the company with a folder of its own; its memory folder.
    std::pair<std::string, fs::path> workspace(const std::string& name, const std::string& company_id)
    {
        // The memory folder is derived from the workspace's folder and not from its id, so each
        // workspace gets a distinct folder named after it. The returned path is only computed
        // here; the tests fill it with put.
        fs::path folder = data / "folders" / name;
        fs::create_directories(folder);
        auto ws = api.app->workspaces().lock()->create_workspace_for(name, folder.string(), company_id);
        return {ws->id, memory::workspace_memory_dir(data, folder)};
    }

    // A channel bound to a workspace (and so to its company).
    fs::path channel(const std::string& id, const std::string& workspace_id, bool with_memory = true)
    {
        // The channel file is read, extended and written back, so channels added by earlier calls
        // survive. If it cannot be opened yet, the start is an empty object.
        fs::path file = data / "data" / "channels.json";
        Json all = Json::object();
        if (std::ifstream in(file); in)
            all = Json::parse(in);
        all[id] = Json{{"workspace", workspace_id}};
        fs::create_directories(file.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a request can read it.
        std::ofstream(file) << all.dump();
        fs::path dir = memory::channel_memory_dir(data, id);
        // Without memory just the parent folder is made, which leaves a channel that is bound to a
        // workspace but has no memory folder. The scope listing treats that differently from an
        // empty folder.
        if (with_memory)
            fs::create_directories(dir);
        else
            fs::create_directories(dir.parent_path());
        return dir;
    }

    // Looks at the files on disk instead of asking the API, so a deletion that was merely reported
    // would be caught. The set drops order and repeats.
    static std::set<std::string> ids_in(const fs::path& dir)
    {
        std::set<std::string> out;
        for (const auto& e : MemoryStore::load_dir(dir))
            out.insert(e.id);
        return out;
    }
    // Keeps the order of the answer, since the listing tests check sorting too. Another key, such
    // as "scope", reads a different column of the same entries.
    static std::vector<std::string> listed(const Json& answer, const std::string& key = "id")
    {
        std::vector<std::string> out;
        for (const auto& m : answer["memories"])
            out.push_back(m[key]);
        return out;
    }
};

// Tests use the helpers as their own members. GoogleTest constructs a new fixture object for each
// test, so memories and settings do not carry over from one to the next.
struct MemoryApi : ::testing::Test, MemoryEnv {};

TEST_F(MemoryApi, SettingsPatchClampsEachKeyAndRefusesWrongTypes)
{
    Json defaults = call("GET", "/api/settings/memory");
    // The text is compared, not the number: 0.6 held as a float and widened to a double prints as
    // 0.6000000238418579. Storing the setting as a double would change this answer.
    EXPECT_EQ(defaults["initial_salience"].dump(), "0.6000000238418579");
    EXPECT_EQ(defaults["recall_min_score"].dump(), "0.15000000596046448");
    // The first key and the number of keys are pinned, so adding or removing a setting means
    // updating this count.
    EXPECT_EQ(defaults.begin().key(), "auto_extract_enabled");
    EXPECT_EQ(defaults.size(), 17u);

    struct Row {
        const char* body;
        const char* key;
        Json stored;
    };
    // Out-of-range numbers are moved to the nearest limit and not refused: for recall_top_k, 0
    // becomes 1 and 100 becomes 20. persona_trigger_every_n is raised from 3 to 5, yet 9000 is
    // kept. The retention_days value is the largest unsigned 64-bit number and must come back
    // exact, which a detour through a double or a signed type would spoil.
    const Row rows[] = {
        {R"({"recall_top_k": 0})", "recall_top_k", 1},
        {R"({"recall_top_k": 100})", "recall_top_k", 20},
        {R"({"recall_max_chars": 50})", "recall_max_chars", 200},
        {R"({"recall_max_chars": 200000})", "recall_max_chars", 100000},
        {R"({"persona_trigger_every_n": 3})", "persona_trigger_every_n", 5},
        {R"({"persona_trigger_every_n": 9000})", "persona_trigger_every_n", 9000},
        {R"({"persona_max_chars": 1})", "persona_max_chars", 500},
        {R"({"initial_salience": 9.5})", "initial_salience", 5.0},
        {R"({"recall_min_score": -1})", "recall_min_score", 0.0},
        {R"({"recall_min_score": 0.25})", "recall_min_score", 0.25},
        {R"({"extract_max_memories": 500})", "extract_max_memories", 50},
        {R"({"extract_max_memories": 0})", "extract_max_memories", 1},
        {R"({"extract_every_n_turns": 0})", "extract_every_n_turns", 1},
        {R"({"retention_days": 18446744073709551615})", "retention_days", 18446744073709551615ull},
        {R"({"merge_enabled": false})", "merge_enabled", false},
    };
    // The rows run against the same settings, one after another. Each is checked twice, in the
    // patch's own answer and in a later read, so a clamped value that was answered but not kept
    // would fail.
    for (const auto& row : rows) {
        Json answer = call("PATCH", "/api/settings/memory", row.body);
        EXPECT_EQ(answer[row.key], row.stored) << row.body;
        EXPECT_EQ(call("GET", "/api/settings/memory")[row.key], row.stored) << row.body;
    }

    // This is the state the rows left behind, not the defaults. A null and an unknown key are both
    // accepted and change nothing.
    Json before = call("GET", "/api/settings/memory");
    EXPECT_EQ(call("PATCH", "/api/settings/memory", R"({"retention_days": null, "unknown": 1})"), before);
    EXPECT_EQ(call("PATCH", "/api/settings/memory", "{}"), before);
    // Wrong types and broken JSON are refused instead of clamped. The line between the two depends
    // on the key: -1 is an error for recall_top_k, while recall_min_score above takes -1 and
    // stores 0. The settings are read again after each refusal to show that nothing was applied.
    for (const char* bad : {R"({"recall_top_k": -1})", R"({"recall_top_k": "4"})", R"({"recall_top_k": 1.5})",
                            R"({"initial_salience": "0.5"})", "[1"}) {
        auto r = api.call("PATCH", "/api/settings/memory", bad);
        EXPECT_GE(r.status, 400u) << bad;
        EXPECT_EQ(call("GET", "/api/settings/memory"), before) << bad;
    }
}

TEST_F(MemoryApi, SettingsPatchThatCannotBeSavedAnswersAnErrorAndKeepsTheOldValues)
{
    Json before = call("GET", "/api/settings/memory");
    fs::path file = data / "config" / "settings.json";
    // The settings file gives way to a directory of the same name with something inside it, so it
    // can be neither opened for writing nor replaced by renaming a file over it. The file has to
    // go first, because directories cannot be created beneath a regular file.
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    auto r = api.call("PATCH", "/api/settings/memory", R"({"recall_top_k": 7})");
    EXPECT_EQ(r.status, 500u);
    Json refused = Json::parse(r.body);
    EXPECT_EQ(refused["ok"], false);
    // The refused value 7 must not linger in the running server either: the next read still gives
    // the old settings.
    EXPECT_EQ(call("GET", "/api/settings/memory"), before);
}

TEST_F(MemoryApi, ScopesListGeneralOwnWorkspacesAndTheCompanysChannels)
{
    // General is listed even when it holds nothing, with an empty id and a count of 0.
    EXPECT_EQ(call("GET", "/api/memory/scopes")["scopes"],
              Json::parse(R"([{"id": "", "kind": "global", "label": "General", "count": 0}])"));

    std::string acme = company("Acme");
    put(general(acme), "g1", "general fact", 1);
    auto [with_id, with_dir] = workspace("busy", acme);
    put(with_dir, "w1", "workspace fact", 2);
    put(with_dir, "w2", "another", 3);
    workspace("quiet", acme);  // sees only the general memory: not listed
    auto [other_ws, other_dir] = workspace("elsewhere", "default");
    put(other_dir, "o1", "not ours", 4);
    // A channel names no company itself; it belongs to Acme through the workspace it is bound to.
    // "chan-other" is left out of Acme's list for the same reason, as its workspace is in
    // "default".
    fs::path chan = channel("chan-a", with_id);
    put(chan, "c1", "channel fact", 5);
    channel("chan-empty", with_id);
    channel("chan-nomem", with_id, /*with_memory=*/false);
    channel("chan-other", other_ws);

    Json scopes = call("GET", "/api/memory/scopes", "", acme)["scopes"];
    std::set<std::string> seen;
    // Fatal, because the first element is read next.
    ASSERT_GE(scopes.size(), 1u);
    EXPECT_EQ(scopes[0], Json::parse(R"({"id": "", "kind": "global", "label": "General", "count": 1})"));
    // General must come first, but the order of the rest is left open, so each scope is folded
    // into one string such as "workspace:busy:2" and compared as a set. The channel with an empty
    // folder appears with 0, while the one without a folder does not appear.
    for (const auto& s : scopes)
        seen.insert(s["kind"].get<std::string>() + ":" + s["label"].get<std::string>() + ":" + s["count"].dump());
    EXPECT_EQ(seen, (std::set<std::string>{"global:General:1", "workspace:busy:2", "channel:chan-a:1",
                                           "channel:chan-empty:0"}));
}

TEST_F(MemoryApi, ScopeChoiceNeverReachesAnotherCompany)
{
    std::string acme = company("Acme");
    auto [own_ws, own_dir] = workspace("own", acme);
    auto [foreign_ws, foreign_dir] = workspace("foreign", "default");
    fs::path own_chan = channel("own-chan", own_ws);
    channel("foreign-chan", foreign_ws);
    const fs::path acme_general = general(acme);
    // A workspace without a folder has no memory of its own.
    const std::string bare = api.app->workspaces().lock()->create_workspace_for("bare", "", acme)->id;

    struct Row {
        std::string workspace, channel;
        std::vector<fs::path> roots;
    };
    // The order of the roots is part of the result: the narrower scope comes first and the
    // company's general memory last. A foreign, unknown or folderless choice is no error but falls
    // back to the general memory alone. In the last row the foreign channel also sets aside the
    // company's own workspace.
    const Row rows[] = {
        {"", "", {acme_general}},
        {own_ws, "", {own_dir, acme_general}},
        {foreign_ws, "", {acme_general}},
        {"no-such-workspace", "", {acme_general}},
        {bare, "", {acme_general}},
        {"", "own-chan", {own_chan, acme_general}},
        {"", "foreign-chan", {acme_general}},
        {foreign_ws, "own-chan", {own_chan, acme_general}},  // the channel decides
        {own_ws, "foreign-chan", {acme_general}},
    };
    for (const auto& row : rows) {
        // The company id is passed with spaces around it on purpose; it has to resolve as if they
        // were not there.
        auto svc = api::memory_routes::memory_service_for(*api.app, row.workspace, row.channel, "  " + acme + " ");
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(svc.roots.size(), row.roots.size()) << row.workspace << "/" << row.channel;
        // Normalising compares the paths by their spelling alone, so folders that do not exist yet
        // can be compared as well.
        for (size_t i = 0; i < row.roots.size(); ++i)
            EXPECT_EQ(svc.roots[i].lexically_normal(), row.roots[i].lexically_normal())
                << row.workspace << "/" << row.channel;
    }
}

TEST_F(MemoryApi, FiltersCompareTextWithoutCaseAndKindAndTagExactly)
{
    MemoryEntry tea;
    tea.kind = "fact";
    tea.body = "Drinks TEA every morning";
    tea.tags = {"teatime", "work-notes"};
    MemoryEntry plain;
    plain.kind = "preference";
    plain.body = "Likes İstanbul";
    struct Row {
        // The entry is held by reference, so the two entries above must outlive the rows.
        const MemoryEntry& entry;
        const char *query, *kind, *tag;
        bool pass;
    };
    // An empty filter lets everything through, and filters that are set must all match. "TIME"
    // occurs in the tag "teatime" but not in the body, so the query searches tags too. The tag
    // filter, in contrast, wants the whole tag: "work" does not find "work-notes". The query for
    // İstanbul begins with an i and a combining dot, the Unicode lower case of İ, which folding of
    // ASCII letters alone would miss.
    const Row rows[] = {
        {tea, "Tea", "", "", true},        {tea, "TIME", "", "", true},     {tea, "coffee", "", "", false},
        {tea, "", "Fact", "", false},      {tea, "", "fact", "", true},     {tea, "", "", "work", false},
        {tea, "", "", "work-notes", true}, {tea, "tea", "fact", "teatime", true},
        {plain, "", "", "x", false},       {plain, "i̇stanbul", "", "", true}, {plain, "", "", "", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(api::memory_routes::memory_matches_filters(r.entry, r.query, r.kind, r.tag), r.pass)
            << r.query << "|" << r.kind << "|" << r.tag;
}

TEST_F(MemoryApi, ListingMergesShadowsSortsAndLabelsEntries)
{
    auto [ws, ws_dir] = workspace("proj", "default");
    // "shared" exists in both folders, and the general copy is the newer one (10 against 5). The
    // workspace copy must still win, so shadowing goes by scope and not by age.
    put(general(), "shared", "general copy", 10);
    put(ws_dir, "shared", "workspace copy", 5);
    put(general(), "old", "Coffee notes", 1, {"drinks"});
    put(ws_dir, "new", "fresh", 20, {"coffee-beans"}, "task");

    // Without a workspace just the general folder is read, and the newest entry comes first: 10
    // before 1.
    EXPECT_EQ(listed(call("GET", "/api/memories")), (std::vector<std::string>{"shared", "old"}));
    Json all = call("GET", "/api/memories?workspace_id=" + ws);
    // Three entries, not four: the two copies of "shared" merge into one. The order by update time
    // is 20, 5, 1.
    EXPECT_EQ(listed(all), (std::vector<std::string>{"new", "shared", "old"}));
    EXPECT_EQ(listed(all, "scope"), (std::vector<std::string>{"workspace", "workspace", "global"}));
    EXPECT_EQ(all["memories"][1]["body"], "workspace copy");
    EXPECT_EQ(listed(call("GET", "/api/memories?scope=workspace&workspace_id=" + ws)),
              (std::vector<std::string>{"new", "shared"}));
    // The entry "new" is found by its tag "coffee-beans" and "old" by its body "Coffee notes".
    EXPECT_EQ(listed(call("GET", "/api/memories?query=COFFEE&workspace_id=" + ws)),
              (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(listed(call("GET", "/api/memories?kind=task&workspace_id=" + ws)), (std::vector<std::string>{"new"}));
    EXPECT_EQ(listed(call("GET", "/api/memories?tag=Coffee&workspace_id=" + ws)), (std::vector<std::string>{}));
}

TEST_F(MemoryApi, DeletionLeavesExactlyTheExpectedFiles)
{
    struct Row {
        std::string name, query, body;
        // Counts distinct ids, not files. Deleting "shared" removes two files but counts 1, and
        // deleting all gives 5 although six files go.
        size_t removed;
        std::set<std::string> general_left, workspace_left;
    };
    // Each row starts from: general {a, shared, task1}, workspace {shared, b, task2}.
    const std::vector<Row> rows = {
        {"ids with a duplicate and a missing one", "", R"({"ids": ["a", "a", "missing"]})", 1, {"shared", "task1"},
         {"shared", "b", "task2"}},
        {"empty body", "", "{}", 0, {"a", "shared", "task1"}, {"shared", "b", "task2"}},
        {"a shadowed id goes from both folders", "?workspace_id=WS", R"({"ids": ["shared"]})", 1, {"a", "task1"},
         {"b", "task2"}},
        {"all of the workspace scope", "?workspace_id=WS", R"({"all": true})", 5, {}, {}},
        {"all of one kind", "?workspace_id=WS&kind=task", R"({"all": true})", 2, {"a", "shared"}, {"shared", "b"}},
        {"all with the workspace scope keeps the company's", "?workspace_id=WS&scope=workspace", R"({"all": true})", 3,
         {"a", "shared", "task1"}, {}},
        {"body names the workspace", "", R"({"all": true, "workspace_id": "WS", "ids": ["ignored"]})", 5, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an environment of its own, because a deletion would otherwise change the
        // starting point of the next row. The fixture's inherited environment is not used here.
        MemoryEnv e;
        auto [ws, ws_dir] = e.workspace("proj", "default");
        e.put(e.general(), "a", "alpha", 1);
        e.put(e.general(), "shared", "general", 2);
        e.put(e.general(), "task1", "do it", 3, {}, "task");
        e.put(ws_dir, "shared", "mine", 4);
        e.put(ws_dir, "b", "beta", 5);
        e.put(ws_dir, "task2", "do that", 6, {}, "task");
        // The workspace id is known only once the workspace exists, so the rows carry WS in its
        // place and it is filled in here.
        std::string query = row.query;
        if (auto at = query.find("WS"); at != std::string::npos)
            query.replace(at, 2, ws);
        std::string body = row.body;
        // The search includes the quotes so that only the whole JSON string matches; starting one
        // character later and replacing two keeps the quotes in place.
        if (auto at = body.find("\"WS\""); at != std::string::npos)
            body.replace(at + 1, 2, ws);
        EXPECT_EQ(e.call("DELETE", "/api/memories" + query, body)["removed"], row.removed);
        EXPECT_EQ(ids_in(e.general()), row.general_left);
        EXPECT_EQ(ids_in(ws_dir), row.workspace_left);
    }
}

TEST_F(MemoryApi, ChannelScopeDeletionReachesTheChannelAndItsCompanyOnly)
{
    struct Row {
        std::string name, query, body;
        size_t removed;
        std::set<std::string> general_left, channel_left;
    };
    // Each row starts from: Acme's general {g, shared}, Acme's channel
    // {c, shared}, a channel of another company {f}, default's general {d}.
    const std::vector<Row> rows = {
        {"ids of the channel", "?channel_id=chan", R"({"ids": ["shared", "c"]})", 2, {"g"}, {}},
        {"all of the channel", "?channel_id=chan", R"({"all": true})", 3, {}, {}},
        {"the body names the channel", "", R"({"channel_id": "chan", "ids": ["c"]})", 1, {"g", "shared"}, {"shared"}},
        {"another company's channel means the general memory", "?channel_id=far", R"({"all": true})", 2, {},
         {"c", "shared"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryEnv e;
        const std::string acme = e.company("Acme");
        auto [own_ws, own_dir] = e.workspace("own", acme);
        auto [far_ws, far_dir] = e.workspace("far", "default");
        const fs::path chan = e.channel("chan", own_ws);
        const fs::path far = e.channel("far", far_ws);
        e.put(e.general(acme), "g", "general", 1);
        e.put(e.general(acme), "shared", "general copy", 2);
        e.put(chan, "c", "channel", 3);
        e.put(chan, "shared", "channel copy", 4);
        e.put(far, "f", "elsewhere", 5);
        e.put(e.general(), "d", "default", 6);
        EXPECT_EQ(e.call("DELETE", "/api/memories" + row.query, row.body, acme)["removed"], row.removed);
        EXPECT_EQ(ids_in(e.general(acme)), row.general_left);
        EXPECT_EQ(ids_in(chan), row.channel_left);
        // These two folders belong to the other company, so the expectation is the same for all
        // rows.
        EXPECT_EQ(ids_in(far), std::set<std::string>{"f"});
        EXPECT_EQ(ids_in(e.general()), std::set<std::string>{"d"});
    }
}

TEST_F(MemoryApi, DeleteOneEntryAndSanitisedIds)
{
    auto [ws, ws_dir] = workspace("proj", "default");
    put(general(), "shared", "general", 1);
    put(ws_dir, "shared", "mine", 2);
    // This is the name "../x" turns into, with each of its first three characters replaced by a
    // dash. The entry has to exist so that the last deletion has something to find.
    put(general(), "---x", "odd", 3);
    // An unknown id is still answered with status 200; the body alone says that nothing was
    // deleted.
    EXPECT_EQ(call("DELETE", "/api/memories/missing"), Json::parse(R"({"ok": false})"));
    EXPECT_EQ(call("DELETE", "/api/memories/shared?workspace_id=" + ws), Json::parse(R"({"ok": true})"));
    EXPECT_TRUE(ids_in(ws_dir).empty());
    // The single deletion went through both folders: had it stopped at the workspace copy, the
    // general "shared" would still be here and would come back into view.
    EXPECT_EQ(ids_in(general()), (std::set<std::string>{"---x"}));
    // "../x" can only name a file inside the scope's folders.
    EXPECT_EQ(call("DELETE", "/api/memories", R"({"ids": ["../x"]})")["removed"], 1);
    EXPECT_TRUE(ids_in(general()).empty());
}

TEST_F(MemoryApi, ChatSessionIsFoundOrMadeOncePerCompany)
{
    Json first = call("POST", "/api/memory/chat-session");
    EXPECT_EQ(first["title"], "Memory");
    EXPECT_EQ(first["kind"], "memory");
    // The second call must find the session the first one made, so the ids are equal.
    EXPECT_EQ(call("POST", "/api/memory/chat-session")["id"], first["id"]);

    std::string acme = company("Acme");
    Json theirs = call("POST", "/api/memory/chat-session", "", acme);
    EXPECT_NE(theirs["id"], first["id"]);
    EXPECT_EQ(theirs["workspace_id"], models::builtin_secretary_id(acme));
    EXPECT_FALSE(theirs["directory"].get<std::string>().empty());

    // A memory session without a workspace counts for "default" only.
    std::string loose;
    {
        // The block limits how long the session store stays locked: it is released before the next
        // request, so the test does not hold it while the server works. The id is copied out for
        // use afterwards.
        auto store = api.app->sessions().lock();
        auto s = store->create_session("Old memory", "", "");
        (void)store->update_session(s->id, {{"kind", "memory"}});
        loose = s->id;
    }
    // "default" now gets the loose session although its first one still exists, while Acme keeps
    // its own.
    EXPECT_EQ(call("POST", "/api/memory/chat-session")["id"], loose);
    EXPECT_EQ(call("POST", "/api/memory/chat-session", "", acme)["id"], theirs["id"]);

    // Two first calls at once make one session between them.
    for (int round = 0; round < 5; ++round) {
        // A new company per round guarantees that no session exists yet when both calls start. The
        // race depends on timing, hence several rounds.
        std::string other = company("Other " + std::to_string(round));
        auto first_call = [&] { return call("POST", "/api/memory/chat-session", "", other)["id"]; };
        // The explicit async policy puts each call on a thread of its own. With the default policy
        // both might be deferred and run one after the other inside get(), and nothing would
        // overlap.
        auto a = std::async(std::launch::async, first_call);
        auto b = std::async(std::launch::async, first_call);
        EXPECT_EQ(a.get(), b.get());
    }
}

TEST_F(MemoryApi, ReportsAreReadFromTheJournal)
{
    // A missing journal file gives an empty list and not an error.
    EXPECT_EQ(call("GET", "/api/memory/reports"), Json::parse(R"({"reports": []})"));
    fs::create_directories(data / "ai");
    // The file is written after a first read has already found nothing, so the next request has to
    // look at the disk again. The temporary stream closes it at the end of this statement.
    std::ofstream(data / "ai" / "memory_reports.json")
        << R"([{"at": "2026-01-02T00:00:00Z", "session_id": null, "source": "tool", "added": [{"kind": "fact", "preview": "x"}], "merged": [], "skipped": [], "reinforced": 0, "pruned": 1}])";
    Json reports = call("GET", "/api/memory/reports")["reports"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["source"], "tool");
    EXPECT_EQ(reports[0]["pruned"], 1);
}

}  // namespace
