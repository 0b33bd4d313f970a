// The widget interface without a terminal: a headless App over a private
// data directory, driven by keys and stream messages, drawn into an
// in-memory cell buffer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/app_state.hpp"
#include "cli/app/app.hpp"
#include "cli/app/view.hpp"
#include "core/json/json.hpp"
#include "stores/provider_store.hpp"
#include "support/git_repo.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"

namespace pelunox::cli {
namespace {

namespace fs = std::filesystem;
using app::App;
using app::EntryKind;
using app::Overlay;
using term::Key;
using term::KeyCode;
using term::Mods;

// The flags are positional: the second is ctrl and the third is alt.
constexpr Mods kWithCtrl{false, true, false};
constexpr Mods kWithAlt{false, false, true};
constexpr Mods kWithCtrlAlt{false, true, true};

// Gives each test its own data directory, provider file, application state and App. Stream
// messages are handed straight to apply and keys to on_key, so the tests run in a fixed order
// without a terminal loop.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path / "config");
        Json file = Json::object();
        // The id pa and the name alpha differ on purpose, so that a lookup by one cannot pass for
        // a lookup by the other.
        file["pa"] = Json{{"id", "pa"}, {"name", "alpha"}, {"base_url", "http://127.0.0.1:1/a"}, {"api_key", "key-a"},
                          {"models", Json::array({Json{{"id", "m1"}, {"name", "m1"}}, Json{{"id", "m2"}, {"name", "m2"}}})}};
        // The empty key matters to the model switch test, which checks that alpha's key does not
        // follow to beta.
        file["pb"] = Json{{"id", "pb"}, {"name", "beta"}, {"base_url", "http://127.0.0.1:1/b"}, {"api_key", ""},
                          {"models", Json::array({Json{{"id", "m3"}, {"name", "m3"}}})}};
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the state is built on the directory.
        std::ofstream(dir.path / "config" / "providers.json") << file.dump();
        state = ::pelunox::test::plugged_app(dir.path);
        ModelConfig cfg{"m1", "alpha", std::string("key-a"), std::string("http://127.0.0.1:1/a")};
        // The data directory is also the App's working folder, which is why exports and AGENTS.md
        // are looked for there.
        a = std::make_unique<App>(state, share_handle<CliHandle>(state), cfg, dir.path.string(), "confirm");
    }

    void type(std::string_view text)
    {
        // Sends one key per byte, so the text must be ASCII; a longer character would arrive as
        // several wrong ones.
        for (char c : text)
            a->on_key(Key::character(static_cast<unsigned char>(c)));
    }
    void key(Key k) { a->on_key(k); }
    // The text of the last entry of whatever kind, or an empty string when there is none.
    std::string last_note() const { return a->entries.empty() ? "" : a->entries.back().text; }
    // Starts a turn without a worker: the entries and the busy state of submit.
    void fake_turn(const std::string& prompt)
    {
        app::Entry user;
        user.kind = EntryKind::User;
        user.text = prompt;
        user.build_lines(40);
        a->entries.push_back(user);
        app::Entry answer;
        answer.kind = EntryKind::Assistant;
        answer.done = false;
        answer.started = app::Clock::now();
        a->entries.push_back(answer);
        // The answer is remembered by index, because notes may be appended behind it while it
        // streams.
        a->answer_at = a->entries.size() - 1;
        a->busy = true;
    }

    // Members are destroyed in reverse order: the App goes first, then the fixture's hold on the
    // state, and the directory last.
    test::TempDataDir dir;
    std::shared_ptr<::pelunox::app::AppState> state;
    std::unique_ptr<App> a;
};

TEST_F(Headless, StreamMessagesReachTheTurnsOwnAnswer)
{
    fake_turn("hi");
    a->apply(screen::Token{"Hel"});
    a->system("a note written while the answer streams");
    a->apply(screen::Token{"lo"});
    // A tool reported twice in a row is listed once, but its return after another tool is kept: A
    // A B A becomes A B A.
    for (const char* t : {"A", "A", "B", "A"})
        a->apply(screen::Tool{t});
    EXPECT_EQ(a->turn_tools, (std::vector<std::string>{"A", "B", "A"}));
    a->apply(screen::Done{1000, 200, 0.5});
    // The prompt is entry 0 and the answer entry 1. The note written in between went to entry 2,
    // and the second token still had to reach entry 1.
    const app::Entry& answer = a->entries[1];
    EXPECT_EQ(answer.text, "Hello");
    EXPECT_TRUE(answer.done);
    EXPECT_TRUE(answer.elapsed_ms.has_value());
    EXPECT_EQ(a->entries.back().kind, EntryKind::System);
    EXPECT_FALSE(a->busy);
    EXPECT_TRUE(a->turn_tools.empty());
    EXPECT_EQ(a->tokens_in, 1000u);
    // A token after the end is dropped; the finished answer keeps its text.
    a->apply(screen::Token{"late"});
    EXPECT_EQ(a->entries[1].text, "Hello");

    fake_turn("again");
    // The first error ends the turn, so the second finds no running answer and must not replace
    // the text.
    a->apply(screen::Error{"boom"});
    a->apply(screen::Error{"provider error"});
    EXPECT_EQ(a->entries.back().text, "error: boom");
    EXPECT_TRUE(a->entries.back().done);
}

