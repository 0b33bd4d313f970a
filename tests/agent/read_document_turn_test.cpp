// read_document end to end: chat turns against the scripted provider whose
// model pages through converted documents of every family, reads a secret
// through two sessions with different guards while the document cache is
// warm, converts a bomb while another session's turn completes, and is
// interrupted in the middle of a slow conversion.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

// Plays whole chat turns in which a scripted model calls read_document and then answers with what
// the tool returned, so a test can check the tool's output by looking at the turn's answer.
// script_reads queues the model's steps and split_results takes the joined answer apart again, so
// the two must agree on the separator. A test first puts its files into the turn's work directory,
// then queues steps, then calls run. The last two tests use a second thread and join it before
// they look at shared results.
const std::filesystem::path kDocFixtures = DEDEVI_FIXTURES_DIR;

// The name is pasted into the JSON without escaping, so it must hold no quote or backslash. The
// pattern is fixed: two guards made here mask the same tokens and differ in the name alone.
std::shared_ptr<const guard::Guard> secret_guard(const std::filesystem::path& work, const std::string& name)
{
    auto g = guard::Guard::compile_from_json(R"({"secrets":[{"name":")" + name + R"(","pattern":"tok-[a-z0-9]+"}]})",
                                             guard::Here{std::nullopt, work});
    EXPECT_TRUE(g);
    return std::make_shared<const guard::Guard>(std::move(*g));
}

// Each step reads one document; the last answers with every result joined
// by "\n----\n".
void script_reads(WholeTurn& t, const std::vector<Json>& calls)
{
    // The lambda copies args because it runs later, inside run, when the loop variable and the
    // caller's list may be gone.
    for (const Json& args : calls)
        t.steps.push_back([args](const Json&) { return ModelCall{"read_document", args}; });
    t.steps.push_back([n = calls.size()](const Json& request) {
        std::vector<std::string> results;
        for (const auto& m : request.at("messages"))
            if (m.value("role", "") == "tool")
                results.push_back(m.at("content").get<std::string>());
        std::string answer;
        // Takes the last n tool results, so older ones still in the conversation are left out:
        // with 5 results and n = 4, i starts at 1. The min keeps the unsigned subtraction from
        // wrapping when fewer than n results have arrived; then all of them are joined.
        for (size_t i = results.size() - std::min(results.size(), n); i < results.size(); ++i)
            answer += (answer.empty() ? "" : "\n----\n") + results[i];
        return ModelCall{"final_answer", {{"answer", answer}}};
    });
}

// Undoes the join of script_reads: k separators give k + 1 pieces, and an empty answer gives one
// empty piece, not an empty list. A document that held the separator itself would give extra
// pieces, which the callers' size check would show.
std::vector<std::string> split_results(const std::string& answer)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = answer.find("\n----\n", start);
        out.push_back(answer.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        // Steps over the separator: two newlines and four dashes make 6 characters.
        start = at + 6;
    }
}

TEST(ReadDocumentTurn, PagesEveryDocumentFamily)
{
    WholeTurn t("openai");
    for (auto name : {"sample.docx", "sample.pdf", "sample.doc", "sample.rtf"})
        std::filesystem::copy_file(kDocFixtures / name, t.work / name);
    // The order of these calls fixes the indexes below: results[0] is the .doc, results[3] the
    // .pdf.
    script_reads(t, {{{"path", "sample.doc"}, {"offset", 3}, {"limit", 2}},
                     {{"path", "sample.rtf"}, {"toc", true}},
                     {{"path", "sample.docx"}, {"limit", 1}},
                     {{"path", "sample.pdf"}, {"offset", 1}, {"limit", 2}}});
    // Four reads and the answer take five steps, so a limit of 8 does not cut the turn short.
    auto r = t.run("Read the documents.", {.max_steps = 8});
    ASSERT_TRUE(r) << r.error().message;
    auto results = split_results(*r);
    ASSERT_EQ(results.size(), 4u) << *r;
    EXPECT_EQ(results[0], "3: # Quarterly notes\n4:\n\n(Showing lines 3-4 of 25. Use offset=5 to continue.)");
    EXPECT_TRUE(results[1].starts_with("Table of contents (")) << results[1];
    EXPECT_NE(results[1].find("Quarterly notes"), std::string::npos) << results[1];
    EXPECT_NE(results[1].find("Table"), std::string::npos) << results[1];
    EXPECT_TRUE(results[2].starts_with("1: ")) << results[2];
    EXPECT_NE(results[2].find("Use offset=2 to continue."), std::string::npos) << results[2];
    EXPECT_TRUE(results[3].starts_with("1: ")) << results[3];
    EXPECT_NE(results[3].find("Use offset=3 to continue."), std::string::npos) << results[3];
    EXPECT_EQ(results[3].find("Error"), std::string::npos) << results[3];
}

