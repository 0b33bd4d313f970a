#pragma once
// The per-turn tool object. The turn runner builds one Tools for every agent
// turn; every built-in tool is a method that takes plain arguments and
// answers the observation text for the model (refusals and failures
// included: a tool never raises an error to its caller).
//
// Copies share everything but the two ids and the context: the application
// state, the diff box, the runners, the interrupt flag, the pending images,
// the screenshot scale and the computer-use approval. Each tool call runs on
// its own copy on a blocking worker thread.
//
// The guard (command, path and secret policy) is consulted through
// guard_gate (gate_read / gate_write / gate_run) and its secret hiding
// through hide_secrets / restore_secrets. A turn without a guard allows
// every act and masks nothing.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "browser_agent/forward.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"
#include "guard/act.hpp"
#include "guard/forward.hpp"
#include "memory/forward.hpp"
#include "memory_report/forward.hpp"
#include "models/todo.hpp"
#include "services/forward.hpp"
#include "tools/held.hpp"

namespace pelunox::browser {
struct Tab;
}

namespace pelunox::tools {

struct ToolContext {
    // The turn's workspace folder; relative tool paths are joined to it.
    std::optional<std::filesystem::path> working_dir;
    // The channel whose conversation the turn serves.
    std::optional<std::string> channel_id;
    // `working_dir` is only where the manager runs: the conversation has no
    // workspace, and its memories are those of the default company.
    bool without_workspace = false;
};

// The run's list of file-diff records, shared by every copy of its Tools.
class DiffBox {
public:
    static std::shared_ptr<DiffBox> make() { return std::make_shared<DiffBox>(); }
    void push(Json record)
    {
        std::lock_guard lock(mu_);
        records_.push_back(std::move(record));
    }
    // Every record collected so far, in order; the box is left empty.
    std::vector<Json> drain()
    {
        std::lock_guard lock(mu_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mu_;
    std::vector<Json> records_;
};

// Runner callbacks: their arguments are fixed by the tools that call them.
// Each returns the observation text of the delegated work.
using StaffRunner = std::function<std::string(const Json& args)>;
// (workspace, workflow, trigger label, inputs) -> the id of the run it
// started, or the failure's message; it returns once the run has ended or
// paused at a wait.
using WorkflowRunner = std::function<Result<std::string>(const std::string& workspace, const std::string& workflow,
                                                         const std::string& trigger, const Json& inputs)>;
using SubagentRunner = std::function<std::string(const Json& args)>;
// Posts into a team room and starts its member turns: {"group_id",
// "author", "text", "origin"} -> "" when posted, else the failure.
using GroupRunner = std::function<std::string(const Json& args)>;

// Puts a question to the user of the session and waits for the answer:
// (question, options, kind) -> the answers, none when dismissed or unanswered.
// The turn runner connects it to the question service.
using AskUser = std::function<std::optional<std::vector<std::string>>(
    const std::string& question, const std::vector<std::string>& options, const std::string& kind)>;

using PendingImages = std::vector<std::pair<std::string, std::string>>;

// What the debug tools work on: the workspace's debug store and toolchain.
struct DebugEngine {
    debug::DebugStore store;
    debug::Toolchain toolchain;
    std::filesystem::path root;
};

// "…"-terminated cut of a text to at most `max_chars` Unicode scalar values.
std::string truncate_str(std::string_view text, size_t max_chars);

class Tools {
public:
    static Tools make(ToolContext ctx, std::shared_ptr<services::TurnServices> state, std::string session_id,
                      std::string message_id);

    Tools with_guard(std::shared_ptr<const guard::Guard> g) &&;
    Tools with_runners(std::shared_ptr<StaffRunner> staff, std::shared_ptr<WorkflowRunner> workflow) &&;
    Tools with_interrupt(std::shared_ptr<std::atomic<bool>> flag) &&;
    Tools with_group_runner(std::shared_ptr<GroupRunner> runner) &&;
    Tools with_subagent_runner(std::shared_ptr<SubagentRunner> runner) &&;

    // ---- object ----
    bool interrupted() const;
    // Absolute paths (or any path without a working directory) unchanged,
    // else joined to the working directory; never normalised.
    std::filesystem::path resolve_path(const std::filesystem::path& path) const;
    // The turn's queue of images for the next model request (shared by every
    // copy): push appends (label, data URL); take empties it, oldest first.
    void push_pending_image(std::string label, std::string data_url) const;
    PendingImages take_pending_images() const;
    // A live "running" tool part for the interface (not stored).
    void emit_tool_running(std::string_view tool_name, std::string_view path) const;
    void emit_todo_updated(const std::vector<models::Todo>& todos) const;
    // Hands the report to the memory change journal on a task of its own;
    // the caller does not wait.
    void journal_memory_change(const memory_report::MemoryChangeReport& report) const;

    // ---- guard ----
    // No answer: go ahead. A text is the tool's whole answer.
    std::optional<std::string> guard_gate(const guard::Act& act) const;
    std::optional<std::string> guard_confirm(const guard::Act& act, const std::string& reason) const;
    std::string guard_check(const std::string& action, const std::string& target) const;
    std::string guard_mask(const std::string& text) const;
    std::optional<std::string> gate_read(const std::filesystem::path& path) const;
    std::optional<std::string> gate_write(const std::filesystem::path& path) const;
    std::optional<std::string> gate_run(std::string_view command) const;
    // guard_gate for callers on the runtime's threads: judged on the
    // blocking pool, where a confirmation may wait for the user's answer.
    Awaitable<std::optional<std::string>> gate_async(guard::Act act) const;
    std::string hide_secrets(std::string text) const;
    // The text with secret placeholders put back, or the refusal message.
    std::optional<std::string> restore_secrets(std::string& text) const;
    // The name of the first secret rule hidden from the model (scope ai or
    // both) that the text, or the file's bytes, hold; nothing when none does.
    std::optional<std::string> secret_in_text(std::string_view text) const;
    std::optional<std::string> secret_in_file(const std::filesystem::path& path) const;
    // The command to run, or a refusal text (second = true).
    std::pair<std::string, bool> ready_command(std::string command) const;

    // ---- held files (held.cpp): each opened once and judged by what it is ----
    // `path`, already past the gate, opened with `flags` (O_PATH, O_RDONLY,
    // O_DIRECTORY, ...) and judged as a read, or a write; a refusal is said
    // in the gate's words.
    Holding<Opened> open_judged(const std::filesystem::path& path, int flags, bool write = false) const;
    // The place of `path` for a write, already past the gate: its folder
    // held (made first, folder by folder, with `make_folders`), a link at the
    // name followed when `follow`, judged with what lies there now.
    Holding<Place> place_judged(const std::filesystem::path& path, bool follow, bool make_folders) const;
    // The judgement of an open descriptor, in the gate's words; nothing when
    // the tool may go on. `within`: the act is on something in that folder.
    std::optional<std::string> judge_held(int fd, const std::filesystem::path& path, bool write,
                                          bool within = false) const;

    // ---- files ----
    std::string read_file(const std::string& path, uint64_t offset, uint64_t limit, bool toc) const;
    std::string read_document(const std::string& path, uint64_t offset, uint64_t limit, bool toc) const;
    std::string list_directory(const std::string& path) const;
    std::string write_file(const std::string& path, const std::string& content) const;
    std::string edit_file(const std::string& path, const std::string& old_text, const std::string& new_text) const;

    // ---- shell ----
    std::string run_bash_sync(const std::string& command, std::optional<uint64_t> timeout) const;

    // ---- git ----
    // One entry for every git operation: the name (trimmed, lower-cased)
    // and the arguments as the native call gives them.
    std::string git(const std::string& operation, const Json& args) const;
    std::string git_init(const std::string& path) const;
    std::string git_status(const std::string& path) const;
    std::string git_diff(const std::string& path, const std::string& commit) const;
    std::string git_commit(const std::string& message, const std::string& path,
                           const std::vector<std::string>& paths) const;
    std::string git_log(const std::string& path) const;
    std::string git_branch(const std::string& path, const std::string& name, const std::string& base) const;
    std::string git_checkout(const std::string& path, const std::string& branch, bool create,
                             const std::string& base) const;
    std::string git_stash(const std::string& path, const std::string& op, const std::string& message) const;
    std::string git_restore(const std::string& commit, const std::string& path) const;
    std::string git_push(const std::string& path, const std::string& remote, const std::string& branch,
                         bool set_upstream) const;
    std::string git_pull(const std::string& path, const std::string& remote, const std::string& branch) const;
    std::string git_fetch(const std::string& path, const std::string& remote) const;
    std::string git_clone(const std::string& url, const std::string& path) const;
    // Runs "git [-C folder] <args>" through the shell tool (120 seconds).
    std::string git_remote_bash(const std::string& args, const std::optional<std::filesystem::path>& folder) const;
    // The folder of an operation that needs an existing one (a file gives
    // its folder), or the failure text without "Error: ".
    std::pair<std::filesystem::path, std::optional<std::string>> git_target_dir(const std::string& path) const;
    // Runs one request of the git engine (git_internal/tool_requests.hpp)
    // on `folder`, which the guard has judged: the folder opened and judged
    // by what it is, then the engine run by the helper command inside the
    // model's confinement. The engine's answer, or the failure's text.
    std::string git_engine(Json request, const std::filesystem::path& folder, bool write) const;

    // ---- todo ----
    std::string todowrite(const Json& todos) const;

    // ---- fs ----
    std::string fs_stat(const std::string& path) const;
    std::string fs_measure(const std::string& path) const;
    std::string fs_glob(const std::string& pattern, const std::optional<std::string>& path) const;
    std::string fs_search(const std::string& query, bool regex, const std::optional<std::string>& path) const;
    std::string fs_mkdir(const std::string& path) const;
    std::string fs_delete(const std::string& path) const;
    std::string fs_append(const std::string& path, const std::string& content) const;
    std::string fs_copy(const std::string& src, const std::string& dst) const;
    std::string fs_move(const std::string& src, const std::string& dst) const;

    // ---- codec ----
    std::string codec_uuid() const;
    std::string codec_sha256(const std::string& text) const;
    std::string codec_hex_encode(const std::string& text) const;
    std::string codec_hex_decode(const std::string& text) const;
    std::string codec_url_encode(const std::string& text) const;
    std::string codec_url_decode(const std::string& text) const;
    std::string codec_base64_encode(const std::string& text) const;
    std::string codec_base64_decode(const std::string& text) const;

    // ---- diagnostics ----
    std::string diag_check(const std::optional<std::string>& path) const;

    // ---- debugging: the project's own tests and the debug engine ----
    // The store and toolchain of the working directory, or the answer that
    // every debug tool gives without them.
    Result<DebugEngine> debug_engine() const;
    std::string debug_run_tests(const std::optional<std::string>& target) const;
    std::string debug_issues_find(const std::optional<uint64_t>& budget) const;
    std::string debug_rank_suspects() const;
    std::string debug_coverage_report() const;
    std::string debug_verify_fix() const;
    std::string debug_snapshot() const;
    std::string debug_revert() const;
    // The five debug tools without arguments (rank_suspects, coverage_report,
    // verify_fix, debug_snapshot, debug_revert) by tool name; nothing for
    // any other name.
    static bool is_plain_debug_tool(std::string_view name);
    std::optional<std::string> run_plain_debug_tool(std::string_view name) const;
    // Judges the toolchain's chosen commands as runs; the first refusal.
    std::optional<std::string> gate_commands(const debug::Toolchain& toolchain, bool tests, bool diag, bool coverage,
                                             const std::string& extra) const;

    // ---- memory: the turn's own memory (its channel, else its workspace) ----
    std::string memory_search(const std::string& query, uint64_t limit) const;
    std::string memory_get(const std::string& id) const;
    std::string memory_list() const;
    std::string memory_recall(const std::string& context, uint64_t limit) const;
    std::string memory_stats() const;

    // ---- mem: named scopes of the run's company, changes journaled ----
    std::string mem_scopes() const;
    std::string mem_search(const std::string& scope, const std::string& query, uint64_t limit) const;
    std::string mem_list(const std::string& scope) const;
    std::string mem_add(const std::string& scope, const std::string& kind, const std::string& body,
                        const std::string& tags) const;
    std::string mem_update(const std::string& scope, const std::string& id, const std::string& body) const;
    std::string mem_delete(const std::string& scope, const std::string& id) const;

    // The company of the run: of its channel, else of its working directory,
    // else "default".
    std::string run_company() const;
    // The service of "global" (or blank), "workspace:<id>" or
    // "channel:<id>" of the run's company, or the failure text.
    Result<memory::MemoryService> scoped_memory_service(const std::string& scope) const;
    // The memory of the turn's conversation.
    memory::MemoryService session_memory() const;
    std::filesystem::path data_root() const;

    // ---- conversation search ----
    std::string chat_search(const std::string& query, uint64_t limit) const;
    std::string conversation_search(const std::string& query, uint64_t limit) const;

    // ---- workspace index (workspace_tools.cpp) ----
    std::string workspace_search(const std::string& query, uint64_t limit, const std::optional<std::string>& glob) const;
    std::string workspace_index_status() const;

    // ---- subagents: the runner's answer, or the refusal without one ----
    std::string subagent_list() const;
    std::string subagent_spawn(const std::string& task, const std::string& agent) const;
    std::string subagent_accept(const std::string& proposal_id) const;
    std::string subagent_reject(const std::string& proposal_id, const std::string& feedback) const;

    // ---- workflows: a run of a published workflow through the runner ----
    // "Started workflow '<workflow>': run <id>", "Error: " and the runner's
    // message, or the refusal without a runner.
    std::string start_workflow(const std::string& workspace, const std::string& workflow, const std::string& trigger,
                               const Json& inputs) const;

    // ---- team rooms: shared notes, the office board, digest and archive ----
    // `author` is the agent name of the run; it signs what the tool writes.
    std::string group_notes_list(const std::string& group_id) const;
    std::string group_notes_get(const std::string& group_id, const std::string& note_id) const;
    std::string group_notes_write(const std::string& group_id, const std::string& note_id, const std::string& title,
                                  const std::string& content, const std::string& author) const;
    std::string group_notes_update(const std::string& group_id, const std::string& note_id, const std::string& title,
                                   const std::string& content, const std::string& author) const;
    std::string group_notes_delete(const std::string& group_id, const std::string& note_id,
                                   const std::string& author) const;
    std::string group_notes_pin(const std::string& group_id, const std::string& note_id, bool pinned,
                                const std::string& author) const;
    std::string group_tasks_list(const std::string& group_id, bool include_done) const;
    std::string group_task_create(const std::string& group_id, const std::string& title, const std::string& details,
                                  const std::string& assignee, const std::string& due, const std::string& priority,
                                  const std::string& author) const;
    std::string group_task_update(const std::string& group_id, const std::string& task_id, const Json& changes,
                                  const std::string& author) const;
    // The answer, and whether the card was marked done.
    std::pair<std::string, bool> group_task_done(const std::string& group_id, const std::string& task_id,
                                                 const std::string& result, const std::string& author) const;
    std::string group_events_list(const std::string& group_id, const std::optional<std::string>& day) const;
    std::string group_event_add(const std::string& group_id, const Json& fields, const std::string& author) const;
    std::string office_today() const;
    // The answer, and whether the document was filed.
    std::pair<std::string, bool> office_archive(const std::string& workspace, const std::string& path,
                                                const std::string& category,
                                                const std::optional<std::string>& group_id,
                                                const std::string& author) const;

    // ---- team-room posting and delegation ----
    std::string group_message_post(const std::string& group_id, const std::string& text) const;
    std::string delegate(const std::string& staff, const std::string& task, bool sync) const;

    // ---- channels (channel_tools.cpp) ----
    // The conversation the session serves: its channel, peer and peer's
    // display name; three empty texts for a session not in memory.
    struct DeskBinding {
        std::string channel;
        std::string peer;
        std::string peer_title;
    };
    DeskBinding desk_binding() const;
    // Whether the session is a member's desk in a room whose output is sent
    // automatically.
    bool in_auto_output_group() const;
    std::string list_channels() const;
    std::string channel_ignore(const std::string& channel, const std::string& peer, const std::string& title) const;
    std::string channel_unignore(const std::string& channel, const std::string& peer) const;
    std::string channel_ignore_list(const std::string& channel) const;
    std::string secretary_publish(const std::string& text) const;
    // A message to a peer; a recipient the channel does not trust needs the
    // guard's consent first. The Tools object must outlive the operation.
    Awaitable<std::string> channel_send(std::string channel, std::string to, std::string text, std::string reply_to,
                                        std::string reply_date) const;
    // A named interface of a channel; "workspace:<id>" channels run the
    // workspace's file interfaces. `phonebook_approval` decides the plugin
    // tool that saves an imported contact on the paired phone first. The
    // Tools object must outlive the operation.
    Awaitable<std::string> channel_call(std::string channel, std::string interface, Json args,
                                        std::function<bool(std::string_view)> phonebook_approval) const;

    // ---- side-panel tabs (tab_tools.cpp): every answer is a text ----
    // The awaitable operations need the Tools object to outlive them.
    // list and activate mirror the engine's tabs first; an engine tab is
    // touched only when the list holds its "web-" tab.
    Awaitable<std::string> list_tabs() const;
    Awaitable<std::string> get_tab(std::string id) const;
    Awaitable<std::string> activate_tab(std::string id) const;
    std::string close_tab(const std::string& id) const;
    std::string undock_tab(const std::string& id) const;
    std::string dock_tab(const std::string& id) const;
    // A document's file (its path, else its url) passes the read check of
    // the guard first.
    Awaitable<std::string> open_app(std::string app, std::string url, std::optional<std::string> title,
                                    std::optional<std::string> kind, std::optional<std::string> content,
                                    std::optional<std::string> path, bool focus) const;
    // What the side panel shows: "[view] side panel shows ..." or
    // "[view] side panel has no tab shown right now".
    std::string view_line() const;

    // ---- side-panel list and its events (browser_tabs.cpp) ----
    // Global events of the tools, sent at once on the calling thread, so
    // the events of one operation reach the interface in the order given.
    void emit_apptab(std::string_view type, Json payload) const;
    void emit_global_event(std::string_view type, Json payload) const;
    // Inserts or replaces the tab (activating it on request) and saves;
    // true when the id was new.
    bool upsert_app_tab(const browser::Tab& tab, bool activate) const;
    // Mirrors the engine's tabs into the list as "web-" tabs, saves, then
    // sends the collected apptab.* events in order. Without an engine (or
    // its tab list) nothing changes.
    Awaitable<void> sync_browser_tabs() const;

    // ---- in-app browser (browser_tools.cpp) ----
    using BrowserAdapter = std::shared_ptr<browser_agent::adapter::NativeBrowserAdapter>;
    // The process's engine, made on first use; the error is the whole reply.
    Awaitable<Result<BrowserAdapter>> browser_adapter() const;
    // The held engine only (never made here); null when there is none.
    BrowserAdapter held_browser() const;
    // The id of an engine tab that shows the address (compared normalised);
    // never starts the engine.
    Awaitable<std::optional<std::string>> find_engine_tab_by_url(std::string url) const;
    // The refusal while any session has handed the browser to the user.
    std::optional<std::string> handoff_blocked() const;
    // The user answered this session's question: its handoff ends.
    void end_handoff() const;

    // Every browser operation answers a text; the Tools object must outlive
    // the operation.
    Awaitable<std::string> browser_open(std::string url, bool visible) const;
    Awaitable<std::string> browser_tab_new(std::string url) const;
    Awaitable<std::string> browser_tab_switch(std::string tab_id) const;
    Awaitable<std::string> browser_tab_list() const;
    Awaitable<std::string> browser_tab_close(std::string tab_id) const;
    Awaitable<std::string> browser_snapshot() const;
    Awaitable<std::string> browser_read() const;
    Awaitable<std::string> browser_click(std::string target) const;
    Awaitable<std::string> browser_fill(std::string target, std::string text) const;
    Awaitable<std::string> browser_type(std::string target, std::string text) const;
    Awaitable<std::string> browser_press(std::string keys) const;
    Awaitable<std::string> browser_scroll(std::optional<std::string> target, std::optional<std::string> direction,
                                          std::optional<int64_t> amount) const;
    Awaitable<std::string> browser_eval(std::string js) const;
    Awaitable<std::string> browser_back() const;
    Awaitable<std::string> browser_forward() const;
    Awaitable<std::string> browser_reload() const;
    Awaitable<std::string> browser_close() const;
    Awaitable<std::string> browser_extract(std::string query) const;
    // The model's answer to the query about the page text, framed by the
    // page's address and the query (browser_extract's second half).
    Awaitable<std::string> extract_from_text(std::string query, std::string page) const;
    Awaitable<std::string> browser_screenshot(std::optional<std::string> file_name) const;
    Awaitable<std::string> browser_dropdown_options(int64_t index) const;
    Awaitable<std::string> browser_select_dropdown(int64_t index, std::string text) const;
    Awaitable<std::string> browser_find_text(std::string text) const;
    Awaitable<std::string> browser_find_elements(std::string selector) const;
    Awaitable<std::string> browser_handoff(std::string reason) const;

    // ---- time ----
    std::string datetime() const;
    std::string time_now(const std::optional<std::string>& format) const;
    std::string time_format(int64_t secs, const std::optional<std::string>& format) const;
    std::string time_relative(int64_t secs) const;

    // ---- Persian ----
    std::string persian_entities(const std::string& text) const;
    std::string persian_finglish(const std::string& text, const std::string& direction) const;
    std::string persian_validators(const std::string& value, const std::string& pay_id) const;
    std::string persian_date_convert(const std::string& date, const std::string& direction) const;

    // Fields, in declaration order.
    ToolContext ctx;
    std::shared_ptr<AskUser> questions;
    std::shared_ptr<services::TurnServices> state;
    std::string session_id;
    std::string message_id;
    std::shared_ptr<DiffBox> diffs;
    std::shared_ptr<const guard::Guard> guard;
    guard::Policy guard_policy = guard::Policy::Allow;
    std::shared_ptr<StaffRunner> staff_runner;
    std::shared_ptr<WorkflowRunner> workflow_runner;
    std::shared_ptr<SubagentRunner> subagent_runner;
    std::shared_ptr<GroupRunner> group_runner;
    std::shared_ptr<std::atomic<bool>> interrupt;
    std::shared_ptr<std::mutex> pending_images_mu;
    std::shared_ptr<PendingImages> pending_images;
    std::shared_ptr<std::mutex> shot_scale_mu;
    std::shared_ptr<std::optional<std::pair<double, double>>> shot_scale;
    std::shared_ptr<std::atomic<bool>> computer_approved;
};

}  // namespace pelunox::tools
