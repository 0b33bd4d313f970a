#pragma once
// The fallback screen of the full-screen chat: a header line, the
// transcript, one input line and a footer, drawn with plain escape
// sequences. It runs where the widget terminal cannot be prepared. The run
// loop (screen.cpp) reads keys, edits the input line and applies the turn
// worker's messages; drawing is screen_draw.cpp, the slash commands
// slash.cpp and the numbered wizards flow.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chat/runtime.hpp"
#include "cli/handle.hpp"
#include "cli/model_config.hpp"
#include "cli/screen/stream_worker.hpp"
#include "cli/screen/text_helpers.hpp"
#include "cli/term/keys.hpp"

namespace pelunox::app {
class AppState;
}

namespace pelunox::cli::screen {

struct Entry {
    std::string kind;  // "you", "ai" or "system"
    std::string text;
    std::vector<std::string> lines;
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    double cost = 0;
    std::optional<Stamp> at;
    bool done = true;

    static Entry make(std::string kind, std::string text);
    void build_lines(size_t width);
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace steps {
struct PickModel { Pairs choices; };                       // (provider name, model id)
struct Connect { uint64_t add_number = 1; Pairs providers; };  // (id, name)
struct ConnectUrl { std::optional<std::string> provider_id; };
struct ConnectKey { std::optional<std::string> provider_id; std::string base_url; };
struct AddModelProvider { Pairs providers; };
struct AddModelId { std::string id, name; };
struct RemoveModelProvider { Pairs providers; };
struct RemoveModelPick { std::string id, name; Pairs models; };
struct RemoveModelConfirm { std::string id, name, model; };
struct Rename {};
}  // namespace steps
using Flow = std::variant<std::monostate, steps::PickModel, steps::Connect, steps::ConnectUrl, steps::ConnectKey,
                          steps::AddModelProvider, steps::AddModelId, steps::RemoveModelProvider,
                          steps::RemoveModelPick, steps::RemoveModelConfirm, steps::Rename>;

struct Screen {
    Flow flow;
    std::vector<Entry> entries;
    std::string input;
    std::vector<std::string> history;
    std::string status = "ready";
    std::string model;
    std::string mode = "build";
    std::string build_model, plan_model, debug_model;
    std::vector<std::vector<Entry>> undone;
    std::string title = "untitled";
    size_t cursor = 0;
    size_t history_pos = 0;
    uint64_t scroll = 0;
    uint64_t tokens_in = 0, tokens_out = 0;
    double cost = 0;
    size_t cols = 80;
    size_t input_row = 0;
    uint16_t rows = 24;
    bool busy = false;
    bool dirty = true;
    bool show_timestamps = false;
    // The run's working directory (review) and the running turn's answer.
    std::string cwd;
    std::optional<size_t> answer_at;

    size_t entry_width() const { return std::max<size_t>(cols > 0 ? cols - 1 : 0, 20); }
};

// What the slash commands and wizards reach: the application's stores and
// the shared model configuration.
struct Context {
    std::shared_ptr<const CliHandle> app;
    SharedConfigPtr config;
    // The root, handed on to the chat calls that take it.
    std::shared_ptr<::pelunox::app::AppState> root;
};

int run(chat::ChatRuntime state, ModelConfig config, std::string cwd, std::string guard);

void system(Screen& s, const std::string& message);
// Applies one worker message.
void apply_message(Screen& s, const StreamMsg& msg);

// ---- keys and the input line (screen.cpp) ----
enum class KeyResult : uint8_t { None, InputLine, Full, Quit, Submit };
// A key of the key table; Submit asks the run loop to take the line.
KeyResult on_key(Screen& s, const term::Key& key, const Context& ctx, bool& stop_flag_set);
std::string system_prompt(const std::string& cwd, const std::string& guard, const std::string& mode);

// ---- drawing (screen_draw.cpp) ----
std::pair<size_t, uint16_t> term_size();
std::string draw(Screen& s);
std::string draw_input_line(const Screen& s);
std::string shown_input(const Screen& s);

// ---- slash commands and wizards (slash.cpp, flow.cpp) ----
void handle_slash(const Context& ctx, Screen& s, const std::string& text);
void advance_flow(const Context& ctx, Screen& s, const std::string& line);
void set_mode(const Context& ctx, Screen& s, const std::string& mode);
Pairs provider_list(const Context& ctx);
void start_add_model(const Context& ctx, Screen& s);
void start_remove_model(const Context& ctx, Screen& s);
void open_model_picker(const Context& ctx, Screen& s);
void open_connect(const Context& ctx, Screen& s);

}  // namespace pelunox::cli::screen
