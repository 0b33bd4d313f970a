// The readers of review replies and the correction gate: the tables of
// parse_analysis, parse_gate and parse_edits, the cue test, promote with its
// repetition thresholds, merging and evidence limit, and materialize.

#include <gtest/gtest.h>

#include "wisdom/retro/retro.hpp"
#include "wisdom/retro/review_text.hpp"
#include "wisdom/scribe/correction.hpp"
#include "wisdom/scribe/promote.hpp"

using namespace pelunox;
using namespace pelunox::wisdom;

// Literal replies, hand-built edits and sightings go straight into the scribe and retro functions,
// and the results are compared with fixed values, so no server or session is involved. The parser
// tests pair inputs, malformed ones included, with the outcome expected. The materialize and
// promote tests work on a local WisdomStore that the functions change in place, so there later
// expectations count on what earlier calls left behind.
TEST(LooksLikeCorrection, Table)
{
    // A bare `no` is not a cue, while letter case and surrounding blanks make no difference. The
    // two long rows mark the length limit: 794 + 6 bytes is 800 and still counts, 795 + 6 is 801
    // and does not, although both end in the same cue.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"no", false},
        {"  always  ", true},
        {"use the tab key", true},
        {"ACTUALLY it was fine", true},
        {"I preferred the old one", true},
        {"thanks, looks good", false},
        {std::string(795, 'x') + " never", false},
        {std::string(794, 'x') + " never", true},
        {"لطفا همیشه never", true},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(scribe::looks_like_correction(text), want) << text.substr(0, 40);
}

TEST(ParseAnalysis, Table)
{
    struct Case {
        std::string reply;
        bool some;
        bool durable;
        std::string intent;
        std::string category;
        std::optional<std::string> trigger;
        float confidence;
    };
    // A field of the wrong type counts as absent: `"yes"` gives durable false, `5` an empty
    // intent, `"high"` a confidence of 0.5. Categories are matched by exact case, so `Skill`
    // becomes `rule`. A reply with no usable object, even valid JSON such as `[1, 2]`, becomes the
    // intent itself, durable with confidence 0.4. Wrapping quotes and backticks are stripped from
    // it, and if nothing remains, as in the ninth row, there is no result.
    const std::vector<Case> cases = {
        {R"({"durable": true, "intent": "Use tabs", "category": "skill", "trigger": "in Go", "confidence": 0.9})", true,
         true, "Use tabs", "skill", "in Go", 0.9f},
        {"```json\n{\"durable\": false, \"intent\": \"x\"}\n```", true, false, "x", "rule", std::nullopt, 0.5f},
        {R"({"durable": true, "intent": "x", "category": "Skill", "confidence": "high", "trigger": ""})", true, true,
         "x", "rule", "", 0.5f},
        {R"({"durable": "yes", "intent": 5, "confidence": 1})", true, false, "", "rule", std::nullopt, 1.0f},
        {"[1, 2]", true, true, "[1, 2]", "rule", std::nullopt, 0.4f},
        {"\"Always use tabs.\"", true, true, "Always use tabs.", "rule", std::nullopt, 0.4f},
        {"} then {", true, true, "} then {", "rule", std::nullopt, 0.4f},
        {"{not json}", true, true, "{not json}", "rule", std::nullopt, 0.4f},
        {"``\"\"", false, false, "", "", std::nullopt, 0},
        {"", false, false, "", "", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto a = scribe::parse_analysis(c.reply);
        ASSERT_EQ(a.has_value(), c.some) << c.reply;
        if (!a)
            continue;
        EXPECT_EQ(a->durable, c.durable) << c.reply;
        EXPECT_EQ(a->intent, c.intent) << c.reply;
        EXPECT_EQ(a->category, c.category) << c.reply;
        EXPECT_EQ(a->trigger, c.trigger) << c.reply;
        EXPECT_FLOAT_EQ(a->confidence, c.confidence) << c.reply;
    }
}

TEST(ParseGate, Table)
{
    struct Case {
        std::string reply;
        std::optional<bool> yes;  // none: an error
        std::string error;
    };
    // Prose, a code fence or an array around the object is ignored. An object without a boolean
    // `shouldRefine` means no rather than an error, so `{}` and the string `"true"` both give
    // false. Failure is left for text with no opening brace followed by a closing one, which has a
    // fixed message, and for a braced part that does not parse.
    const std::vector<Case> cases = {
        {R"({"shouldRefine": true, "rationale": "x"})", true, ""},
        {"Sure!\n```json\n{\"shouldRefine\": true}\n```\nDone.", true, ""},
        {R"({"shouldRefine": false})", false, ""},
        {"{}", false, ""},
        {R"({"shouldRefine": "true"})", false, ""},
        {"[{\"shouldRefine\": true}]", true, ""},
        {"{\"a\": [1}", std::nullopt, ""},
        {"no braces at all", std::nullopt, "no JSON in gate response"},
        {"} before {", std::nullopt, "no JSON in gate response"},
        {"{\"shouldRefine\": tru}", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = retro::parse_gate(c.reply);
        if (!c.yes) {
            ASSERT_FALSE(r) << c.reply;
            if (!c.error.empty()) {
                EXPECT_EQ(r.error().message(), c.error);
            }
            continue;
        }
        ASSERT_TRUE(r) << c.reply;
        EXPECT_EQ(*r, *c.yes) << c.reply;
    }
}

TEST(ParseEdits, Table)
{
    // Of the eight entries four survive, in their order. Dropped are `Create`, since actions are
    // matched by exact case, the unknown kind `memory`, the blank intent and the bare string; a
    // bad entry does not discard its neighbours.
    auto edits = retro::parse_edits(R"(Here: {"edits": [
        {"action": "create", "kind": "skill", "intent": "Deploy with make", "trigger": "on release", "reason": "r"},
        {"action": "Create", "kind": "rule", "intent": "dropped for its case"},
        {"kind": "memory", "intent": "dropped for its kind"},
        {"intent": "   "},
        {"intent": "Defaults to a rule creation", "trigger": "", "target": ""},
        "not an object",
        {"action": "update", "intent": "Updated text", "target": "old-rule", "reason": 7},
        {"action": "delete", "kind": "skill", "intent": "Remove it", "target": "deploy"}
    ]} trailing)");
    ASSERT_EQ(edits.size(), 4u);
    EXPECT_EQ(edits[0].kind, "skill");
    EXPECT_EQ(edits[0].trigger, "on release");
    EXPECT_EQ(edits[0].reason, "r");
    // This entry named neither action nor kind and gets `create` and `rule`. Its empty trigger and
    // target come back as no value, unlike parse_analysis, which keeps an empty trigger as an
    // empty string.
    EXPECT_EQ(edits[1].action, "create");
    EXPECT_EQ(edits[1].kind, "rule");
    EXPECT_FALSE(edits[1].trigger);
    EXPECT_FALSE(edits[1].target);
    EXPECT_EQ(edits[2].action, "update");
    EXPECT_EQ(edits[2].target, "old-rule");
    EXPECT_EQ(edits[2].reason, "");
    EXPECT_EQ(edits[3].action, "delete");

    // Missing, malformed or wrongly typed `edits` gives an empty list, so a caller cannot tell a
    // broken reply from one that proposes nothing.
    for (const char* reply : {"", "nothing", R"({"edits": {}})", R"({"other": []})", "[1]", "{broken"})
        EXPECT_TRUE(retro::parse_edits(reply).empty()) << reply;
}

