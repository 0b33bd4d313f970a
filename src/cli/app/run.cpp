/*
 * Runs the full-screen chat from terminal setup to exit status. run switches the terminal to raw
 * mode and the alternate screen, run_with_widgets builds the App, and event_loop alternates
 * between updating, drawing and waiting for input. A pair travels back up: first is true when the
 * widget terminal failed and the fallback screen must take over, otherwise second is the exit
 * status. The old state is released before a fallback creates its own.
 */
#include "cli/app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/app/app.hpp"
#include "cli/runtime.hpp"
#include "cli/screen/screen.hpp"
#include "cli/term/terminal.hpp"
#include "core/text/unicode.hpp"
#include "platform/process.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli::app {

namespace {

using namespace std::chrono_literals;

void leave_screen()
{
    term::modes::show_cursor(true);
    term::modes::leave_alt_screen();
}

// EDITOR is preferred to VISUAL, and a blank command ends up as vi. The value may hold arguments:
// "code --wait" gives two words, and run_editor adds the path after them.
std::vector<std::string> editor_command()
{
    std::string cmd;
    if (const char* e = std::getenv("EDITOR"))
        cmd = e;
    else if (const char* v = std::getenv("VISUAL"))
        cmd = v;
    auto words = screen::split_words(cmd);
    if (words.empty())
        words = {"vi"};
    return words;
}

void run_editor(term::Terminal& terminal, App& app, const std::filesystem::path& path)
{
    auto words = editor_command();
    // The child shares this terminal, so raw mode and the alternate screen must be given up before
    // it starts and taken back after it is reaped.
    term::modes::leave_raw();
    leave_screen();
    platform::SpawnOptions opts;
    opts.program = words[0];
    opts.args.assign(words.begin() + 1, words.end());
    opts.args.push_back(path.string());
    opts.stdin_mode = platform::Stdio::Inherit;
    opts.stdout_mode = platform::Stdio::Inherit;
    opts.stderr_mode = platform::Stdio::Inherit;
    // The exit status is ignored. If the spawn fails, the screen is still restored and the draft,
    // holding the input as saved, is loaded back.
    if (auto child = platform::Process::spawn(opts))
        (void)child->reap();
    term::modes::enter_raw();
    term::modes::enter_alt_screen();
    term::modes::show_cursor(false);
    // The editor has drawn on the same terminal, so what was on screen before can't be relied on.
    terminal.clear();
    app.load_edited(path);
}

int fallback(ModelConfig config, const std::string& cwd, const std::string& guard)
{
    chat::ChatRuntime fresh = api_state();
    return screen::run(std::move(fresh), std::move(config), cwd, guard);
}

}  // namespace

std::pair<bool, int> event_loop(term::Terminal& terminal, App& app)
{
    while (true) {
        // Pending work is taken in before drawing, so that a frame shows the latest state.
        app.drain();
        app.tick();
        if (app.dirty) {
            term::Buffer& frame = terminal.begin_frame();
            app.draw(frame);
            if (!terminal.end_frame())
                return {true, 0};
            // Cleared after the frame got out; on a failure the loop has already returned.
            app.dirty = false;
        }
        bool failed = false;
        // The timeout keeps drain and tick going with no key pressed, more often during a run. An
        // empty event without failure is just that timeout.
        auto event = terminal.wait(app.busy ? 80ms : 150ms, failed);
        if (failed)
            return {true, 0};
        if (!event)
            continue;
        if (event->kind == term::Event::Kind::Resize) {
            app.on_resize(event->cols);
            terminal.clear();
            continue;
        }
        if (event->kind == term::Event::Kind::Paste) {
            app.on_paste(event->text);
            continue;
        }
        auto [outcome, status] = app.on_key(event->key);
        if (outcome == KeyOutcome::Quit) {
            app.stop_worker();
            leave_screen();
            return {false, status};
        }
        if (outcome == KeyOutcome::Editor && app.pending_edit) {
            auto path = *app.pending_edit;
            // Reset before the editor starts, so one request opens it once.
            app.pending_edit.reset();
            run_editor(terminal, app, path);
        }
    }
}

std::pair<bool, int> run_with_widgets(const chat::ChatRuntime& state, const ModelConfig& config, const std::string& cwd,
                                      const std::string& guard, term::Terminal& terminal)
{
    App app(state.app, share_handle<CliHandle>(state.services), config, cwd, guard);
    std::pair<bool, int> result = event_loop(terminal, app);
    // On a normal quit event_loop has already stopped the worker; this covers the failure path. It
    // must happen before the App is destroyed on return.
    if (result.first)
        app.stop_worker();
    return result;
}

int run(chat::ChatRuntime state, ModelConfig config, std::string cwd, std::string guard)
{
    if (!term::stdio_is_tty()) {
        std::fputs("pelunox: an interactive terminal is required.\n", stderr);
        return 2;
    }
    // Declared before any mode changes, so its destructor runs on every return below.
    term::modes::RestoreOnExit restore;
    term::modes::enter_raw();
    if (!term::modes::enter_alt_screen()) {
        term::modes::restore_all();
        // Dropped first, so that the old runtime and the one fallback creates are not held side by
        // side. The App is gone by then in the later cases as well.
        state = {};
        return fallback(std::move(config), cwd, guard);
    }
    term::modes::show_cursor(false);
    auto terminal = term::Terminal::create();
    if (!terminal) {
        // No usable size: the fallback screen takes the terminal over.
        term::modes::leave_raw();
        state = {};
        return fallback(std::move(config), cwd, guard);
    }
    std::pair<bool, int> result = run_with_widgets(state, config, cwd, guard, *terminal);
    leave_screen();
    term::modes::leave_raw();
    if (result.first) {
        state = {};
        return fallback(std::move(config), cwd, guard);
    }
    return result.second;
}

}  // namespace pelunox::cli::app
