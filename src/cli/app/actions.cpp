/*
 * Turns what the user asks for, typed as a slash command or chosen as an Action, into calls on the
 * App. handle_slash splits the text and matches its first word; run_action deals with the actions
 * that carry data first and then with a plain enum. Several plain actions go back through
 * handle_slash, so a toggle or a captured listing has one implementation. Terminal subcommands run
 * through show_captured, which posts what they print to the transcript.
 */
#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "cli/entry.hpp"
#include "cli/screen/capture.hpp"
#include "cli/subcommands.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::cli::app {

namespace {

using action::Simple;

// handle_slash does not read this text, so a new command shows up in /help only when it is added
// here too. Aliases such as /h, /cls and /q are accepted but not listed.
constexpr std::string_view kHelpCommands =
    "/agents · /clear · /compact · /connect · /copy · /debug · /diff · /editor · /exit · /export · /help · /init · "
    "/mcps · /memory · /models · /new · /redo · /rename · /review · /sessions · /share · /skills · /status · "
    "/themes · /timeline · /timestamps · /undo";
constexpr std::string_view kHelpKeys =
    "Keys: ctrl+x leader · Enter send · ↑/↓ scroll · Alt+↑/↓ history · Alt+M mode · Ctrl+P commands · Tab agents · "
    "Ctrl-C/Esc interrupt · /exit quits";

}  // namespace

void App::show_captured(const std::function<int()>& command, bool with_status)
{
    // What a terminal command prints lands in the transcript, not on the screen.
    screen::Captured c = screen::capture_status(command);
    // Trimmed before the empty tests, so output of nothing but whitespace gets the exit text
    // instead of a blank notice.
    std::string text(unicode_trim(c.text));
    if (!with_status) {
        system(text.empty() ? "(exit 0)" : text);
        return;
    }
    // The status goes on a last line of its own: the output "done" with status 2 is posted as
    // "done", then "(exit 2)".
    std::string tail = fmt::format("(exit {})", c.status);
    system(text.empty() ? tail : text + "\n" + tail);
}