TEST(Materialize, FilesProposalsOnceAndDescribesUpdatesAndDeletes)
{
    WisdomStore store;
    std::vector<retro::DistilledEdit> edits = {
        {"create", "rule", "Run the linter before committing", "on commit", std::nullopt, "twice forgot"},
        {"create", "rule", "RUN THE LINTER BEFORE COMMITTING", std::nullopt, std::nullopt, "dup"},
        {"update", "rule", "Write shorter answers", std::nullopt, std::nullopt, "too long"},
        {"delete", "skill", "Remove the old deploy skill", std::nullopt, "deploy", "obsolete"},
    };
    auto ids = retro::materialize(store, edits, "writer");
    // Four edits give three ids: the second repeats the first intent in capitals, is caught
    // against the proposal filed earlier in the same call, and adds neither an id nor a proposal.
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_EQ(store.proposals.size(), 3u);
    const auto& create = store.proposals[0];
    EXPECT_EQ(create.source, "retro");
    EXPECT_EQ(create.staff, "writer");
    EXPECT_NE(create.artifact.find("Trigger: on commit"), std::string::npos);
    const auto& update = store.proposals[1];
    EXPECT_EQ(update.action, "update");
    // An update without a target is still filed; the field stays empty and the artifact text shows
    // `?` in place of the name.
    EXPECT_FALSE(update.target);
    EXPECT_EQ(update.artifact,
              "Update the rule artifact named `?`.\n\nNew content:\nWrite shorter answers\n\nReason: too long");
    const auto& del = store.proposals[2];
    EXPECT_EQ(del.artifact, "Delete the skill artifact named `deploy`.\n\nReason: obsolete");
    EXPECT_EQ(del.target, "deploy");
    EXPECT_EQ(del.title, "Remove the old deploy skill");

    WisdomStore main_store;
    retro::materialize(main_store, {edits[0]}, "main");
    // The staff name `writer` was stored above, while `main` is recorded as no staff at all.
    EXPECT_FALSE(main_store.proposals[0].staff);
}

