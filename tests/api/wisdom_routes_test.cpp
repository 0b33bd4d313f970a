// The learned-rules desk over a real socket: listing, approve / reject /
// dismiss sequences, clearing, revisions and reverts (twice, of a revert,
// and two at once), with the rule files on disk as the witness.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include "api/api_fixture.hpp"
#include "stores/ids.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/wisdom_store.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// Each test gets a fixture of its own, and so a store that starts empty. Tests put proposals in
// directly and then act through the routes, checking the answers, the rule files and the saved
// store.
struct WisdomApi : ::testing::Test {
    test::RoutedApi api;
    // Built from api, so it must stay declared after it.
    fs::path rules = api.app->data_dir / "ai" / "rules";

    // Files a pending rule proposal; its id.
    std::string file(const std::string& intent, const std::string& action = "create",
                     std::optional<std::string> target = std::nullopt)
    {
        // The proposal goes straight into the store in memory and nothing is written to disk. No
        // check is made here, so a test can file an update without a target and see the approval
        // refuse it.
        auto p = wisdom::build_direct_proposal("rule", intent, std::nullopt, "why", "agent", std::nullopt);
        p.kind = "rule";
        p.action = action;
        p.target = std::move(target);
        // The lock ends with this statement, before any request that needs the store.
        api.app->wisdom->lock()->proposals.push_back(p);
        return p.id;
    }
    test::HttpResult post(const std::string& target) { return api.call("POST", target); }
    static Json body(const test::HttpResult& r) { return Json::parse(r.body); }
    // Reads what was saved, not what the server holds in memory. Parsing throws when there is no
    // file yet, so a route must have saved first.
    Json stored_file() { return Json::parse(std::ifstream(wisdom::WisdomStore::path(api.app->data_dir))); }
};

TEST_F(WisdomApi, EmptyStore)
{
    EXPECT_EQ(api.json("GET", "/api/wisdom/proposals"), Json::parse(R"({"proposals": [], "pending": 0})"));
    EXPECT_EQ(api.json("GET", "/api/wisdom/revisions"), Json::parse(R"({"revisions": []})"));
    // Clearing an empty store is no error and reports the same as clearing a full one.
    EXPECT_EQ(api.json("DELETE", "/api/wisdom/proposals"), Json::parse(R"({"ok": true, "cleared": true})"));
    auto missing = post("/api/wisdom/proposals/nope/approve");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(body(missing), Json::parse(R"({"ok": false, "error": "Proposal not found"})"));
    EXPECT_EQ(post("/api/wisdom/proposals/nope/dismiss").status, 404u);
    auto no_revision = post("/api/wisdom/revisions/nope/revert");
    EXPECT_EQ(no_revision.status, 404u);
    EXPECT_EQ(body(no_revision)["error"], "Revision not found");
}

TEST_F(WisdomApi, AChangeThatCannotBeSavedIsNotReportedAsMade)
{
    const std::string id = file("Always cite sources");
    const std::string other = file("Prefer metric units");
    // A folder where the file belongs: the rename over it fails.
    fs::create_directories(wisdom::WisdomStore::path(api.app->data_dir));
    // Takes the lock just long enough to copy the id, so the request that follows is not blocked
    // by it.
    auto latest_revision = [&] {
        auto store = api.app->wisdom->lock();
        return store->revisions.empty() ? std::string("none") : store->revisions.back().id;
    };
    // The targets are functions because the revision to revert exists only after the approval
    // above it has run. That approval leaves its revision in memory although the save failed: with
    // "none" as id the revert would be answered 404, not 500.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::function<std::string()>>>{
             {"POST", [&] { return "/api/wisdom/proposals/" + other + "/approve"; }},
             {"POST", [&] { return "/api/wisdom/revisions/" + latest_revision() + "/revert"; }},
             {"POST", [&] { return "/api/wisdom/proposals/" + id + "/reject"; }},
             {"DELETE", [] { return std::string("/api/wisdom/corrections"); }},
             {"DELETE", [] { return std::string("/api/wisdom/proposals"); }}}) {
        auto r = api.call(method, target());
        EXPECT_EQ(r.status, 500u) << r.body;
        auto b = body(r);
        EXPECT_EQ(b["ok"], false) << r.body;
        // The rest of the message is the reason for the failed save, so only its start is
        // compared.
        EXPECT_TRUE(b["error"].get<std::string>().starts_with("Could not save learned rules: ")) << r.body;
    }
}