TEST(ReadDocumentTurn, SecretsAreMaskedForEverySessionOfTheCache)
{
    WholeTurn t("openai");
    test::write_text(t.work / "keys.rtf", "{\\rtf1 The deploy token is tok-abc123.\\par}");
    script_reads(t, {{{"path", "keys.rtf"}}});
    auto first = t.run("Read keys.rtf.", {.session = "s1", .guard = secret_guard(t.work, "deploy")});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->find("tok-abc123"), std::string::npos) << *first;
    EXPECT_NE(first->find("deploy"), std::string::npos) << *first;
    // The answer alone would not show what the model was sent, so the recorded requests are
    // searched for the token too.
    for (const auto& request : t.step_requests)
        EXPECT_EQ(request.dump().find("tok-abc123"), std::string::npos);

    // Another session, another guard, the same cache entry.
    script_reads(t, {{{"path", "keys.rtf"}}});
    auto second = t.run("Read keys.rtf again.", {.session = "s2", .guard = secret_guard(t.work, "other")});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->find("tok-abc123"), std::string::npos) << *second;
    // The document does not hold this word, so finding it points to the second guard's own mask
    // and not to text masked for the first session.
    EXPECT_NE(second->find("other"), std::string::npos) << *second;
    for (const auto& request : t.step_requests)
        EXPECT_EQ(request.dump().find("tok-abc123"), std::string::npos);
}

TEST(ReadDocumentTurn, BombFailsWhileAnotherSessionCompletes)
{
    WholeTurn bomb_turn("openai");
    // About 33.5 million opening braces that are never closed: each opens one more RTF group, so
    // the nesting depth grows with every byte.
    test::write_text(bomb_turn.work / "bomb.rtf", "{\\rtf1 " + std::string(size_t(32) << 20, '{'));
    script_reads(bomb_turn, {{{"path", "bomb.rtf"}}});
    WholeTurn other("openai");
    test::write_text(other.work / "small.rtf", "{\\rtf1 small and quick\\par}");
    script_reads(other, {{{"path", "small.rtf"}}});

    // Written on the bomb's thread and read after join, so it needs no lock. It stays empty until
    // run returns.
    std::optional<RunResult> bomb_result;
    std::thread bomb([&] { bomb_result = bomb_turn.run("Read the bomb.", {.session = "bomb"}); });
    auto small = other.run("Read the small file.", {.session = "small"});
    // Joined before the first ASSERT, because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    bomb.join();
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_NE(small->find("1: small and quick"), std::string::npos) << *small;
    // The turn itself must succeed: the failed conversion reaches the model as a tool result,
    // which the scripted answer repeats.
    ASSERT_TRUE(bomb_result && *bomb_result);
    EXPECT_NE((*bomb_result)->find("resource limit exceeded (max_rtf_group_depth)"), std::string::npos)
        << **bomb_result;
    EXPECT_NE((*bomb_result)->find("(fall back to read_file / run_bash if it is plain text)"), std::string::npos);
}

TEST(ReadDocumentTurn, InterruptEndsTheToolDuringAConversion)
{
    // Converting this file takes seconds; the turn is interrupted 300 ms in.
    WholeTurn t("openai");
    std::string slow = "{\\rtf1 ";
    // Fills 32 MiB with real text. The inner group closes at once, so the nesting stays at two and
    // this file is slow without being deep like the bomb.
    while (slow.size() < (size_t(32) << 20))
        slow += "some words in a long paragraph \\b bold\\b0 {\\i more} \\par ";
    test::write_text(t.work / "slow.rtf", slow);
    t.steps.push_back([](const Json&) { return ModelCall{"read_document", {{"path", "slow.rtf"}}}; });
    using Clock = std::chrono::steady_clock;
    CancelToken interrupt;
    Clock::time_point cancelled_at, turn_ended_at;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Taken before cancel(), so the measured time covers the whole reaction to it.
        cancelled_at = Clock::now();
        interrupt.cancel();
    });
    auto r = t.run("Read the slow file.", {.interrupt = interrupt, .finished = [&] { turn_ended_at = Clock::now(); }});
    aborter.join();
    const double turn_s = std::chrono::duration<double>(turn_ended_at - cancelled_at).count();
    std::printf("after the interrupt the turn ended in %.3f s\n", turn_s);
    // One request means that the turn did not go back to the model after the interrupt.
    EXPECT_EQ(t.step_requests.size(), 1u);
    // A turn that ended with an error passes, and so does an answer that does not name the file.
    EXPECT_FALSE(r && r->find("slow.rtf") != std::string::npos);
    // A generous bound: the tool is abandoned at the next poll of the flag
    // (100 ms), long before the conversion could have finished. That the
    // conversion itself stops at its next check is shown by the tools'
    // test ReadDocument.AnInterruptStopsARunningConversion.
    EXPECT_LT(turn_s, 1.0);
}

}  // namespace
}  // namespace pelunox::agent::testing