TEST_F(Headless, PromptWhileStreamingIsRefusedAndKept)
{
    fake_turn("first");
    type("second");
    key(Key::of(KeyCode::Enter));
    EXPECT_EQ(last_note(), "wait for the current run to finish first");
    EXPECT_EQ(a->input, "second");
    // Prompt, answer and the refusal note; the refused prompt itself added no entry.
    EXPECT_EQ(a->entries.size(), 3u);
    // Notes still run while busy; the session commands refuse.
    type("");
    a->input.clear();
    a->cursor = 0;
    // Undo takes entries away, while the running answer is still addressed by its index.
    a->handle_slash("undo");
    EXPECT_EQ(last_note(), "wait for the current run to finish first");
    // During a run Esc cancels the run and leaves the program open.
    key(Key::of(KeyCode::Esc));
    EXPECT_TRUE(a->cancel.cancelled());
    EXPECT_FALSE(a->quit);
}

TEST_F(Headless, EnterRoutesQuitWordsSlashCommandsAndPrompts)
{
    struct Case {
        const char* line;
        bool quits;
        const char* note;  // the system note it leaves, if any
    };
    // Blank input does nothing, and the quit words work with or without the slash. Words after
    // /quit do not stop it from quitting. A command that cannot run still answers with a note,
    // which tells it apart from blank input.
    const Case cases[] = {
        {"   ", false, nullptr},
        {"/exit", true, nullptr},
        {"quit", true, nullptr},
        {"/quit now", true, nullptr},
        {"/fork", false, "`/fork` is not available in this build — session sharing needs the share server"},
        {"/mode x", false, "unknown mode `x` — build | plan | debug"},
    };
    for (const auto& c : cases) {
        // The cases share one App, so the quit flag and the entries of the previous case have to
        // be reset.
        a->quit = false;
        a->entries.clear();
        a->input = c.line;
        a->on_enter();
        EXPECT_EQ(a->quit, c.quits) << c.line;
        EXPECT_EQ(a->input, "");
        if (c.note) {
            EXPECT_EQ(last_note(), c.note) << c.line;
        } else if (!c.quits) {
            // Input without a note that does not quit must leave no trace in the transcript.
            EXPECT_TRUE(a->entries.empty()) << c.line;
        }
    }
    // The name is given without its slash, and case matters.
    EXPECT_TRUE(app::actions::known_slash("timestamps"));
    EXPECT_FALSE(app::actions::known_slash("Help"));
}

TEST_F(Headless, InputEditingKeys)
{
    struct Case {
        std::string input;
        // A byte offset, not a character count: the cursor behind é is at 2, and the one between 日
        // and 本 at 3.
        size_t cursor;
        Key key;
        std::string after;
        size_t cursor_after;
    };
    // Word keys stop at punctuation: ctrl+w at 9 passes the two spaces, removes bar and stops
    // behind the dot at 4. Alt+d removes the leading spaces together with foo. Ctrl+u and ctrl+k
    // stay within the current line and keep its newline. An alt combination without a binding must
    // not type its letter.
    const Case cases[] = {
        {"foo.bar  ", 9, Key::character(U'w', kWithCtrl), "foo.", 4},
        {"  foo-bar", 0, Key::character(U'd', kWithAlt), "-bar", 0},
        {"ab\ncd", 5, Key::character(U'u', kWithCtrl), "ab\n", 3},
        {"ab\ncd", 1, Key::character(U'k', kWithCtrl), "a\ncd", 1},
        {"é", 2, Key::of(KeyCode::Backspace), "", 0},
        {"日本", 3, Key::of(KeyCode::Delete), "日", 3},
        {"foo bar", 7, Key::of(KeyCode::Left, kWithCtrl), "foo bar", 4},
        {"foo bar", 0, Key::character(U'f', kWithAlt), "foo bar", 3},
        {"ab", 1, Key::character(U'j', kWithCtrl), "a\nb", 2},
        {"ab", 0, Key::character(U'x', kWithAlt), "ab", 0},
    };
    for (const auto& c : cases) {
        a->input = c.input;
        a->cursor = c.cursor;
        key(c.key);
        EXPECT_EQ(a->input, c.after) << c.input;
        EXPECT_EQ(a->cursor, c.cursor_after) << c.input;
    }
}