TEST_F(WisdomApi, ApproveRejectDismissSequences)
{
    // The three are filed in this order, which the indexes into the proposal lists below rely on.
    const std::string cite = file("Always cite sources");
    const std::string broken = file("Fix it", "update");  // no target: apply refuses
    const std::string later = file("Prefer metric units");

    auto approved = post("/api/wisdom/proposals/" + cite + "/approve");
    ASSERT_EQ(approved.status, 200u) << approved.body;
    Json a = body(approved);
    EXPECT_EQ(a["proposal"]["status"], "approved");
    EXPECT_EQ(a["summary"], a["revision"]["summary"]);
    // There was no such file before the approval, so there is no earlier text to keep.
    EXPECT_TRUE(a["revision"]["before"].is_null());
    // The file name comes from the intent: "Always cite sources" becomes always-cite-sources.md.
    const fs::path rule = rules / "always-cite-sources.md";
    EXPECT_TRUE(fs::exists(rule));

    auto twice = post("/api/wisdom/proposals/" + cite + "/approve");
    // 409 marks a proposal already dealt with; the 400 below marks one that cannot be applied.
    EXPECT_EQ(twice.status, 409u);
    EXPECT_EQ(body(twice)["error"], "Proposal already resolved");

    auto refused = post("/api/wisdom/proposals/" + broken + "/approve");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(body(refused)["error"], "Update proposals need a target");

    Json listed = api.json("GET", "/api/wisdom/proposals?status=pending");
    // The refused update stays pending next to the one not yet touched, which makes two.
    EXPECT_EQ(listed["proposals"].size(), 2u);
    EXPECT_EQ(listed["pending"], 2);
    Json approved_only = api.json("GET", "/api/wisdom/proposals?status=approved");
    EXPECT_EQ(approved_only["proposals"].size(), 1u);
    // The pending count covers the whole store whatever the filter: one proposal is listed here,
    // yet two are pending.
    EXPECT_EQ(approved_only["pending"], 2);
    // An empty status filters nothing, so all three are listed.
    EXPECT_EQ(api.json("GET", "/api/wisdom/proposals?status=")["proposals"].size(), 3u);
    // Absent optional values are written as null, keys in record order.
    Json first = listed["proposals"][0];
    EXPECT_EQ(first.begin().key(), "id");
    EXPECT_TRUE(first["setup_md"].is_null());
    EXPECT_TRUE(first["target"].is_null());

    // Rejecting an approved proposal keeps its change and its revision.
    auto rejected = post("/api/wisdom/proposals/" + cite + "/reject");
    EXPECT_EQ(rejected.status, 200u);
    EXPECT_EQ(body(rejected)["proposal"]["status"], "rejected");
    EXPECT_TRUE(fs::exists(rule));
    EXPECT_EQ(api.json("GET", "/api/wisdom/revisions")["revisions"].size(), 1u);
    // Rejecting does not reopen the proposal, so a new approval is still a conflict.
    EXPECT_EQ(post("/api/wisdom/proposals/" + cite + "/approve").status, 409u);

    EXPECT_EQ(body(post("/api/wisdom/proposals/" + later + "/dismiss"))["proposal"]["status"], "dismissed");
    // Index 2 is the third proposal filed; its new status has reached the disk as well.
    EXPECT_EQ(stored_file()["proposals"][2]["status"], "dismissed");
}

