// Outcomes of routine runs (declared status, failures, the error streak and
// panics), notes, the model choice and the fixed texts of runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/locked.hpp"
#include "core/text/utf8.hpp"
#include "routines/model_choice.hpp"
#include "routines/outcome.hpp"
#include "routines/texts.hpp"
#include "stores/provider_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::routines {
namespace {

// A turn that ran to its end. The status is what the run declared about itself; nullopt means it
// declared none.
TurnResult completed(std::optional<std::string> status, std::string answer = "done")
{
    TurnResult t;
    t.completed = true;
    t.status = std::move(status);
    t.answer = std::move(answer);
    return t;
}

// A turn that broke off: completed keeps its default, and the error is described by a text with an
// optional code and HTTP status.
TurnResult failed(std::string error, std::optional<std::string> code = {}, std::optional<std::uint16_t> http = {})
{
    TurnResult t;
    t.error = std::move(error);
    t.error_code = std::move(code);
    t.http_status = http;
    return t;
}

// The state of the routine once all turns of a row have been recorded, not after each one.
struct After {
    std::string last_status;
    std::uint32_t streak;
    bool panicked;
    std::string note;
};

// Feeds each row's turns through outcome_of and apply_outcome into one routine, so the streak and
// the panic build up as they would over several runs.
TEST(RoutineOutcome, SequenceTable)
{
    // 303 characters with the surrounding whitespace. Trimming comes before the cut, so the
    // expected note starts with the first 'w' and holds 240 of them plus the ellipsis.
    const std::string long_answer = "  " + std::string(300, 'w') + "\n";
    struct Row {
        const char* name;
        std::vector<TurnResult> turns;
        After after;
    };
    // Declared statuses match exactly, so "Error" counts as success. The third error in a streak
    // becomes a panic. A warning neither adds nor resets: error, warning, error, error counts 1,
    // 1, 2, 3. A success resets the streak to 0 and empties the note, but leaves panicked set.
    // Among failed turns, those about credentials or a missing model panic at once with streak 0;
    // the rest are warnings and do not count towards the three.
    const std::vector<Row> rows = {
        {"no status", {completed(std::nullopt)}, {"success", 0, false, ""}},
        {"warning, long answer", {completed("warning", long_answer)},
         {"warning", 0, false, std::string(240, 'w') + "\u2026"}},
        {"Error is not a status", {completed("Error", "bad")}, {"success", 0, false, ""}},
        {"two errors", {completed("error", "e1"), completed("error", "e2")}, {"error", 2, false, "e2"}},
        {"three errors panic", {completed("error"), completed("error"), completed("error", "third")},
         {"panic", 3, true, "third"}},
        {"warning keeps the streak",
         {completed("error"), completed("warning"), completed("error"), completed("error", "x")},
         {"panic", 3, true, "x"}},
        {"success resets", {completed("error"), completed(std::nullopt), completed("error", "y")},
         {"error", 1, false, "y"}},
        {"success after a panic", {completed("panic", "no key"), completed("success")}, {"success", 0, true, ""}},
        {"401", {failed("request failed", std::nullopt, 401)}, {"panic", 0, true, "request failed"}},
        {"403", {failed("nope", std::nullopt, 403)}, {"panic", 0, true, "nope"}},
        {"code unauthorized", {failed("bad", std::string("unauthorized"))}, {"panic", 0, true, "bad"}},
        {"api key in the message", {failed("Invalid API Key given")}, {"panic", 0, true, "Invalid API Key given"}},
        {"no model", {failed("no model provider configured")}, {"panic", 0, true, "no model provider configured"}},
        {"connection refused", {failed("connection refused")}, {"warning", 0, false, "connection refused"}},
        {"interrupted", {failed("interrupted")}, {"warning", 0, false, "interrupted"}},
        {"rate limit", {failed("rate limited", std::string("rate_limit"), 429)}, {"warning", 0, false, "rate limited"}},
    };
    for (const auto& row : rows) {
        Routine r;
        r.id = "r";
        // Needs a value at the start, or the check below could not tell that a panic empties it.
        r.next_run = "2026-01-01T00:00:00+00:00";
        for (const auto& t : row.turns) {
            Outcome o = outcome_of(t);
            // The result is false for a status that cannot be recorded; the row's later turns
            // would then start from the wrong state.
            ASSERT_TRUE(apply_outcome(r, o.status, o.note, "now")) << row.name;
        }
        EXPECT_EQ(r.last_status, row.after.last_status) << row.name;
        EXPECT_EQ(r.error_streak, row.after.streak) << row.name;
        EXPECT_EQ(r.panicked, row.after.panicked) << row.name;
        EXPECT_EQ(r.status_note, row.after.note) << row.name;
        // Holds in both directions: a panicked routine has no next run, and without a panic the
        // time is left in place. It also covers the success after a panic, which does not bring a
        // time back.
        EXPECT_EQ(r.next_run.empty(), r.panicked) << row.name;
        EXPECT_EQ(r.updated_at, "now");
    }
}

TEST(RoutineOutcome, RecordingRules)
{
    Routine r;
    r.error_streak = 2;
    // An error without a note gets a text made from the new count: streak 2 becomes 3.
    ASSERT_TRUE(apply_outcome(r, "error", "", "t"));
    EXPECT_EQ(r.status_note, "3 consecutive failed runs");
    // The largest 32-bit value. The streak stays there, as wrapping round to 0 would make a
    // long-failing routine look as if it had just started.
    r.error_streak = 4294967295u;
    ASSERT_TRUE(apply_outcome(r, "error", "x", "t"));
    EXPECT_EQ(r.error_streak, 4294967295u);
    Routine before = r;
    // "rerun" is not an outcome. The call reports false and changes nothing, not even updated_at,
    // which stays "t" instead of "later".
    EXPECT_FALSE(apply_outcome(r, "rerun", "x", "later"));
    EXPECT_EQ(r, before);
    // Compared as text, so the order of the keys is fixed too. The status is "panic" although
    // "error" was passed in, because the streak is past the limit.
    EXPECT_EQ(to_compact_json(status_payload(r)),
              R"({"routine_id":"","session_id":"","title":"","status":"panic","panicked":true,"note":"x"})");
}

// Covers the three steps of a note: trim, turn line feeds into spaces, cut to 240 characters.
TEST(RoutineOutcome, ClampNoteTable)
{
    // 240 characters but 241 bytes, as the last one takes two bytes in UTF-8. It must pass uncut,
    // which proves that the limit counts characters.
    const std::string p240 = std::string(239, 'a') + "\u00e9";
    struct Row {
        std::string in, out;
    };
    // Trimming also takes wide and no-break spaces. A line feed inside becomes a space while the
    // carriage return stays, so "\r\n" turns into "\r ". One character over the limit gives 240
    // plus the ellipsis, 241 in all.
    const Row rows[] = {
        {"  plain  ", "plain"},
        {"\u3000 wide \u00a0", "wide"},
        {"line\nbreak\r\nend", "line break\r end"},
        {"\n  x\n", "x"},
        {p240, p240},
        {p240 + "\u00e9", p240 + "\u2026"},
        {std::string(500, 'z'), std::string(240, 'z') + "\u2026"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(clamp_note(row.in), row.out) << row.in;
}

TEST(RoutineTexts, FixedTexts)
{
    // Pins the exact text by its length. Bytes and characters differ by 8 because the block holds
    // characters outside ASCII, so any edit has to update both numbers.
    EXPECT_EQ(run_status_block().size(), 700u);
    EXPECT_EQ(utf8_char_count(run_status_block()), 692u);
    EXPECT_TRUE(run_status_block().starts_with("<run-status>\nWhen you finish"));
    EXPECT_TRUE(run_status_block().ends_with("counts as success.\n</run-status>"));
    EXPECT_EQ(utf8_char_count(planner_instruction()), 1651u);
    EXPECT_EQ(kScheduledRunHeader, "\u23f0 \u0627\u062c\u0631\u0627\u06cc \u0632\u0645\u0627\u0646\u200c\u0628\u0646"
                                   "\u062f\u06cc\u200c\u0634\u062f\u0647");
    EXPECT_TRUE(kInitialRunHeader.starts_with("\U0001F6E0\uFE0F "));

    Routine r;
    r.title = "T";
    r.prompt = "do it";
    // The time is put into the text as given, without reformatting, and the status block closes
    // the task.
    const std::string task = scheduled_task(r, "2026-03-02T09:00:00+00:00");
    EXPECT_EQ(task, "[\u0631\u0648\u0632\u0645\u0631\u0647] Scheduled run of the routine \u00abT\u00bb at "
                    "2026-03-02T09:00:00+00:00.\n\nExecute the standing task below now, using your tools as needed, "
                    "then finish with a concise report.\n\n<task>\ndo it\n</task>\n\n" +
                        std::string(run_status_block()));

    // No notes, script or files are set yet, so their sections must be left out completely, not
    // printed empty.
    std::string bare = initial_task(r);
    EXPECT_EQ(bare.find("<setup-notes>"), std::string::npos);
    EXPECT_EQ(bare.find("<tracking-files>"), std::string::npos);
    EXPECT_NE(bare.find("\u00abT\u00bb. This runs ONCE"), std::string::npos);
    EXPECT_TRUE(bare.ends_with("\n\n<standing-task-for-context>\ndo it\n</standing-task-for-context>\n\n" +
                               std::string(run_status_block())));
    // Notes of nothing but whitespace count as empty. A script with content is the opposite case:
    // its outer spaces are kept.
    r.notes = " \n ";
    r.script = " echo hi ";
    // Three shapes of entry: with content, without content, and no object at all. The last is
    // skipped, and missing content gives a heading with an empty body.
    r.files = {Json{{"path", "a.csv"}, {"content", "h1,h2\n"}}, Json{{"path", "b.md"}}, Json("plain")};
    std::string full = initial_task(r);
    EXPECT_EQ(full.find("<setup-notes>"), std::string::npos);
    EXPECT_NE(full.find("\n\n<setup-script>\n echo hi \n</setup-script>\n\n"), std::string::npos);
    // The first content ends in its own newline, then a blank-line separator follows, which makes
    // three line breaks before "--- b.md".
    EXPECT_NE(full.find("<tracking-files>\n--- a.csv\nh1,h2\n\n\n--- b.md\n\n</tracking-files>"), std::string::npos);

    Routine editing;
    editing.id = "a1";
    editing.title = "T";
    // A routine passed by pointer adds the editing section after the message; with nullptr the
    // text ends at the message itself.
    std::string plan = planner_task("hello", &editing);
    EXPECT_TRUE(plan.starts_with(planner_instruction()));
    EXPECT_NE(plan.find("\n\n---\n\nhello\n\n---\n\nThe user is EDITING"), std::string::npos);
    // The routine is printed as indented JSON with error_streak as its last key, so a field added
    // after it breaks this check.
    EXPECT_TRUE(plan.ends_with("\"error_streak\": 0\n}\n```"));
    EXPECT_TRUE(planner_task("hello", nullptr).ends_with("\n\n---\n\nhello"));
}

// Two providers written as the providers file holds them: "pa" (key and base
// URL) and "pb" (neither).
class ModelChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {}
    // Writes both providers and then opens a new store on them. A test may call it again: the old
    // store is destroyed and the new one reads the replaced file.
    void write(const Json& pa_models, const Json& pb_models)
    {
        Json file = Json::object();
        file["pb"] = Json{{"id", "pb"}, {"name", "bee"}, {"base_url", ""}, {"api_key", ""}, {"models", pb_models}};
        // The key is empty in the file and is set to "k" through the store afterwards, so the
        // tests see a key saved the regular way.
        file["pa"] = Json{{"id", "pa"}, {"name", "ay"}, {"base_url", "http://127.0.0.1:9/v1"}, {"api_key", ""},
                          {"models", pa_models}};
        pelunox::test::write_text(dir.path() / "providers.json", file.dump());
        // The file has to exist by now, since the store is opened on this directory.
        providers.emplace(std::in_place, dir.path());
        (void)providers->lock()->update_provider("pa", {{"api_key", "k"}});
    }
    // Extra fields are copied last and win over the basic ones. Without an "enabled" field the
    // model counts as enabled, as the tests below expect.
    static Json model(const std::string& id, Json extra = Json::object())
    {
        Json m{{"id", id}, {"name", id}};
        for (auto& [k, v] : extra.items())
            m[k] = v;
        return m;
    }
    // Needs an opened store: providers is empty until write() or an emplace in the test has run.
    Locked<stores::ProviderStore>& store() { return *providers; }

    pelunox::test::TempDir dir;
    // Optional because the store can be opened only after the file is written. Declared after dir,
    // so it is destroyed before the directory.
    std::optional<Locked<stores::ProviderStore>> providers;
};

TEST_F(ModelChoiceTest, ChoiceTable)
{
    // Opened on a directory without a providers file, which must give a plain error and not a
    // failure to open.
    providers.emplace(std::in_place, dir.path());
    auto none = resolve_default_model(store());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no model provider configured");
    Routine r;
    EXPECT_EQ(resolve_model_for_routine(store(), r).error().message(), "no model provider configured");

    // m-a1 is marked as default but disabled, so the mark is ignored and the choice goes to m-a2.
    // The default model of pb loses to the one of pa.
    write(Json::array({model("m-a1", {{"enabled", false}, {"is_default", true}}), model("m-a2", {{"is_default", true}}),
                       model("m-a3")}),
          Json::array({model("m-b", {{"is_default", true}})}));
    auto def = resolve_default_model(store());
    ASSERT_TRUE(def);
    EXPECT_EQ(def->provider_id, "pa");
    EXPECT_EQ(def->model, "m-a2");
    EXPECT_EQ(def->api_key, std::optional<std::string>("k"));
    EXPECT_EQ(def->base_url, std::optional<std::string>("http://127.0.0.1:9/v1"));
    // The kind is the provider's name, not its id "pa".
    EXPECT_EQ(def->provider_kind, "ay");

    // Both ids carry spaces, so they have to be trimmed before the lookup.
    r.provider_id = "  pb ";
    r.model_id = " m-b ";
    auto own = resolve_model_for_routine(store(), r);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->provider_id, "pb");
    EXPECT_EQ(own->model, "m-b");
    // pb holds empty strings for key and URL. They come back as absent values, so a caller need
    // not test for empty text.
    EXPECT_FALSE(own->api_key);
    EXPECT_FALSE(own->base_url);

    // Each pair fails in its own way: wrong case, no model, no provider, a disabled model, an
    // unknown provider. None is an error; the routine falls back to the default model without a
    // word.
    for (auto [pid, mid] : {std::pair<std::string, std::string>{"pb", "M-B"}, {"pb", ""}, {"", "m-b"}, {"pa", "m-a1"},
                            {"zz", "m-b"}}) {
        r.provider_id = pid;
        r.model_id = mid;
        auto fallback = resolve_model_for_routine(store(), r);
        ASSERT_TRUE(fallback);
        EXPECT_EQ(fallback->model, "m-a2") << pid << " " << mid;
    }
}

TEST_F(ModelChoiceTest, NoDefaultMarkedAndNoEnabledModel)
{
    // The only model of pa is disabled, so the search moves on to pb, and with no default marked
    // it takes the first in the list.
    write(Json::array({model("off", {{"enabled", false}})}), Json::array({model("first"), model("second")}));
    auto def = resolve_default_model(store());
    ASSERT_TRUE(def);
    EXPECT_EQ(def->model, "first");

    write(Json::array({model("off", {{"enabled", false}})}), Json::array());
    auto none = resolve_default_model(store());
    ASSERT_FALSE(none);
    // With nothing enabled anywhere the error speaks of pa, and by its name "ay". It differs from
    // the text for having no providers at all.
    EXPECT_EQ(none.error().message(), "provider 'ay' has no models");
}

// Checks the abilities for a model found under its provider, one found under another provider, and
// one not found.
TEST_F(ModelChoiceTest, Abilities)
{
    write(Json::array({model("plain", {{"supports_image", false}})}),
          Json::array({model("think", {{"supports_thinking", false}, {"supports_image", true}})}));
    ModelChoice c;
    c.provider_id = "pa";
    c.model = "plain";
    ModelAbilities plain = model_abilities(store(), c);
    EXPECT_TRUE(plain.thinking);
    // thinking_unset tells "supported because nobody said otherwise" from an explicit yes: this
    // model has no supports_thinking field.
    EXPECT_TRUE(plain.thinking_unset);
    EXPECT_FALSE(plain.image);
    c.model = "think";  // found only under another provider
    // The choice still says pa, but "think" belongs to pb. Its fields are used all the same, so an
    // explicit false switches thinking off and clears the unset flag.
    ModelAbilities think = model_abilities(store(), c);
    EXPECT_FALSE(think.thinking);
    EXPECT_FALSE(think.thinking_unset);
    EXPECT_TRUE(think.image);
    c.model = "unknown";
    ModelAbilities unknown = model_abilities(store(), c);
    // An unknown model gets the defaults: thinking assumed and marked as unset, images not
    // supported.
    EXPECT_TRUE(unknown.thinking && unknown.thinking_unset && !unknown.image);
}

}  // namespace
}  // namespace pelunox::routines
