// What the Secretary tells the user about a learned app: the capability
// lists, the store summary and the training summary, as tables over the
// three languages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secretary/pipeline/run/store_tail.hpp"
#include "secretary/pipeline/summaries.hpp"

namespace pelunox::secretary::pipeline {
namespace {

// Compares the generated summaries with expected text: whole strings in English, and
// characteristic fragments for each language code in a table. One sample app has actions and an
// input, the other has no kind and empty lists, so that both the filled and the placeholder
// wording are covered. The zero-width non-joiner is invisible in an editor, so it has a name here
// and its occurrences are counted.
const std::string kZwnj = "\u200c";

// `send_message` has a description while `open_chat` and the input have only titles, so one app
// covers both sides of the fallback.
WebApp learned_app()
{
    WebApp app = WebApp::make("acme", "Acme Chat", "https://acme.example", "protected", "user");
    app.kind = "messenger";
    app.actions.push_back({.name = "send_message", .title = "Send", .description = "Send a text"});
    app.actions.push_back({.name = "open_chat", .title = "Open a chat"});
    app.inputs.push_back({.id = "new_message", .title = "New message"});
    return app;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// or the search would find the same place forever.
std::size_t count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

TEST(Summaries, CapabilityListsTakeTheDescriptionElseTheTitle)
{
    const auto lists = capability_lists(learned_app());
    EXPECT_EQ(lists.actions, "- `send_message` — Send a text\n- `open_chat` — Open a chat\n");
    EXPECT_EQ(lists.inputs, "- `new_message` — New message\n");
    // Empty lists give empty strings here; the "(none)" wording is added by the training summary,
    // not by the lists.
    const auto none = capability_lists(WebApp::make("x", "X", "", "protected", "user"));
    EXPECT_EQ(none.actions, "");
    EXPECT_EQ(none.inputs, "");
}

TEST(Summaries, EnglishTextsWhole)
{
    const WebApp app = learned_app();
    EXPECT_EQ(pipeline_summary(app, "en"),
              "Finished learning **Acme Chat** — a **messenger** app.\n\n**What I can do there now:**\n"
              "- `send_message` — Send a text\n- `open_chat` — Open a chat\n\n"
              "**What I watch for you (incoming messages/events):**\n- `new_message` — New message\n\n"
              "The skill is published as `webapp-acme`. If anything I learned is wrong, or you need another skill "
              "on this app, reply here.");
    // The match holds name, description, version and the official mark. The description "d"
    // appears nowhere in the text, and actions and inputs run together as one list without
    // headings.
    EXPECT_EQ(run::store_summary(app, "en", {"acme-web", "d", "2.1.0", true}),
              "**Acme Chat** is connected — the published `acme-web` v2.1.0 (official) skill from the PeluNox store "
              "was installed, so no local training was needed. It's a **messenger** app.\n\n"
              "- `send_message` — Send a text\n- `open_chat` — Open a chat\n- `new_message` — New message\n"
              "If what it can do isn't right, reply here — or use Re-analyze to train it from scratch.");
}

TEST(Summaries, KindListsVersionAndSourceByLanguage)
{
    WebApp bare = WebApp::make("blank", "Blank", "", "protected", "user");
    const WebApp app = learned_app();
    struct Case {
        std::string lang;
        std::string unknown, no_actions, no_inputs, official, community;
        // Totals over the whole text for the bare app. The 6 for Persian training includes the one
        // inside its "no actions" placeholder, which the store summary does not show.
        std::size_t zwnj_training, zwnj_store;  // non-joiners in the Persian words
    };
    // "fr" stands for a language without texts of its own and expects exactly the English wording.
    const std::vector<Case> cases = {
        {"en", "unknown", "- (none)\n", "- (none identified)\n", " (official)", " (community)", 0, 0},
        {"fr", "unknown", "- (none)\n", "- (none identified)\n", " (official)", " (community)", 0, 0},
        {"fa", "نامشخص", "- (هیچ" + kZwnj + "کدام)\n", "- (شناسایی نشد)\n", " (رسمی)", " (تأییدشدهٔ جامعه)", 6, 2},
        {"zh", "未知", "- （无）\n", "- （未识别）\n", "（官方）", "（社区）", 0, 0},
    };
    for (const auto& c : cases) {
        const auto training = pipeline_summary(bare, c.lang);
        EXPECT_NE(training.find(c.unknown), std::string::npos) << c.lang << training;
        EXPECT_NE(training.find(c.no_actions), std::string::npos) << c.lang;
        EXPECT_NE(training.find(c.no_inputs), std::string::npos) << c.lang;
        EXPECT_NE(training.find("`webapp-blank`"), std::string::npos) << c.lang;
        EXPECT_EQ(count(training, kZwnj), c.zwnj_training) << c.lang;

        const auto unversioned = run::store_summary(bare, c.lang, {"blank-web", "", "", false});
        // With no version the source mark follows the quoted name directly, with no stray "v". The
        // marks carry their own leading space, which the Chinese ones do without.
        EXPECT_NE(unversioned.find("`blank-web`" + c.community), std::string::npos) << c.lang << unversioned;
        EXPECT_NE(unversioned.find(c.unknown), std::string::npos) << c.lang;
        // Empty lists show nothing in the store summary.
        EXPECT_EQ(unversioned.find("- "), std::string::npos) << c.lang;
        EXPECT_EQ(count(unversioned, kZwnj), c.zwnj_store) << c.lang;

        const auto versioned = run::store_summary(app, c.lang, {"acme-web", "", "3", true});
        // Version "3" becomes " v3" between the name and the mark, in English "`acme-web` v3
        // (official)".
        EXPECT_NE(versioned.find("`acme-web` v3" + c.official), std::string::npos) << c.lang << versioned;
        EXPECT_NE(versioned.find("**messenger**"), std::string::npos) << c.lang;
        // The entries come from the app record and stay untranslated, so the same block, actions
        // directly followed by inputs, must appear in every language.
        EXPECT_NE(versioned.find(capability_lists(app).actions + capability_lists(app).inputs), std::string::npos)
            << c.lang;
    }
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