TEST_F(Headless, HistoryScrollAndLeaderKeys)
{
    a->history = {"one", "two"};
    // A position equal to the history's size means the line being typed. Two steps up reach index
    // 0, and two steps down return to the empty line.
    a->history_pos = 2;
    key(Key::of(KeyCode::Up, kWithAlt));
    key(Key::of(KeyCode::Up, kWithAlt));
    EXPECT_EQ(a->input, "one");
    key(Key::of(KeyCode::Down, kWithAlt));
    key(Key::of(KeyCode::Down, kWithAlt));
    EXPECT_EQ(a->input, "");

    // Even with a body height of zero, a page moves by at least one row.
    a->view_height = 0;
    key(Key::of(KeyCode::PageUp));
    EXPECT_EQ(a->scroll, 1u);
    // Scroll counts rows up from the end. Ctrl+g sets the largest value for the very start, and
    // the Up after it must stay there instead of wrapping round to 0.
    key(Key::character(U'g', kWithCtrl));
    key(Key::of(KeyCode::Up));
    EXPECT_EQ(a->scroll, UINT64_MAX);
    // Back to 0, which follows the end of the transcript.
    key(Key::character(U'g', kWithCtrlAlt));
    EXPECT_EQ(a->scroll, 0u);

    struct Leader {
        Key key;
        const char* note;
    };
    // The key after ctrl+x ends the leader state whether it is bound, unbound or Esc, and each
    // leaves its own note. The last case shows that a held alt does not hide the n binding.
    const Leader leaders[] = {
        {Key::of(KeyCode::Esc), "(leader cancelled)"},
        {Key::character(U'7'), "session quick-switch slots are not available in this build"},
        {Key::character(U'z'), "unknown leader binding `z` — ctrl+x ? for the list"},
        {Key::character(U'b'), "→ sidebar: hidden"},
        {Key::character(U'n', kWithAlt), "New session started."},
    };
    for (const auto& l : leaders) {
        key(Key::character(U'x', kWithCtrl));
        EXPECT_TRUE(a->leader);
        key(l.key);
        EXPECT_FALSE(a->leader);
        EXPECT_EQ(last_note(), l.note);
    }
}

TEST_F(Headless, SlashPopupAndPaletteFilters)
{
    // A slash typed into the empty input opens the popup with its full list.
    type("/");
    EXPECT_EQ(a->overlay, Overlay::Slash);
    EXPECT_EQ(a->overlay_rows().size(), 26u);
    key(Key::of(KeyCode::Enter));  // nothing typed after the slash: nothing runs
    EXPECT_EQ(a->overlay, Overlay::Slash);
    type("ti");
    auto rows = a->overlay_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "/timeline");
    EXPECT_EQ(rows[1].label, "/timestamps");
    key(Key::of(KeyCode::Esc));
    EXPECT_EQ(a->overlay, Overlay::None);
    // Closing the popup keeps what was typed.
    EXPECT_EQ(a->input, "/ti");
    // The fields are set directly because the popup filters by the input line, not by a query of
    // its own.
    a->input = "/mode";
    a->cursor = 5;
    a->overlay = Overlay::Slash;
    key(Key::of(KeyCode::Enter));  // the first row containing "mode": /models
    EXPECT_EQ(a->overlay, Overlay::Models);

    a->open_commands();
    a->overlay_query = "session";
    rows = a->overlay_rows();
    ASSERT_GE(rows.size(), 3u);
    // Headers are rows too: the match from the first group stands under Suggested, and the next
    // group starts with its own header.
    EXPECT_EQ(rows[0].label, "Suggested");
    EXPECT_EQ(rows[1].label, "New session");
    EXPECT_EQ(rows[2].label, "Session");
    a->overlay_query = "agent";
    rows = a->overlay_rows();
    EXPECT_EQ(rows[0].label, "Agent");
    // A group without a match loses its header as well, so a single header is left.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const app::Row& r) { return r.kind == app::Row::Kind::Header; }), 1);
}

TEST_F(Headless, UndoRedoGroupsComeBackMostRecentFirst)
{
    a->handle_slash("undo");
    EXPECT_EQ(last_note(), "nothing to undo");
    // Two finished turns, each a prompt with an empty answer, give undo two groups to take.
    for (const char* p : {"one", "two"}) {
        fake_turn(p);
        a->apply(screen::Done{});
    }
    a->handle_slash("undo");
    a->handle_slash("undo");
    // The first undo removes the prompt two and its answer, then adds a note. The second removes
    // everything from the prompt one on: prompt, answer and that note, so 3 entries.
    EXPECT_EQ(last_note(), "undo: removed 3 entries — `/redo` (or ctrl+x r) restores them");
    // Clearing empties the transcript but not the undone groups, which redo still brings back
    // below.
    a->handle_slash("clear");
    a->handle_slash("redo");
    a->handle_slash("redo");
    std::vector<std::string> users;
    for (const auto& e : a->entries)
        if (e.kind == EntryKind::User)
            users.push_back(e.text);
    // The group undone last comes back first, which restores the original order.
    EXPECT_EQ(users, (std::vector<std::string>{"one", "two"}));
    a->handle_slash("redo");
    EXPECT_EQ(last_note(), "nothing to redo");
}