TEST(Promote, RepetitionThresholds)
{
    struct Case {
        uint32_t repetitions;
        int sightings;
        int files_at;  // 0: never
    };
    // Requirements of 0 and 1 act as 2, so one sighting is not enough in those rows either. With 3
    // the third sighting files the proposal, and with 20 fourteen are too few, which leaves the
    // correction open for the evidence check.
    for (const Case c : {Case{0, 3, 2}, Case{1, 3, 2}, Case{2, 3, 2}, Case{3, 3, 3}, Case{20, 14, 0}}) {
        WisdomStore store;
        int filed_at = 0;
        for (int i = 1; i <= c.sightings; ++i) {
            scribe::Sighting s;
            // Repeats in other words still merge (similarity at least 0.62).
            s.intent = i % 2 ? "Always run the unit tests before pushing" : "always run unit tests before pushing";
            s.category = "rule";
            s.confidence = i == 1 ? 1.0f : 0.5f;
            s.excerpt = "message " + std::to_string(i);
            s.session_id = "s";
            s.message_id = "m" + std::to_string(i);
            auto p = scribe::promote(store, s, c.repetitions);
            if (p && !filed_at)
                filed_at = i;
        }
        EXPECT_EQ(filed_at, c.files_at) << c.repetitions;
        if (c.repetitions == 20) {
            ASSERT_EQ(store.corrections.size(), 1u);
            EXPECT_EQ(store.corrections[0].occurrences, 14u);
            // Evidence stops at twelve entries and the earliest are kept, so m13 and m14 raise the
            // count to 14 but leave no entry.
            ASSERT_EQ(store.corrections[0].evidence.size(), 12u);
            EXPECT_EQ(store.corrections[0].evidence.front().message_id, "m1");
            EXPECT_EQ(store.corrections[0].evidence.back().message_id, "m12");
            EXPECT_TRUE(store.proposals.empty());
        } else {
            // The proposal resolved its correction; a later repeat starts a
            // new one, and while the proposal is pending no second is filed.
            ASSERT_EQ(store.proposals.size(), 1u);
            EXPECT_TRUE(store.corrections[0].resolved);
            EXPECT_EQ(store.proposals[0].occurrences, static_cast<uint32_t>(c.files_at));
        }
    }
}

TEST(Promote, ConfidenceAveragesAndPendingDuplicatesBlock)
{
    WisdomStore store;
    scribe::Sighting s{"Prefer spaces over tabs", "rule", std::nullopt, 1.0f, "x", "s", "m1"};
    EXPECT_FALSE(scribe::promote(store, s, 5));
    s.confidence = 0.5f;
    s.message_id = "m2";
    EXPECT_FALSE(scribe::promote(store, s, 5));
    // The average of both sightings: (1.0 + 0.5) / 2 = 0.75.
    EXPECT_FLOAT_EQ(store.corrections[0].confidence, 0.75f);
    EXPECT_EQ(store.corrections[0].occurrences, 2u);

    // A pending proposal of the same kind with the same title blocks it.
    store.proposals.push_back(Proposal{.id = "p", .kind = "rule", .title = "prefer spaces over tabs", .status = "pending"});
    // The copy keeps the pending proposal but drops the corrections, so counting starts again: the
    // next two calls reach the required 2, and only the pending title, equal apart from case,
    // holds the filing back.
    WisdomStore fresh = store;
    fresh.corrections.clear();
    scribe::promote(fresh, s, 2);
    EXPECT_FALSE(scribe::promote(fresh, s, 2));
    EXPECT_EQ(fresh.proposals.size(), 1u);
    // A skill is not blocked by a pending rule.
    fresh.corrections.clear();
    s.category = "skill";
    scribe::promote(fresh, s, 2);
    EXPECT_TRUE(scribe::promote(fresh, s, 2));
}

TEST(ReviewTexts, PromptsAndMessages)
{
    EXPECT_EQ(retro::gate_prompt().size(), 565u);
    EXPECT_EQ(retro::distill_prompt().size(), 1030u);
    EXPECT_TRUE(retro::gate_message("None", "hi").starts_with(
        "Trigger: run completed with durable-step count \xE2\x89\xA5 min\n\nCurrent state overview:\nNone\n\n"
        "Conversation tail:\nhi\n\nReturn shouldRefine=true"));
    EXPECT_TRUE(retro::distill_message("None", "hi").ends_with("Return an empty edits array when there is nothing durable."));
    // Empty earlier turns keep their lines with empty quotes. The opening sentence is also what
    // the review tests look for to recognise a scribe request, so rewording it affects them as
    // well.
    std::string prompt = scribe::correction_prompt("", "", "never do that");
    EXPECT_TRUE(prompt.starts_with("You watch a coding-assistant conversation. The user just corrected the assistant.\n"
                                   "Previous user request: \"\"\nAssistant's answer: \"\"\nUser's correction: \"never do "
                                   "that\"\n\nDecide"));
}
