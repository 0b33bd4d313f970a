#pragma once
// App: the state of the widget interface, owned by the event-loop thread,
// and the operations on it. The operations live in files by concern:
// submit.cpp (Enter, turns, stream messages), session_cmds.cpp (new, undo,
// redo, compact), draw.cpp and draw_overlay.cpp (frames), keys.cpp and
// editing.cpp (key maps, input editing), actions.cpp (slash commands and
// actions), models.cpp (wizards, model, mode and agent), panels.cpp
// (review, diff, transcript files and information).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/app/theme.hpp"
#include "cli/app/types.hpp"
#include "cli/handle.hpp"
#include "cli/screen/stream_worker.hpp"
#include "cli/term/buffer.hpp"
#include "cli/term/keys.hpp"
#include "core/async.hpp"

namespace pelunox::app {
class AppState;
}

namespace pelunox::cli::app {

// Shown while the run's model configuration has no API key.
inline constexpr std::string_view kNoProviderHint = "No provider configured \xE2\x80\x94 /connect to add one, then /models";

using term::Rect;
using Clock = std::chrono::steady_clock;
using ModelPair = std::pair<std::string, std::string>;  // (provider, model)

enum class KeyOutcome : uint8_t { Continue = 0, Quit = 1, Editor = 2 };

// The terminal's state the editor hand-over needs (raw mode and the
// alternate screen off while the editor runs).
struct EditorHooks {
    std::function<void()> suspend;
    std::function<void()> resume;
};

class App {
public:
    App(std::shared_ptr<::pelunox::app::AppState> state, std::shared_ptr<const CliHandle> handle, ModelConfig config,
        std::string cwd, std::string guard);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- turns and the transcript (submit.cpp) ----
    void on_enter();
    void submit(const std::string& prompt);
    // No provider is configured and the run has no key of its own: nothing
    // could answer a message.
    bool without_provider() const;
    void system(const std::string& text);
    void apply(const screen::StreamMsg& msg);
    void drain();
    // Cancels and waits for the running worker (quit).
    void stop_worker();
    void interrupt();
    // Rebuilds every entry at a new terminal width (resize).
    void on_resize(uint16_t cols);
    void tick();
    std::string system_prompt() const;

    // ---- session turn commands (session_cmds.cpp) ----
    void new_session();
    void undo_turn();
    void redo_turn();
    void compact();

    // ---- drawing (draw.cpp, draw_overlay.cpp) ----
    void draw(term::Buffer& buf);
    void draw_home(term::Buffer& buf, Rect area);
    void draw_session(term::Buffer& buf, Rect area);
    enum class RowKind : uint8_t { User, Thinking, Assistant, Tool, Meta, Notice, Blank, Caret };
    std::vector<std::pair<RowKind, std::string>> view() const;
    void draw_overlay(term::Buffer& buf, Rect area);
    void draw_wizard_box(term::Buffer& buf, Rect area);
    void render_panel_rows(term::Buffer& buf, Rect r, const std::vector<Row>& rows);
    std::string shown_input() const;

    // ---- overlays (overlay_rows.cpp) ----
    std::vector<Row> overlay_rows() const;
    std::vector<Row> slash_rows(std::string_view typed) const;
    std::vector<ModelPair> model_list() const;
    std::vector<std::string> installed_agents() const;
    Choices provider_list() const;
    void open_overlay(Overlay kind);
    void open_commands() { open_overlay(Overlay::Commands); }
    void open_models() { open_overlay(Overlay::Models); }
    void open_agents() { open_overlay(Overlay::Agents); }

    // ---- keys and editing (keys.cpp, editing.cpp) ----
    std::pair<KeyOutcome, int> on_key(const term::Key& key);
    void on_paste(const std::string& text);
    void on_tab();
    void on_leader_key(const term::Key& key);
    void input_insert(char32_t c);
    void input_backspace();
    void input_delete();
    void input_left();
    void input_right();
    void input_word_left();
    void input_word_right();
    void input_delete_word_left();
    void input_delete_word_forward();
    void delete_to_line_start();
    void delete_to_line_end();