TEST_F(Headless, ModelSwitchTakesTheKeyOfItsOwnProvider)
{
    // The provider may be given by name, as here, or by id, as with pa further down.
    a->switch_model_with("beta", "m3");
    auto cfg = a->config->copy();
    EXPECT_EQ(cfg.provider, "beta");
    EXPECT_EQ(cfg.model, "m3");
    EXPECT_FALSE(cfg.api_key.has_value());  // beta has no key: alpha's is not carried over
    EXPECT_EQ(cfg.api_base, "http://127.0.0.1:1/b");
    EXPECT_EQ(last_note(), "→ build model: m3 · beta");
    a->switch_model_with("pa", "m2");
    EXPECT_EQ(a->config->copy().api_key, "key-a");
    // The recent list stores the provider's name even when the switch was made by id.
    EXPECT_EQ(a->recent_models.front(), (app::ModelPair{"alpha", "m2"}));
    a->switch_model_with("nope", "x");
    EXPECT_EQ(last_note(), "provider `nope` not found.");
    // F2 with the current pair first in the recent list goes to the next one.
    key(Key{KeyCode::F, 0, 2, {}});
    // The list held alpha's m2 first and beta's m3 second, so the next one is m3.
    EXPECT_EQ(a->model, "m3");
    a->set_mode("plan");
    // Each mode has its own model: the switches so far were made in build mode, and plan still has
    // the one the App started with.
    EXPECT_EQ(a->model, "m1");
}

TEST_F(Headless, WizardsReportWhatTheStoreDid)
{
    a->start_connect();
    EXPECT_EQ(a->overlay, Overlay::Picker);
    // The picker is closed by hand and the choice passed in as a row built here, which takes the
    // same path into the flow without key presses.
    a->overlay = Overlay::None;
    a->flow_select(app::Row{app::Row::Kind::Choice, "custom", {}, {}, app::action::Slash{}, 0});
    EXPECT_TRUE(std::holds_alternative<app::flow::ConnectUrl>(a->flow));
    a->submit_flow_text("http://localhost:11434/v1");
    type("sk-secret");
    // The nine typed characters show as nine bullets while the flow asks for a key.
    EXPECT_EQ(a->shown_input(), "•••••••••");
    key(Key::of(KeyCode::Enter));
    // The provider's name is taken from the host and port of the URL.
    EXPECT_EQ(last_note(), "→ provider `localhost:11434` added (http://localhost:11434/v1). Add models with `/model +`.");
    // The key must not turn up in any entry, the notes included.
    for (const auto& e : a->entries)
        EXPECT_EQ(e.text.find("sk-secret"), std::string::npos);

    // The flow state is set directly to test a single step. It carries the id for the store and
    // the name for the notes.
    a->flow = app::flow::AddModelId{"pa", "alpha"};
    a->submit_flow_text("m1");
    EXPECT_EQ(last_note(), "model `m1` is already present in `alpha`.");
    // The id is looked up again when the step runs, so a provider that no longer exists is
    // reported under the name the flow carries.
    a->flow = app::flow::AddModelId{"gone", "ghost"};
    a->submit_flow_text("m9");
    EXPECT_EQ(last_note(), "provider `ghost` not found.");
    a->flow = app::flow::ProviderKey{"gone", "ghost", ""};
    a->submit_flow_text("k");
    EXPECT_EQ(last_note(), "provider `ghost` not found.");
    a->flow = app::flow::RemoveModelConfirm{"pa", "alpha", "m2"};
    a->submit_flow_text("YES");
    EXPECT_EQ(last_note(), "→ model `m2` removed from `alpha`.");
    // Read back from the store itself, so the note is not the only proof that the model is gone.
    EXPECT_EQ(state->providers().lock()->get_provider("pa")->models.size(), 1u);
    a->flow = app::flow::Rename{};
    // An empty answer cancels the rename instead of setting an empty title.
    a->submit_flow_text("");
    EXPECT_EQ(last_note(), "Cancelled.");
}

TEST_F(Headless, CompactionKeepsTheTranscriptWhenNoSummaryCame)
{
    a->handle_slash("compact");
    EXPECT_EQ(last_note(), "nothing to compact yet");
    // Removes the refusal note, so that the prompt is entry 0 for the checks below.
    a->entries.clear();
    fake_turn("hi");
    a->apply(screen::Token{"hello"});
    a->apply(screen::Done{});
    test::ScriptedServer server;
    {
        // The block ends the lock before the command runs, since the command has to read the same
        // configuration.
        std::unique_lock lock(a->config->mu);
        a->config->value.api_base = server.url("/v1");
        a->config->value.provider = "openai";
    }
    // Replies are used in the order they are pushed: an empty summary, a server failure, an error
    // in mid-stream and at last a good summary. The first three match the three expected notes in
    // the loop below.
    server.push(test::Reply::openai_sse({test::usage_payload(3, 0)}));
    server.push(test::Reply::text(500, "down"));
    // Some text arrives before the error, but half a summary must not replace the transcript.
    server.push(test::Reply::openai_sse({test::content_payload("## Half a sum"), R"({"error":{"message":"overloaded"}})"}, false));
    server.push(test::Reply::openai_sse({test::content_payload("## Summary"), test::usage_payload(1000, 200)}));
    for (const char* start : {"compact failed: the model returned an empty summary", "compact failed: ",
                              "compact failed: overloaded"}) {
        a->handle_slash("compact");
        // A prefix test: rfind with position 0 can match only at the start.
        EXPECT_EQ(last_note().rfind(start, 0), 0u) << last_note();
        EXPECT_EQ(a->entries[0].text, "hi");
    }
    a->handle_slash("compact");
    // Success replaces the whole transcript, the failure notes included, with a heading and the
    // summary.
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].text, "Compacted 30 characters to a summary:");
    EXPECT_EQ(a->entries[1].text, "## Summary");
    EXPECT_EQ(a->tokens_in, 1000u);
    EXPECT_EQ(a->tokens_out, 200u);
    EXPECT_EQ(a->status, "✓ compacted · 1000t in / 200t out");
}