// Takes the command without its slash, as run_action passes it. Words are compared exactly, case
// included. Just the second word serves as an argument, except for /memory and the subcommands
// near the end, which are handed the whole list or its rest.
void App::handle_slash(const std::string& text)
{
    auto words = screen::split_words(text);
    if (words.empty())
        return;
    const std::string& w = words[0];
    std::string arg = words.size() > 1 ? words[1] : std::string();
    if (w == "help" || w == "h") {
        system("PeluNox TUI — type a request, or use a slash command:");
        system(std::string(kHelpCommands));
        system(std::string(kHelpKeys));
    } else if (w == "mode") {
        // The word count tells a bare /mode, which toggles, from one with an unknown argument,
        // which is reported.
        if (words.size() < 2)
            toggle_mode();
        else if (arg == "b" || arg == "build" || arg == "r" || arg == "run")
            set_mode("build");
        else if (arg == "p" || arg == "plan")
            set_mode("plan");
        else if (arg == "d" || arg == "debug")
            set_mode("debug");
        else
            system("unknown mode `" + arg + "` — build | plan | debug");
    } else if (w == "plan") {
        set_mode("plan");
    } else if (w == "build" || w == "run") {
        set_mode("build");
    } else if (w == "debug") {
        // This switches the mode, whereas the Debug action in run_action calls show_debug.
        set_mode("debug");
    } else if (w == "models" || w == "model") {
        // An argument that is neither an add nor a remove word still opens the model list.
        if (arg == "+" || arg == "add" || arg == "new")
            start_add_model();
        else if (arg == "-" || arg == "rm" || arg == "del" || arg == "remove")
            start_remove_model();
        else
            open_models();
    } else if (w == "agents" || w == "agent") {
        open_agents();
    } else if (w == "connect") {
        start_connect();
    } else if (w == "clear" || w == "cls") {
        // answer_at is an index into entries, so it must be reset together with them or it would
        // point past the end.
        entries.clear();
        turn_tools.clear();
        answer_at.reset();
        system("Transcript cleared.");
    } else if (w == "new") {
        new_session();
    } else if (w == "undo") {
        undo_turn();
    } else if (w == "redo") {
        redo_turn();
    } else if (w == "compact" || w == "summarize") {
        compact();
    } else if (w == "copy") {
        copy_transcript();
    } else if (w == "export") {
        export_transcript();
    } else if (w == "rename") {
        start_rename();
    } else if (w == "review") {
        review_changes();
    } else if (w == "diff") {
        show_diff();
    } else if (w == "init") {
        init_agents_md();
    } else if (w == "editor" || w == "e") {
        open_editor();
    } else if (w == "status") {
        show_status();
    } else if (w == "themes") {
        show_themes();
    } else if (w == "skills") {
        show_skills();
    } else if (w == "timeline") {
        show_timeline();
    } else if (w == "timestamps") {
        show_timestamps = !show_timestamps;
        system(std::string("→ timestamps: ") + (show_timestamps ? "on" : "off"));
    } else if (w == "sidebar") {
        show_sidebar = !show_sidebar;
        system(std::string("→ sidebar: ") + (show_sidebar ? "shown" : "hidden"));
    } else if (w == "sessions") {
        show_captured([] { return cmd::cmd_sessions(); }, false);
    } else if (w == "memory") {
        // cmd_memory gets the words after the command; dispatch_subcommand below gets the command
        // word as well.
        std::vector<std::string> rest(words.begin() + 1, words.end());
        show_captured([&] { return cmd::cmd_memory(rest); }, false);
    } else if (w == "mcps" || w == "mcp") {
        show_captured([] { return cmd::cmd_mcp(); }, false);
    } else if (w == "exit" || w == "quit" || w == "q") {
        // This sets a flag and returns as usual; nothing is shut down here.
        quit = true;
    } else if (w == "flow" || w == "loop" || w == "repl" || w == "job") {
        show_captured([&] { return dispatch_subcommand(words); }, true);
    } else if (w == "share" || w == "unshare" || w == "fork") {
        system("`/" + w + "` is not available in this build — session sharing needs the share server");
    } else {
        system("unknown command `/" + w + "` — try `/help`");
    }
}

void App::run_action(Action a)
{
    if (auto* s = std::get_if<action::Slash>(&a)) {
        handle_slash(s->command);
        return;
    }
    if (auto* m = std::get_if<action::Model>(&a)) {
        switch_model_with(m->provider, m->model);
        return;
    }
    if (auto* ag = std::get_if<action::Agent>(&a)) {
        set_agent(ag->name);
        return;
    }
    // The alternatives that carry data have returned by now. std::get throws
    // std::bad_variant_access for anything but Simple, so a new alternative of Action needs its
    // own branch above.
    switch (std::get<Simple>(a)) {
    case Simple::NewSession: new_session(); break;
    case Simple::Editor: open_editor(); break;
    case Simple::Sessions: handle_slash("sessions"); break;
    case Simple::Mcps: handle_slash("mcps"); break;
    case Simple::Status: show_status(); break;
    case Simple::Debug: show_debug(); break;
    case Simple::Themes:
        system("Theme is driven by PELUNOX_ACCENT_RGB / PELUNOX_*_RGB env vars — change them and restart.");
        break;
    case Simple::Help: handle_slash("help"); break;
    case Simple::Connect: start_connect(); break;
    case Simple::Quit: quit = true; break;
    case Simple::ToggleMode: toggle_mode(); break;
    case Simple::Undo: undo_turn(); break;
    case Simple::Redo: redo_turn(); break;
    case Simple::Compact: compact(); break;
    case Simple::Export: export_transcript(); break;
    case Simple::Rename: start_rename(); break;
    case Simple::Timeline: show_timeline(); break;
    case Simple::Review: review_changes(); break;
    case Simple::Copy: copy_transcript(); break;
    case Simple::ToggleTimestamps: handle_slash("timestamps"); break;
    case Simple::ToggleSidebar: handle_slash("sidebar"); break;
    }
}

}  // namespace pelunox::cli::app