TEST_F(WisdomApi, RevertOnceNeverTwiceAndNeverARevert)
{
    const std::string id = file("Always cite sources");
    Json revision = body(post("/api/wisdom/proposals/" + id + "/approve"))["revision"];
    const fs::path rule = rules / "always-cite-sources.md";
    ASSERT_TRUE(fs::exists(rule));

    auto undone = post("/api/wisdom/revisions/" + revision["id"].get<std::string>() + "/revert");
    ASSERT_EQ(undone.status, 200u) << undone.body;
    Json undo = body(undone)["revision"];
    // The approval had created the file, so undoing it deletes the file.
    EXPECT_FALSE(fs::exists(rule));

    Json revisions = api.json("GET", "/api/wisdom/revisions")["revisions"];
    ASSERT_EQ(revisions.size(), 2u);
    // Revisions are listed newest first: the undo is at 0 and the revision it undid, now marked,
    // at 1.
    EXPECT_EQ(revisions[0]["id"], undo["id"]);
    EXPECT_EQ(revisions[1]["reverted"], true);
    // A revert undoes the change but leaves the proposal's status alone.
    EXPECT_EQ(api.json("GET", "/api/wisdom/proposals")["proposals"][0]["status"], "approved");

    auto again = post("/api/wisdom/revisions/" + revision["id"].get<std::string>() + "/revert");
    EXPECT_EQ(again.status, 400u);
    EXPECT_EQ(body(again)["error"], "Revision already reverted");
    auto of_revert = post("/api/wisdom/revisions/" + undo["id"].get<std::string>() + "/revert");
    EXPECT_EQ(of_revert.status, 400u);
    // Neither refused revert has added a revision.
    EXPECT_EQ(api.json("GET", "/api/wisdom/revisions")["revisions"].size(), 2u);

    // Clearing proposals and corrections leaves the revisions.
    EXPECT_EQ(api.json("DELETE", "/api/wisdom/corrections")["cleared"], true);
    EXPECT_EQ(api.json("DELETE", "/api/wisdom/proposals")["cleared"], true);
    EXPECT_TRUE(stored_file()["proposals"].empty());
    EXPECT_EQ(stored_file()["revisions"].size(), 2u);
}

TEST_F(WisdomApi, RestoringRevertPutsTheOldTextBackAndStaysPut)
{
    fs::create_directories(rules);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the approval reads it.
    std::ofstream(rules / "units.md") << "---\ntitle: units\n---\nold text\n";
    // The target is the file's name without ".md".
    const std::string id = file("Use metric units", "update", "units");
    Json revision = body(post("/api/wisdom/proposals/" + id + "/approve"))["revision"];
    // An update keeps the old text here, and that is what makes its undo a "restore" and not a
    // deletion.
    ASSERT_FALSE(revision["before"].is_null());
    Json undo = body(post("/api/wisdom/revisions/" + revision["id"].get<std::string>() + "/revert"))["revision"];
    EXPECT_EQ(undo["action"], "restore");
    EXPECT_TRUE(undo["before"].is_null());
    // Reverting the restore would delete the text it put back.
    EXPECT_EQ(post("/api/wisdom/revisions/" + undo["id"].get<std::string>() + "/revert").status, 400u);
    EXPECT_TRUE(fs::exists(rules / "units.md"));
}

