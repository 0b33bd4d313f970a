/*
 * Runs the slash commands of the terminal screen. handle_slash splits the typed text into words,
 * picks a branch by the first word and changes the Screen it is given, mostly answering through
 * system(). Model-backed commands (review, compact) copy the configuration, block until the whole
 * reply is there, then book its usage and append the answer. Commands that print to standard
 * output run under a capture, so their text becomes a message. Undo and redo move batches between
 * s.entries and the stack s.undone, and the commands that empty s.entries also reset s.answer_at.
 */
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "cli/cmd/stream_direct.hpp"
#include "cli/entry.hpp"
#include "cli/runtime.hpp"
#include "cli/screen/capture.hpp"
#include "cli/screen/git_review.hpp"
#include "cli/screen/private_file.hpp"
#include "cli/screen/screen.hpp"
#include "cli/subcommands.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/data_dir.hpp"
#include "models/model_info.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::cli::screen {

namespace fs = std::filesystem;

namespace {

// Fixed text, not built from the branches of handle_slash, so a command added or renamed there
// must be changed here by hand.
constexpr std::string_view kHelp1 =
    "Commands: /help · /mode [plan|build|run|debug] · /model [+|-] · /models · /connect · /memory · /sessions · "
    "/agent · /job · /flow · /loop · /clear · /new · /undo · /redo · /rename · /export · /timeline · /timestamps · "
    "/themes · /review · /copy · /skills · /sidebar · /share · /fork · /exit";
constexpr std::string_view kHelp2 =
    "Type a request and press Enter to stream an answer. ←/→ Home/End edit · Ctrl+A/E line · Ctrl+K/U cut · "
    "Alt+F/B words · Alt+M mode · Alt+↑/↓ history · ↑/↓ PgUp/PgDn scroll · Ctrl-C/Esc cancels a stream · /exit quits.";
constexpr std::string_view kReviewSystemText =
    "You are a senior code reviewer. Review the uncommitted changes below and report concrete findings: bugs, "
    "regressions, missing error handling, style issues, and missing tests. Reference file paths and line numbers. "
    "Be specific and concise.";
// The reply is shown as it comes and takes the place of the whole transcript, which is why the
// prompt asks for the summary alone and for decisions, files and commands to be kept.
constexpr std::string_view kCompactSystemText =
    "You are a session compactor. Summarize the following conversation into a concise, information-dense summary "
    "preserving every decision, file touched, command run, and open question. Use Markdown with short headers. "
    "Output only the summary.";

// The items hold views into the text of the entries, not copies. Turn them into a string before
// anything is added to or removed from the entries, as the callers here do before they call
// system(). Any kind other than "you" and "ai" becomes Other, which the Markdown transcript leaves
// out.
std::vector<TranscriptItem> items_of(const std::vector<Entry>& entries)
{
    std::vector<TranscriptItem> out;
    for (const auto& e : entries) {
        auto kind = e.kind == "you" ? TranscriptKind::User : e.kind == "ai" ? TranscriptKind::Assistant : TranscriptKind::Other;
        out.push_back({kind, e.text, e.at});
    }
    return out;
}

// Turns a title into a file name part. ASCII capitals are lowered, other letters, digits and "_"
// keep their bytes, and each remaining character becomes one "-" without merging runs: "Fix Bug
// #12" gives "fix-bug--12". Slashes and dots are replaced too, so the result has no path
// separator. An empty title gives an empty slug.
std::string export_slug(std::string_view title)
{
    std::string out;
    size_t i = 0;
    while (i < title.size()) {
        Utf8Char ch = utf8_decode(title, i);
        // "_" is tested by itself because is_word_char accepts only alphabetic and numeric
        // characters.
        if (ch.code == U'_' || is_word_char(ch.code)) {
            if (ch.code >= U'A' && ch.code <= U'Z')
                out += static_cast<char>(ch.code - U'A' + U'a');
            else
                out.append(title.substr(i, ch.size));
        } else {
            out += '-';
        }
        i += ch.size;
    }
    return out;
}

// Returns true when the caller must stop; the user has then already been told why. Compact, undo
// and redo ask it before they touch the entries.
bool busy_guard(Screen& s)
{
    if (!s.busy)
        return false;
    system(s, "wait for the current run to finish first");
    return true;
}

// Adds to the running totals of the session. The model must be the one that served the call,
// because the price is looked up by its name.
void add_usage(Screen& s, const models::LlmUsage& usage, const std::string& model)
{
    s.tokens_in += usage.input;
    s.tokens_out += usage.output;
    s.cost += models::usage_cost(usage, models::lookup_model_info(model));
}

void append_answer(Screen& s, const std::string& text)
{
    Entry e = Entry::make("ai", text);
    e.at = now_stamp();
    // Lines are laid out for the current width before the entry is moved into the list; after the
    // move, e must not be used.
    e.build_lines(s.entry_width());
    s.entries.push_back(std::move(e));
}

// Sends the git status and diff as one user message and waits for the full reply on the calling
// thread. If review_input gives a message, that message is shown and no model is called.
void review(const Context& ctx, Screen& s)
{
    ReviewInput in = review_input(s.cwd);
    if (in.message) {
        system(s, *in.message);
        return;
    }
    // One copy serves both the request and the later price lookup, so a model switched in the
    // meantime can't be charged for this call.
    ModelConfig copy = ctx.config->copy();
    llm::LlmConfig call = cmd::llm_config(copy);
    std::string user = "## git status\n" + in.status + "\n\n## diff\n" + in.diff;
    auto result = cli::block_on(cmd::stream_pure(call, std::string(kReviewSystemText), user));
    s.dirty = true;
    if (!result) {
        // A failed call still gives the user something to read: the error, then the same status
        // and diff that were sent. No usage is booked on this path.
        system(s, "review failed (" + result.error().message() + ") — showing the raw diff instead:\n" + in.status +
                      "\n\n" + in.diff);
        return;
    }
    add_usage(s, result->usage, copy.model);
    s.status = fmt::format("✓ review · {}t in / {}t out", result->usage.input, result->usage.output);
    system(s, "Code review of uncommitted changes:");
    append_answer(s, result->text);
}

// Replaces the transcript with a summary written by the model. Only prompts and answers are sent;
// system messages are neither summarized nor kept. The entries are cleared after the last check
// that can fail, so an early return leaves them in place.
void compact(const Context& ctx, Screen& s)
{
    if (busy_guard(s))
        return;
    std::string text;
    for (const auto& e : s.entries) {
        if (e.kind == "ai")
            text += "\n## Assistant\n" + e.text + "\n";
        else if (e.kind == "you")
            text += "\n## User\n" + e.text + "\n";
    }
    // Also true for a transcript that holds nothing but system messages, since those add no text
    // above.
    if (unicode_blank(text)) {
        system(s, "nothing to compact yet");
        return;
    }
    ModelConfig copy = ctx.config->copy();
    llm::LlmConfig call = cmd::llm_config(copy);
    auto result = cli::block_on(cmd::stream_pure(call, std::string(kCompactSystemText), text));
    s.dirty = true;
    // An error event or an empty summary keeps the transcript.
    if (!result) {
        system(s, "compact failed: " + result.error().message());
        return;
    }
    if (unicode_blank(result->text)) {
        system(s, "compact failed: the model returned an empty summary");
        return;
    }
    s.entries.clear();
    // The undone batches belong to the replaced conversation; if they stayed, /redo would put old
    // entries behind the summary. Token and cost totals are kept and grow by this call, unlike
    // with /new.
    s.undone.clear();
    s.answer_at.reset();
    add_usage(s, result->usage, copy.model);
    s.status = fmt::format("✓ compacted · {}t in / {}t out", result->usage.input, result->usage.output);
    system(s, "Compacted the session to a summary:");
    append_answer(s, result->text);
}

// Shows what a command printed, followed by its exit status on a line of its own. A command that
// prints nothing and returns 0 shows just "(exit 0)".
void show_captured(Screen& s, const std::function<int()>& command)
{
    Captured c = capture_status(command);
    std::string text(unicode_trim(c.text));
    std::string tail = fmt::format("(exit {})", c.status);
    system(s, text.empty() ? tail : text + "\n" + tail);
}

}  // namespace