    // ---- slash commands and actions (actions.cpp) ----
    void handle_slash(const std::string& text);
    void run_action(Action action);

    // ---- models, providers, agents and modes (models.cpp) ----
    void start_connect();
    void start_add_model();
    void start_remove_model();
    void flow_select(const Row& row);
    void submit_flow_text(const std::string& text);
    void switch_model_with(const std::string& provider, const std::string& model);
    void cycle_recent_model(bool backwards);
    void set_mode(const std::string& mode);
    void toggle_mode();
    void set_agent(const std::string& name);

    // ---- review, diff, transcript and information (panels.cpp) ----
    void review_changes();
    void show_diff();
    void copy_transcript();
    void export_transcript();
    void show_status();
    void show_debug();
    void show_skills();
    void show_timeline();
    void init_agents_md();
    void show_themes();
    void open_editor();
    void start_rename();
    // Loads the edited draft back into the input box (after the editor ran).
    void load_edited(const std::filesystem::path& path);

    // ---- state ----
    screen::MsgChannelPtr tx = std::make_shared<screen::MsgChannel>();
    std::optional<std::thread> worker;
    CancelToken cancel;
    screen::SharedConfigPtr config = std::make_shared<screen::SharedConfig>();
    // The root, handed on to the chat calls that take it; its stores through
    // the handle.
    std::shared_ptr<::pelunox::app::AppState> api;
    std::shared_ptr<const CliHandle> handle;
    std::string cwd;
    std::string guard;
    std::string model;
    std::string provider;
    std::string mode = "build";
    std::string build_model, plan_model, debug_model;
    std::string agent = "build";
    std::string title = "untitled";
    std::vector<Entry> entries;
    std::vector<std::vector<Entry>> redo_stack;
    std::vector<std::string> turn_tools;
    std::string input;
    size_t cursor = 0;
    std::vector<std::string> history;
    size_t history_pos = 0;
    std::optional<std::filesystem::path> pending_edit;
    Rect input_area{};
    Overlay overlay = Overlay::None;
    std::string overlay_query;
    size_t overlay_sel = 0;
    size_t overlay_scroll = 0;
    Flow flow = flow::None{};
    std::vector<ModelPair> recent_models;
    std::vector<ModelPair> favorites;
    bool busy = false;
    bool dirty = true;
    bool quit = false;
    int exit_code = 0;
    bool leader = false;
    bool show_timestamps = false;
    bool show_sidebar = true;
    uint64_t scroll = 0;
    size_t width = 80;
    size_t view_height = 0;
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    double cost = 0;
    size_t spinner = 0;
    Clock::time_point spinner_at = Clock::now();
    size_t tip = 0;
    Clock::time_point tip_at = Clock::now();
    Theme theme = Theme::load();
    // Not drawn; kept for the curious (see the status texts of the turn).
    std::string status;
    // Index of the running turn's answer entry in `entries`.
    std::optional<size_t> answer_at;

private:
    void finish_answer(Entry& e);
    std::string& mode_memory();
    void apply_provider(const std::string& name, const std::string& key, const std::string& base,
                        const std::string& model_id);
    bool refuse_while_busy();
    KeyOutcome normal_key(const term::Key& key);
    void slash_popup_key(const term::Key& key);
    KeyOutcome overlay_key(const term::Key& key);
    KeyOutcome wizard_key(const term::Key& key);
    void show_leader_help();
    void previous_agent();
    void move_selection(long delta, bool wrap, size_t count);
    void toggle_favorite();
    std::string draft_text() const;
    void show_captured(const std::function<int()>& command, bool with_status);
};

// Whether a word after "/" is a command of the widget interface.
namespace actions {
bool known_slash(std::string_view word);
}

// Title case, usage bar, logo fitting and the duration text of the view.
std::string titlecase(std::string_view text);
std::string usage_bar(double percent);
std::string duration_text(uint64_t elapsed_ms);
using screen::clip_display;

}  // namespace pelunox::cli::app