TEST_F(WisdomApi, TwoRevertsOfOneRevisionAtOnceUndoItOnce)
{
    // Which of two calls comes first is up to the scheduler, so the race is run twelve times, each
    // on a rule and revision of its own.
    constexpr int kRevisions = 12;
    std::vector<std::string> revisions;
    for (int i = 0; i < kRevisions; ++i) {
        const std::string id = file("Rule number " + std::to_string(i));
        revisions.push_back(body(post("/api/wisdom/proposals/" + id + "/approve"))["revision"]["id"]);
    }
    for (const auto& rid : revisions) {
        // Both calls run on their own threads and use rid by reference; the get() calls end them
        // before the loop moves on.
        auto a = std::async(std::launch::async, [&] { return post("/api/wisdom/revisions/" + rid + "/revert"); });
        auto b = std::async(std::launch::async, [&] { return post("/api/wisdom/revisions/" + rid + "/revert"); });
        auto ra = a.get();
        auto rb = b.get();
        // Either call may win. The smaller status being 200 and the larger 400 means exactly one
        // of them did.
        EXPECT_EQ(std::min(ra.status, rb.status), 200u);
        EXPECT_EQ(std::max(ra.status, rb.status), 400u);
        const auto& refused = ra.status == 400 ? ra : rb;
        EXPECT_EQ(body(refused)["error"], "Revision already reverted");
    }
    // Each of the 12 approvals and each of the 12 successful reverts leaves one revision: 24.
    EXPECT_EQ(api.json("GET", "/api/wisdom/revisions")["revisions"].size(), 2u * kRevisions);
}

TEST_F(WisdomApi, ASecondRevertWhileTheFirstRunsIsRefused)
{
    // The revision puts a long text back into a rule file that is a pipe:
    // the first revert stays in its write until the test reads it out.
    fs::create_directories(rules);
    const fs::path slow = rules / "slow.md";
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
    // Opened before the revert starts, since opening a pipe for writing waits for a reader.
    // O_NONBLOCK lets this open return without a writer and makes an empty pipe answer EAGAIN
    // later.
    const int reader = ::open(slow.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // 1 << 20 is 1048576 bytes, far more than the 65536 a Linux pipe holds by default, so the
    // write cannot finish until the test reads.
    const std::string text(1 << 20, 'x');
    wisdom::Revision r;
    r.id = "rev-slow";
    r.proposal_id = "p";
    r.kind = "rule";
    r.action = "update";
    r.target_path = slow.string();
    r.before = text;
    r.after = "new";
    r.summary = "Rule `slow` updated";
    r.at = stores::now_iso();
    // Put into the store directly, since no approval produced this revision; its before text is
    // what the revert will write.
    api.app->wisdom->lock()->revisions.push_back(r);

    auto first = std::async(std::launch::async, [&] { return post("/api/wisdom/revisions/rev-slow/revert"); });
    pollfd ready{reader, POLLIN, 0};
    // One ready descriptor means that bytes are in the pipe, so the first revert is past its
    // checks and inside its write when the second is sent.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);  // the first revert is writing
    auto second_call = std::async(std::launch::async, [&] { return post("/api/wisdom/revisions/rev-slow/revert"); });
    // Measured before the pipe is read out: the first revert is still stuck, so an answer now
    // proves that the second did not queue behind it.
    const bool answered = second_call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Not an ASSERT: returning here would leave the pipe unread, and the futures' destructors
    // would wait for a write that cannot end.
    EXPECT_TRUE(answered) << "the second revert waited for the first";

    size_t got = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(reader, buf.data(), buf.size());
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Empty, but the writer still has the pipe open: wait for more. A read of 0 bytes is
            // what ends the loop.
            ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        } else {
            break;  // the writer closed the pipe
        }
    }
    ::close(reader);
    // Had the second revert written too, there would be more than 1048576 bytes.
    EXPECT_EQ(got, text.size());  // written once
    auto second = second_call.get();
    EXPECT_EQ(second.status, 400u);
    EXPECT_EQ(body(second)["error"], "Revision already reverted");
    auto done = first.get();
    EXPECT_EQ(done.status, 200u) << done.body;
    Json revisions = api.json("GET", "/api/wisdom/revisions")["revisions"];
    ASSERT_EQ(revisions.size(), 2u);
    // Only the original is marked as reverted; the revision added by the revert is not.
    for (const auto& rev : revisions)
        EXPECT_EQ(rev["reverted"], rev["id"] == "rev-slow") << rev;
    // The refusal holds after the first revert has finished, not only while it runs.
    EXPECT_EQ(post("/api/wisdom/revisions/rev-slow/revert").status, 400u);
}

}  // namespace