// Expects the text without its leading slash: the names below are compared bare, and the messages
// put the "/" back. Blank text does nothing. Names are matched exactly, including case.
void handle_slash(const Context& ctx, Screen& s, const std::string& text)
{
    auto words = split_words(text);
    if (words.empty())
        return;
    // A reference into words, so words must stay unchanged while the branches below run.
    const std::string& w = words[0];
    std::string arg = words.size() > 1 ? words[1] : std::string();
    // Set before the branches, so the ones that return early are covered as well.
    s.dirty = true;
    if (w == "help" || w == "h") {
        system(s, std::string(kHelp1));
        system(s, std::string(kHelp2));
    } else if (w == "mode") {
        // Without an argument the modes rotate: build, plan, debug, then build again. Any other
        // current mode also goes to build.
        if (words.size() < 2)
            set_mode(ctx, s, s.mode == "build" ? "plan" : s.mode == "plan" ? "debug" : "build");
        else if (arg == "b" || arg == "build" || arg == "r" || arg == "run")
            set_mode(ctx, s, "build");
        else if (arg == "p" || arg == "plan")
            set_mode(ctx, s, "plan");
        else if (arg == "d" || arg == "debug")
            set_mode(ctx, s, "debug");
        else
            system(s, "unknown mode `" + arg + "` — use `build`, `plan`, or `debug`");
    } else if (w == "plan") {
        set_mode(ctx, s, "plan");
    } else if (w == "build" || w == "run") {
        set_mode(ctx, s, "build");
    } else if (w == "debug") {
        set_mode(ctx, s, "debug");
    } else if (w == "model" || w == "models") {
        // Both /model and /models take these arguments. Any other argument, or none, opens the
        // picker.
        if (arg == "+" || arg == "add" || arg == "new")
            start_add_model(ctx, s);
        else if (arg == "-" || arg == "rm" || arg == "del" || arg == "remove")
            start_remove_model(ctx, s);
        else
            open_model_picker(ctx, s);
    } else if (w == "connect") {
        open_connect(ctx, s);
    } else if (w == "clear" || w == "cls") {
        // Clears just the transcript: the undone batches, the totals and the title stay as they
        // are, whereas /new resets those too.
        s.entries.clear();
        s.answer_at.reset();
        system(s, "Transcript cleared.");
    } else if (w == "new") {
        s.entries.clear();
        s.undone.clear();
        s.answer_at.reset();
        s.tokens_in = s.tokens_out = 0;
        s.cost = 0;
        s.status = "ready";
        s.title = "untitled";
        system(s, "New session started.");
    } else if (w == "undo") {
        // Removes the last prompt and all that follows it. With entries you, ai, you, ai, sys, the
        // last three go and n is 3. Each undo pushes one batch, so repeated undos step back prompt
        // by prompt.
        if (busy_guard(s))
            return;
        auto it = std::find_if(s.entries.rbegin(), s.entries.rend(), [](const Entry& e) { return e.kind == "you"; });
        if (it == s.entries.rend()) {
            system(s, "nothing to undo");
            return;
        }
        // base() of a reverse iterator points one past the element found, so one step back gives
        // the forward position of the prompt itself.
        auto from = std::prev(it.base());
        std::vector<Entry> batch(std::make_move_iterator(from), std::make_move_iterator(s.entries.end()));
        s.entries.erase(from, s.entries.end());
        // Counted before the batch is moved onto the stack, as its size can't be relied on
        // afterwards.
        size_t n = batch.size();
        s.undone.push_back(std::move(batch));
        system(s, fmt::format("undo: removed {} entries — /redo restores them", n));
    } else if (w == "redo") {
        if (busy_guard(s))
            return;
        if (s.undone.empty()) {
            system(s, "nothing to redo");
            return;
        }
        // The latest undo comes back first. Its entries go to the current end of the list, behind
        // whatever was added since the undo, not to their former index.
        auto batch = std::move(s.undone.back());
        s.undone.pop_back();
        size_t n = batch.size();
        for (auto& e : batch)
            s.entries.push_back(std::move(e));
        system(s, fmt::format("redo: restored {} entries", n));
    } else if (w == "copy") {
        std::string md = markdown_transcript(items_of(s.entries));
        // One copy file per process, replaced by each copy.
        static std::optional<fs::path> copy_file;
        auto path = write_reused_private(copy_file, fmt::format("pelunox-transcript-{}-", ::getpid()), ".md", md);
        if (!path)
            system(s, "copy failed: " + path.error().message());
        else
            system(s, "→ transcript written to " + path->string());
    } else if (w == "export") {
        fs::path dir = models::resolve_data_dir() / "sessions";
        // With an error code, create_directories doesn't throw. A failure isn't handled here; it
        // shows when the file can't be opened, and ec then supplies the message in place of errno.
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::path path = dir / ("export-" + export_slug(s.title) + ".md");
        // An existing file is overwritten, so titles with the same slug share one export: "Fix
        // Bug" and "fix-bug" both write export-fix-bug.md.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        std::string md = markdown_transcript(items_of(s.entries));
        if (f)
            f << md;
        if (!f)
            system(s, "export failed: " + std::string(ec ? ec.message() : std::strerror(errno)));
        else
            system(s, fmt::format("→ exported {} entries to {}", s.entries.size(), path.string()));
    } else if (w == "rename") {
        system(s, "Rename the session (current: `" + s.title + "`) — type a new title, empty to cancel.");
        // Just starts the rename step; the title isn't changed in this branch.
        s.flow = steps::Rename{};
    } else if (w == "timeline") {
        if (s.entries.empty()) {
            system(s, "no messages yet");
            return;
        }
        auto items = items_of(s.entries);
        std::string lines;
        // Numbers start at 0 and each text is clipped to 60 display columns. The line break goes
        // before each line but the first, so the list has no trailing one.
        for (size_t i = 0; i < items.size(); ++i)
            lines += (i ? "\n" : "") + timeline_line(i, items[i], 60);
        system(s, fmt::format("Session `{}` — {} entries:\n{}", s.title, s.entries.size(), lines));
    } else if (w == "timestamps") {
        s.show_timestamps = !s.show_timestamps;
        system(s, std::string("→ timestamps: ") + (s.show_timestamps ? "on" : "off"));
    } else if (w == "themes") {
        system(s, "Themes are set with PELUNOX_*_RGB env vars — change and restart:");
        system(s, "  PELUNOX_ACCENT_RGB=\"122;162;247\"  default blue · \"158;206;106\" green · \"224;175;104\" amber · "
                  "\"243;139;168\" pink\n"
                  "  PELUNOX_TEXT_RGB / PELUNOX_BG_RGB / PELUNOX_PANEL_RGB / PELUNOX_BORDER_RGB also apply.");
    } else if (w == "skills") {
        // A new manager is built on each call instead of being kept in the screen state.
        auto manager = skills::SkillManager::for_data_dir(models::resolve_data_dir());
        auto list = manager.snapshot();
        if (list.empty()) {
            system(s, "No skills installed yet — add a skill under ~/.pelunox/ai/skills.");
            return;
        }
        std::string lines;
        for (size_t i = 0; i < list.size(); ++i)
            lines += (i ? "\n" : "") + fmt::format("  {}  {}  [{}]", list[i].name, list[i].description, list[i].state.status);
        system(s, fmt::format("Skills ({}):\n{}", list.size(), lines));
    } else if (w == "sessions") {
        // cmd_sessions prints to standard output, so its text is captured and shown as a message
        // instead of being written across the screen.
        system(s, capture_stdout([] { cmd::cmd_sessions(); }));
    } else if (w == "memory") {
        // cmd_memory gets the arguments alone. The subcommands below get all the words, because
        // dispatch_subcommand needs the name to choose by.
        std::vector<std::string> rest(words.begin() + 1, words.end());
        system(s, capture_stdout([&] { cmd::cmd_memory(rest); }));
    } else if (w == "agent" || w == "job" || w == "flow" || w == "loop" || w == "mcp" || w == "repl") {
        show_captured(s, [&] { return dispatch_subcommand(words); });
    } else if (w == "review") {
        review(ctx, s);
    } else if (w == "compact" || w == "summarize") {
        compact(ctx, s);
    } else if (w == "sidebar") {
        system(s, "This fallback screen has no sidebar — run `pelunox cli` on a full terminal for the widget interface.");
    } else if (w == "share" || w == "unshare" || w == "fork") {
        system(s, "`/" + w + "` is not available in this build — session sharing needs the share server");
    } else {
        system(s, "unknown command `/" + w + "` — try `/help`");
    }
}

}  // namespace pelunox::cli::screen