TEST_F(Headless, ResizeSetsTheWrapWidthAndRebuildsAnswers)
{
    fake_turn("hi");
    a->apply(screen::Token{std::string(150, 'x')});
    a->apply(screen::Done{});
    a->system("· mode     build\n* kept as written");
    struct Case {
        uint16_t cols;
        size_t width;
    };
    // Six columns go to margins, and from 120 columns on 30 more go to the sidebar: 100 - 6 = 94,
    // 130 - 36 = 94 and 200 - 36 = 164. 10 - 6 would leave 4 and is raised to the least width, 20.
    for (Case c : {Case{100, 94}, Case{130, 94}, Case{10, 20}, Case{200, 164}}) {
        a->on_resize(c.cols);
        EXPECT_EQ(a->width, c.width) << c.cols;
        // Division rounded up: 150 characters take 2 lines at 94, 8 at 20 and 1 at 164.
        EXPECT_EQ(a->entries[1].lines.size(), (150 + c.width - 1) / c.width) << c.cols;
        // Notes are not read as Markdown, which would fold the run of spaces and turn the star
        // into a list.
        EXPECT_EQ(a->entries[2].lines, (std::vector<std::string>{"· mode     build", "* kept as written"}));
    }
}

std::string slurp(const fs::path& p)
{
    // Opened as binary to compare exact bytes; a file that cannot be opened reads as an empty
    // string.
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The path a "→ ... written to {path}" or "... entries to {path}" note names.
fs::path path_in(const std::string& note) { return fs::path(note.substr(note.rfind(" to ") + 4)); }

TEST_F(Headless, TranscriptFilesTimelineAndInit)
{
    a->handle_slash("timeline");
    EXPECT_EQ(last_note(), "no messages yet");
    // The two trailing spaces are there to be trimmed: the copy below has a plain hi.
    fake_turn("hi  ");
    a->apply(screen::Token{"hello"});
    a->apply(screen::Done{});

    // The copy: one private file per process, replaced by each copy.
    a->handle_slash("copy");
    fs::path copy = path_in(last_note());
    EXPECT_EQ(last_note().rfind("→ transcript written to ", 0), 0u) << last_note();
    EXPECT_EQ(slurp(copy), "\n## User\n\nhi\n\n## Assistant\n\nhello\n");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The transcript may be private, so only its owner may read or write the copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Notes are left out of the copy, as the text compared below shows.
    a->system("a note");
    fake_turn("more");
    a->apply(screen::Done{});
    a->handle_slash("copy");
    EXPECT_EQ(path_in(last_note()), copy);
    // The second answer is empty but keeps its heading, and the file holds the transcript once, so
    // it was replaced and not appended to.
    EXPECT_EQ(slurp(copy), "\n## User\n\nhi\n\n## Assistant\n\nhello\n\n## User\n\nmore\n\n## Assistant\n\n\n");

    // The export: in the working folder, named by the title's slug and the time.
    struct Title {
        const char* title;
        const char* slug;
    };
    // ASCII letters become lower case, a space becomes a dash and the closing mark goes. A title
    // with nothing usable falls back to the word session, while letters beyond ASCII, dots and
    // underscores are kept.
    for (Title t : {Title{"My Chat!", "session-my-chat-"}, Title{"!!!", "session-session-"}, Title{"Ünï.v_2", "session-Ünï.v_2-"}}) {
        a->title = t.title;
        a->handle_slash("export");
        fs::path out = path_in(last_note());
        EXPECT_EQ(out.parent_path(), dir.path) << last_note();
        EXPECT_EQ(out.filename().string().rfind(t.slug, 0), 0u) << out;
        // Six characters of time and the three of .md follow the slug.
        EXPECT_EQ(out.filename().string().size(), std::string(t.slug).size() + 6 + 3) << out;
        EXPECT_EQ(slurp(out).rfind("# " + std::string(t.title) + "\n\n\n## User\n\nhi\n", 0), 0u);
    }

    // The timeline: numbered from 0, the kind label, the first line clipped.
    a->handle_slash("timeline");
    std::string tl = last_note();
    // The title is still the one set by the last round of the loop above.
    EXPECT_EQ(tl.rfind("Session `Ünï.v_2` — ", 0), 0u) << tl;
    EXPECT_NE(tl.find("\n  0  "), std::string::npos) << tl;
    EXPECT_NE(tl.find("  you  hi"), std::string::npos) << tl;
    EXPECT_NE(tl.find("  ai   hello"), std::string::npos) << tl;

    // AGENTS.md: made once, then shown and left as it is.
    a->handle_slash("init");
    EXPECT_EQ(last_note(), "Created " + (dir.path / "AGENTS.md").string() + " — edit it to steer the agent.");
    EXPECT_EQ(slurp(dir.path / "AGENTS.md").size(), 205u);
    std::ofstream(dir.path / "AGENTS.md", std::ios::app) << "mine\n";
    a->handle_slash("init");
    EXPECT_EQ(last_note().rfind("AGENTS.md exists at ", 0), 0u);
    EXPECT_NE(last_note().find("mine"), std::string::npos);
    // 205 bytes of template and the 5 bytes of the added line: the second init wrote nothing.
    EXPECT_EQ(slurp(dir.path / "AGENTS.md").size(), 210u);
}

TEST_F(Headless, ReviewOfStagedChangesInTheRunsFolder)
{
    test::GitRepo repo;
    repo.commit("first", {{"a.txt", "one\n"}});
    // Changed and then staged but not committed, so the diff has one removed and one added line.
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // Review and diff work in the App's folder, which therefore has to move to the repository.
    a->cwd = repo.path().string();
    test::ScriptedServer server;
    {
        std::unique_lock lock(a->config->mu);
        a->config->value.api_base = server.url("/v1");
        a->config->value.provider = "openai";
    }
    server.push(test::Reply::openai_sse({test::content_payload("Looks fine."), test::usage_payload(10, 5)}));
    server.push(test::Reply::openai_sse({test::content_payload("Half"), R"({"error":{"message":"overloaded"}})"}, false));
    a->handle_slash("review");
    ASSERT_GE(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[a->entries.size() - 2].text, "Code review of uncommitted changes:");
    EXPECT_EQ(a->entries.back().kind, EntryKind::Assistant);
    EXPECT_EQ(a->entries.back().text, "Looks fine.");
    EXPECT_EQ(a->tokens_in, 10u);
    EXPECT_EQ(a->status, "✓ review · 10t in / 5t out");
    // The added line in the request body shows that the diff itself was sent to the model.
    EXPECT_NE(server.requests()[0].body.find("+two"), std::string::npos);
    a->handle_slash("review");  // an error event is a failure, not a review
    // The half answer is discarded and the raw diff shown in its place. The M in the first status
    // column marks a staged change.
    EXPECT_EQ(last_note().rfind("review failed (overloaded) — showing the raw diff instead:\nM  a.txt", 0), 0u) << last_note();
    a->handle_slash("diff");
    EXPECT_NE(last_note().find("-one"), std::string::npos);
}

TEST_F(Headless, TranscriptRowsAndTheScrollbar)
{
    using K = App::RowKind;
    fake_turn("hi");
    a->turn_tools = {"A", "B"};
    a->apply(screen::Token{"hello"});
    auto rows = a->view();
    // While the answer streams, the thinking row and the tools stand above its text, and a caret
    // row ends it. After the end the rows checked further down have the meta line instead.
    std::vector<std::pair<K, std::string>> want = {
        {K::User, "hi"},          {K::Blank, ""},          {K::Thinking, "Thinking…"}, {K::Tool, "⚙ A"},
        {K::Tool, "⚙ B"},         {K::Assistant, "hello"}, {K::Caret, "▌"}};
    EXPECT_EQ(rows, want);
    a->apply(screen::Done{});
    // Just under a minute, so it prints as 60.0s and not as 1m 0s.
    a->entries[1].elapsed_ms = 59960;
    a->system("l1\nl2\nl3\nl4\nl5\nl6\nl7");
    std::tm at{};
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 7;
    // A fixed time for every entry makes the stamps in the rows predictable.
    for (auto& e : a->entries)
        e.at = at;
    a->show_timestamps = true;
    rows = a->view();
    // The prompt and a blank row, then answer, meta line and blank row, then the seven lines of
    // the note.
    ASSERT_EQ(rows.size(), 2u + 3u + 7u);
    EXPECT_EQ(rows[0], (std::pair<K, std::string>{K::User, "[09:05:07] hi"}));
    EXPECT_EQ(rows[3], (std::pair<K, std::string>{K::Meta, "▣ Build · m1 · 60.0s[09:05:07] "}));
    EXPECT_EQ(rows[5], (std::pair<K, std::string>{K::Notice, "· [09:05:07] l1"}));
    // Only the first line of a note carries the dot and the time.
    EXPECT_EQ(rows[11], (std::pair<K, std::string>{K::Notice, "l7"}));

    // Few rows sit at the bottom of the body, with no scrollbar.
    a->show_timestamps = false;
    term::Buffer small(100, 30);
    a->draw(small);
    // The input area and the rows around it take 4 of the 30 rows.
    EXPECT_EQ(a->view_height, 26u);
    EXPECT_NE(small.row_text(25).find("l7"), std::string::npos) << small.row_text(25);
    // Row 0 still has the border stroke at its left edge; its bytes are cut off before the rest is
    // tested for blanks.
    EXPECT_EQ(small.row_text(0).substr(std::string("┃").size()).find_first_not_of(' '), std::string::npos) << small.row_text(0);
    for (uint16_t y = 0; y < 26; ++y)
        EXPECT_EQ(small.at(99, y).sym, " ") << y;
    // Many rows: the thumb is at the bottom when following the end, at the top when scrolled up to the start.
    for (int i = 0; i < 60; ++i)
        a->system("n" + std::to_string(i));
    // The largest value lies far beyond the number of rows, so drawing has to limit it to the
    // start of the transcript.
    for (uint64_t scroll : {uint64_t(0), UINT64_MAX}) {
        a->scroll = scroll;
        term::Buffer b(100, 30);
        a->draw(b);
        std::string column;
        // Maps the last column to # for the thumb, a dot for the track and ? for anything else, so
        // that a stray cell shows up in the check below.
        for (uint16_t y = 0; y < a->view_height; ++y)
            column += b.at(99, y).sym == "┃" ? '#' : b.at(99, y).sym == "│" ? '.' : '?';
        EXPECT_EQ(column.find('?'), std::string::npos) << column;
        if (scroll == 0)
            EXPECT_EQ(column.back(), '#') << column;
        else
            EXPECT_EQ(column.front(), '#') << column;
        // Some track must remain visible: the thumb may not fill the column when rows are hidden.
        EXPECT_NE(column.find('.'), std::string::npos) << column;
    }
}

TEST_F(Headless, EditorHandOverFile)
{
    a->input = "draft text";
    a->handle_slash("editor");
    // The command only writes the draft and leaves its path here; opening the editor is left to
    // whoever runs the terminal.
    ASSERT_TRUE(a->pending_edit.has_value());
    fs::path draft = *a->pending_edit;
    EXPECT_EQ(slurp(draft), "draft text");
    struct stat st {};
    ASSERT_EQ(::stat(draft.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Plays the part of the editor, which commonly ends a file with a newline; load_edited has to
    // drop the trailing ones.
    std::ofstream(draft, std::ios::trunc) << "hello\n\n";
    a->pending_edit.reset();
    a->load_edited(draft);
    EXPECT_EQ(a->input, "hello");
    EXPECT_EQ(a->cursor, 5u);
    // Loading does not delete the draft, and the next hand-over uses the same path.
    EXPECT_TRUE(fs::exists(draft));
    a->handle_slash("editor");
    EXPECT_EQ(a->pending_edit, draft);  // the same file, rewritten
    EXPECT_EQ(slurp(draft), "hello");
    a->pending_edit.reset();
    fake_turn("busy");
    a->handle_slash("editor");
    EXPECT_EQ(last_note(), "wait for the current run to finish before opening the editor");
    // The refusal must come before the path is set, or an editor would still open during the run.
    EXPECT_FALSE(a->pending_edit.has_value());
}

// Rows of the drawn buffer.
std::string row_of(const term::Buffer& b, uint16_t y) { return b.row_text(y); }

// The text of a drawn row from column x on (one character per column).
std::string row_from(const term::Buffer& b, uint16_t y, size_t x)
{
    std::string r = b.row_text(y);
    size_t at = 0;
    for (size_t c = 0; c < x && at < r.size(); ++c) {
        ++at;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are skipped with its
        // first byte: the corner ┌ is three bytes long but counts as one column.
        while (at < r.size() && (static_cast<unsigned char>(r[at]) & 0xC0) == 0x80)
            ++at;
    }
    return r.substr(at);
}

TEST_F(Headless, OverlayGeometryAndScrolledSelection)
{
    // Slash popup over an input box at row 10: rows 1 to 8, six commands.
    a->input = "/";
    a->cursor = 1;
    a->overlay = Overlay::Slash;
    // Set by hand, because draw_overlay is called without the full draw that would place the input
    // box.
    a->input_area = term::Rect{2, 10, 60, 5};
    term::Buffer b(80, 24);
    a->draw_overlay(b, term::Rect{0, 0, 80, 24});
    // Six commands and two borders make 8 rows. They end at row 8, which leaves row 9 free above
    // the input box and row 0 blank.
    EXPECT_EQ(row_of(b, 0).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(row_from(b, 1, 2).rfind("┌Commands", 0), 0u) << row_of(b, 1);
    EXPECT_NE(row_of(b, 1).find(" esc ┐"), std::string::npos);
    EXPECT_EQ(row_from(b, 2, 3).rfind("  /agents", 0), 0u) << row_of(b, 2);
    EXPECT_EQ(row_from(b, 7, 3).rfind("  /debug", 0), 0u) << row_of(b, 7);
    EXPECT_NE(row_of(b, 2).find("Switch agent│"), std::string::npos) << "the hint ends at the right edge";
    EXPECT_EQ(row_from(b, 8, 2).rfind("└ ↑/↓ navigate · Enter run · Esc close", 0), 0u) << row_of(b, 8);
    EXPECT_EQ(row_of(b, 9).find_first_not_of(' '), std::string::npos);
    // Selecting the eighth command scrolls the list so that it is the last one shown.
    a->overlay_sel = 7;
    term::Buffer scrolled(80, 24);
    a->draw_overlay(scrolled, term::Rect{0, 0, 80, 24});
    // Six rows are shown, so index 7 is the last visible one when the list starts at 2.
    EXPECT_EQ(a->overlay_scroll, 2u);
    EXPECT_EQ(row_from(scrolled, 2, 3).rfind("  /compact", 0), 0u) << row_of(scrolled, 2);
    EXPECT_EQ(row_from(scrolled, 7, 3).rfind("  /editor", 0), 0u) << row_of(scrolled, 7);
    // The accent background marks the selected row alone; the row above it must not have it.
    EXPECT_EQ(scrolled.at(3, 7).style.bg, std::optional<term::Rgb>(a->theme.accent));
    EXPECT_NE(scrolled.at(3, 6).style.bg, std::optional<term::Rgb>(a->theme.accent));
    // With the input box at row 3 there is no room: nothing is drawn.
    a->input_area.y = 3;
    term::Buffer none(80, 24);
    a->draw_overlay(none, term::Rect{0, 0, 80, 24});
    for (uint16_t y = 0; y < 24; ++y)
        EXPECT_EQ(row_of(none, y).find_first_not_of(' '), std::string::npos) << y;

    // The palette at 80x24: 30 rows, 18 shown, a 68x21 box at (6, 1).
    a->input.clear();
    a->cursor = 0;
    a->open_commands();
    term::Buffer p(80, 24);
    a->draw_overlay(p, term::Rect{0, 0, 80, 24});
    // The 68 columns are centred: (80 - 68) / 2 = 6, so the right border is at 6 + 67 = 73. The 21
    // rows are two borders, the search line and 18 list rows, from row 1 to row 21.
    EXPECT_EQ(row_from(p, 1, 6).rfind("┌Commands", 0), 0u) << row_of(p, 1);
    EXPECT_EQ(row_from(p, 2, 7).rfind("Search  ", 0), 0u) << row_of(p, 2);
    EXPECT_EQ(row_from(p, 3, 7).rfind("Suggested", 0), 0u) << row_of(p, 3);
    EXPECT_NE(row_of(p, 4).find("Switch model"), std::string::npos);
    EXPECT_NE(row_of(p, 4).find("ctrl+x m│"), std::string::npos) << row_of(p, 4);
    EXPECT_EQ(row_from(p, 21, 6).rfind("└", 0), 0u) << row_of(p, 21);
    EXPECT_EQ(row_from(p, 21, 73).rfind("┘", 0), 0u) << row_of(p, 21);
}

TEST_F(Headless, LayoutOnTheCellBuffer)
{
    term::Buffer home(80, 24);
    a->draw(home);
    // With no entries the home screen is drawn and the box is centred: (80 - 56) / 2 = 12.
    EXPECT_EQ(a->input_area, (term::Rect{12, 13, 56, 5}));
    EXPECT_EQ(row_of(home, 13).substr(0, 12), std::string(12, ' '));
    EXPECT_NE(row_of(home, 14).find("Ask anything...  \"Fix a TODO in the codebase\""), std::string::npos);
    EXPECT_NE(row_of(home, 1).find('#'), std::string::npos);
    EXPECT_EQ(row_of(home, 11).find('#'), std::string::npos);  // 10 logo rows: 1 to 10

    // One column below 40 the layout shrinks to a single prompt line at the top, with the cursor
    // behind the two columns of the prompt sign.
    term::Buffer tiny(39, 24);
    a->draw(tiny);
    EXPECT_EQ(row_of(tiny, 0).rfind("❯ Ask anything... \"Fix a TODO", 0), 0u);
    EXPECT_EQ(tiny.cursor, (std::make_pair<uint16_t, uint16_t>(2, 0)));

    // An entry replaces the home screen with the transcript layout, the one that has a sidebar.
    a->system("note");
    // Both sides of the limit: the sidebar needs 120 columns.
    for (uint16_t cols : {119, 120}) {
        term::Buffer b(cols, 30);
        a->draw(b);
        bool sidebar = row_of(b, 1).find("Context") != std::string::npos;
        EXPECT_EQ(sidebar, cols == 120) << cols;
    }
    a->input = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
    a->cursor = a->input.size();
    term::Buffer b(100, 40);
    a->draw(b);
    // Ten lines of input, but at most eight are shown, plus three rows of frame. The box ends at
    // the screen's bottom: 29 + 11 = 40.
    EXPECT_EQ(a->input_area.h, 11);
    EXPECT_EQ(a->input_area.y, 29);
    // Eight rows shown, ending at the caret's row.
    EXPECT_NE(row_of(b, 31).find("3"), std::string::npos);
    EXPECT_NE(row_of(b, 38).find("10"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::cli
