// The tool callback of code actions and the bindings of the tools that this
// build carries. Every binding reads its arguments with the rules of
// code_args.hpp and answers the tool's text unchanged.

#include "agent/code/code_callback.hpp"

#include <array>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "agent/code/code_args.hpp"
#include "agent/code/code_channel.hpp"
#include "agent/code/code_groups.hpp"
#include "agent/code/code_worker.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_browser.hpp"
#include "agent/exec/exec_computer.hpp"
#include "agent/exec/exec_lesson.hpp"
#include "agent/exec/exec_mcp.hpp"
#include "agent/exec/exec_persona.hpp"
#include "agent/exec/exec_routes.hpp"
#include "agent/exec/exec_sidebar.hpp"
#include "agent/run_parts.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "executor/unicode.hpp"
#include "mcp/manager.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "tools/media.hpp"
#include "tools/skill_tool.hpp"
#include "tools/tools.hpp"
#include "tools/web.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;
using executor::Value;
using namespace code;

namespace {

Result<Value> text(std::string s)
{
    return Value::str(std::move(s));
}

// ---- operation tools ----

constexpr OperationTable kFs{"fs", "stat,measure,glob,search,mkdir,delete,append,copy,move"};
constexpr OperationTable kCodec{"codec", "sha256,base64_encode,base64_decode"};
constexpr OperationTable kGit{"git", "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone"};
constexpr OperationTable kMemory{"memory", "search,get,list,recall,stats,conversation_search"};
constexpr OperationTable kMem{"mem", "scopes,search,list,add,update,delete"};
constexpr OperationTable kSidebarTab{"sidebar_tab", exec::kSidebarTabOps};

Result<Value> fs_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kFs));
    if (op == "stat")
        return text(t.fs_stat(string_arg(call, "path", 1)));
    if (op == "measure") {
        std::string path = string_arg(call, "path", 1);
        return text(t.fs_measure(path.empty() ? "." : path));
    }
    if (op == "glob")
        return text(t.fs_glob(string_arg(call, "pattern", 1), optional_string(call, "root")));
    if (op == "search")
        return text(t.fs_search(string_arg(call, "query", 1), truth(call, "regex"), optional_string(call, "path")));
    if (op == "mkdir")
        return text(t.fs_mkdir(string_arg(call, "path", 1)));
    if (op == "delete")
        return text(t.fs_delete(string_arg(call, "path", 1)));
    if (op == "append")
        return text(t.fs_append(string_arg(call, "path", 1), string_arg(call, "content", 2)));
    if (op == "copy")
        return text(t.fs_copy(string_arg(call, "src", 1), string_arg(call, "dst", 2)));
    return text(t.fs_move(string_arg(call, "src", 1), string_arg(call, "dst", 2)));
}

Result<Value> codec_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kCodec));
    std::string input = string_arg(call, "text", 1);
    if (op == "sha256")
        return text(t.codec_sha256(input));
    if (op == "base64_encode")
        return text(t.codec_base64_encode(input));
    return text(t.codec_base64_decode(input));
}

// Positional 0 holds the operation word, so the arguments start at 1.
Result<Value> git_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kGit));
    auto kw = [&](std::string_view name) { return optional_string(call, name).value_or(""); };
    if (op == "init" || op == "status" || op == "log") {
        std::string path = string_arg(call, "path", 1);
        if (op == "init")
            return text(t.git_init(path));
        return text(op == "status" ? t.git_status(path) : t.git_log(path));
    }
    if (op == "diff")
        return text(t.git_diff(string_arg(call, "path", 1), string_arg(call, "commit", 2)));
    if (op == "commit") {
        const Value* paths = keyword(call, "paths");
        return text(t.git_commit(string_arg(call, "message", 1), kw("path"),
                                 paths ? string_list(*paths) : std::vector<std::string>{}));
    }
    if (op == "branch")
        return text(t.git_branch(kw("path"), kw("name"), kw("base")));
    if (op == "checkout")
        return text(t.git_checkout(kw("path"), string_arg(call, "branch", 1), truth(call, "create"), kw("base")));
    if (op == "stash")
        return text(t.git_stash(kw("path"), string_arg(call, "op", 1), kw("message")));
    if (op == "restore")
        return text(t.git_restore(string_arg(call, "commit", 1), kw("path")));
    if (op == "push")
        return text(t.git_push(kw("path"), kw("remote"), kw("branch"), truth(call, "set_upstream")));
    if (op == "pull")
        return text(t.git_pull(kw("path"), kw("remote"), kw("branch")));
    if (op == "fetch")
        return text(t.git_fetch(kw("path"), kw("remote")));
    return text(t.git_clone(string_arg(call, "url", 1), kw("path")));
}

// The debug tools. run_tests takes its target position first; the budget of
// issues_find counts only as an integer keyword (below one: one). The other
// five take no arguments and disregard any given.
std::optional<Result<Value>> debug_tool(const tools::Tools& t, const std::string& name, const ToolCall& call)
{
    if (name == "run_tests")
        return text(t.debug_run_tests(primary_string(call, "target")));
    if (name == "issues_find") {
        std::optional<uint64_t> budget;
        if (auto n = int_keyword(call, "budget"))
            budget = static_cast<uint64_t>(*n < 1 ? 1 : *n);
        return text(t.debug_issues_find(budget));
    }
    if (auto out = t.run_plain_debug_tool(name))
        return text(std::move(*out));
    return std::nullopt;
}

// The result count "k": an integer keyword, else the default; zero and
// negative counts mean one result.
uint64_t count_keyword(const ToolCall& call, uint64_t fallback)
{
    auto k = int_keyword(call, "k");
    if (!k)
        return fallback;
    return *k < 1 ? 1 : static_cast<uint64_t>(*k);
}

Result<Value> memory_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kMemory));
    if (op == "search")
        return text(t.memory_search(string_arg(call, "query", 1), count_keyword(call, 5)));
    if (op == "get")
        return text(t.memory_get(string_arg(call, "id", 1)));
    if (op == "list")
        return text(t.memory_list());
    if (op == "recall")
        return text(t.memory_recall(string_arg(call, "context", 1), count_keyword(call, 5)));
    if (op == "stats")
        return text(t.memory_stats());
    return text(t.conversation_search(string_arg(call, "query", 1), count_keyword(call, 5)));
}

Result<Value> mem_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kMem));
    if (op == "scopes")
        return text(t.mem_scopes());
    std::string scope = string_arg(call, "scope", 1);
    if (op == "search")
        return text(t.mem_search(scope, string_arg(call, "query", 2), count_keyword(call, 8)));
    if (op == "list")
        return text(t.mem_list(scope));
    if (op == "add")
        return text(t.mem_add(scope, string_arg(call, "kind", 2), string_arg(call, "body", 3),
                              optional_string(call, "tags").value_or("")));
    if (op == "update")
        return text(t.mem_update(scope, string_arg(call, "id", 2), string_arg(call, "body", 3)));
    return text(t.mem_delete(scope, string_arg(call, "id", 2)));
}

uint64_t non_negative(std::optional<int64_t> v)
{
    return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

// ---- ask_user ----

Result<Value> ask_user(const CodeToolContext& ctx, const ToolCall& call)
{
    std::string question = args::unescape_tool_string(primary_string(call, "question").value_or(""));
    std::vector<std::string> options;
    const Value* source = keyword(call, "options");
    if (!source && call.args.size() >= 2)
        source = &call.args[1];
    if (source && source->is_list())
        for (const auto& item : source->list_items())
            if (item.is_str())
                options.push_back(args::unescape_tool_string(item.str_value()));

    std::optional<std::vector<std::string>> answers;
    if (ctx.questions && ctx.services) {
        questions::AskResult r = ctx.questions->ask_blocking(ctx.runtime, ctx.session_id, question, options,
                                                             ctx.message_id, "ask", *ctx.services);
        if (r.outcome)
            answers = std::move(*r.outcome);
    } else if (ctx.tools && ctx.tools->questions && *ctx.tools->questions) {
        answers = (*ctx.tools->questions)(question, options, "ask");
    }
    if (!answers)
        return text(std::string(kQuestionDismissed));
    std::string joined;
    for (const auto& a : *answers) {
        if (!joined.empty())
            joined += ", ";
        joined += a;
    }
    return text("User has answered your question \"" + question + "\" with: " + joined);
}

// ---- speech, vision and images ----

struct SpeechKind {
    std::string_view tool;
    std::string_view kind;
    std::string_view primary;
    std::string_view secondary;  // empty: none
};

constexpr std::array<SpeechKind, 4> kSpeech = {{{"text_to_speech", "tts", "text", "voice"},
                                                {"generate_image", "image_generation", "prompt", "size"},
                                                {"ocr_image", "ocr", "image_url", ""},
                                                {"transcribe_audio", "asr", "audio_url", ""}}};

// Puts the part into the assistant message (replacing the part with the same
// "id", else appended) in one hold of the session store's lock.
void upsert_message_part(services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                         const Json& part)
{
    auto sessions = app.sessions().lock();
    std::vector<Json> parts;
    if (auto message = sessions->get_message(session_id, message_id))
        parts = message->parts;
    bool replaced = false;
    if (part.is_object() && part.contains("id"))
        for (auto& p : parts)
            if (p.is_object() && p.contains("id") && p["id"] == part["id"]) {
                p = part;
                replaced = true;
                break;
            }
    if (!replaced)
        parts.push_back(part);
    (void)sessions->update_message(session_id, message_id, {{"parts", Json(parts)}});
}

Result<Value> speech_tool(const CodeToolContext& ctx, const ToolCall& call, const SpeechKind& s)
{
    std::string primary = args::unescape_tool_string(string_arg(call, s.primary, 0));
    std::string secondary = s.secondary.empty() ? std::string()
                                                : args::unescape_tool_string(string_arg(call, s.secondary, 1));
    ToolOutcome out = block_on(ctx.runtime, AgentRun::run_speech(ctx.services, ctx.provider_id, ctx.model,
                                                                 std::string(s.kind), std::move(primary),
                                                                 std::move(secondary), ctx.tools));
    if (out.extra_part && ctx.services) {
        Json part = tag_part(std::move(*out.extra_part), ctx.agent_name, ctx.services.get());
        upsert_message_part(*ctx.services, ctx.session_id, ctx.message_id, part);
        events::emit_message_part(ctx.services->events, ctx.session_id, ctx.message_id, part);
    }
    return text(std::move(out.observation));
}

// ---- media ----

// The keywords in the order written; a positional argument 0 becomes (or
// replaces the value of) "operation". The body reads the rest.
Json tool_argument_object(const ToolCall& call)
{
    Json a = Json::object();
    for (const auto& [key, value] : call.kwargs)
        a[key] = args::exec_value_to_json(value);
    if (!call.args.empty())
        a["operation"] = args::exec_value_to_json(call.args.front());
    return a;
}

Result<Value> media_tool(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call)
{
    Json a = tool_argument_object(call);
    std::string operation = a.contains("operation") && a["operation"].is_string() ? a["operation"].get<std::string>()
                                                                                   : std::string();
    return text(block_on(ctx.runtime, tools::media::run(t, std::move(operation), tools::media::params_from_json(a))));
}

// The computer tool: the argument object as for media, the operation
// lower-cased; consent and the stop chord as for native calls.
Result<Value> computer_tool(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call)
{
    Json a = tool_argument_object(call);
    std::string operation = exec::family_operation(a);
    exec::ComputerTurn turn{ctx.questions, ctx.services, ctx.interrupt};
    return text(block_on(ctx.runtime, exec::computer_route(t, std::move(operation), std::move(a), std::move(turn))));
}

// ---- subagent ----

constexpr OperationTable kSubagent{"subagent", "spawn,list,accept,reject"};

// The subagent operations on the tools' own runner; the agent is the
// keyword `agent` when a str, else "build".
Result<Value> subagent_tool(const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kSubagent));
    if (op == "spawn") {
        const Value* agent = keyword(call, "agent");
        return text(t.subagent_spawn(string_arg(call, "task", 1),
                                     agent && agent->is_str() ? agent->str_value() : std::string("build")));
    }
    if (op == "list")
        return text(t.subagent_list());
    if (op == "accept")
        return text(t.subagent_accept(string_arg(call, "proposal_id", 1)));
    return text(t.subagent_reject(string_arg(call, "proposal_id", 1), string_arg(call, "feedback", 2)));
}

// ---- start_workflow ----

// The workflow is text argument ("workflow", 0); workspace and trigger come
// only from their keywords when those are str (else "" and "on_demand");
// inputs is the keyword converted whatever its kind, else {}.
Result<Value> start_workflow_tool(const tools::Tools& t, const ToolCall& call)
{
    const Value* workspace = keyword(call, "workspace");
    const Value* trigger = keyword(call, "trigger");
    const Value* inputs = keyword(call, "inputs");
    return text(t.start_workflow(workspace && workspace->is_str() ? workspace->str_value() : std::string(),
                                 string_arg(call, "workflow", 0),
                                 trigger && trigger->is_str() ? trigger->str_value() : std::string("on_demand"),
                                 inputs ? args::exec_value_to_json(*inputs) : Json::object()));
}

// ---- sidebar_tab: the tab id is keyword or positional 1; open takes its app
// from the keyword only (default "document") and its url from position 1 ----

Result<Value> sidebar_tab_tool(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kSidebarTab));
    if (op == "open")
        return text(block_on(ctx.runtime,
                             t.open_app(optional_string(call, "app").value_or("document"), string_arg(call, "url", 1),
                                        optional_string(call, "title"), optional_string(call, "kind"),
                                        optional_string(call, "content"), optional_string(call, "path"),
                                        truth(call, "focus"))));
    if (op == "list")
        return text(block_on(ctx.runtime, t.list_tabs()));
    std::string id = string_arg(call, "tab_id", 1);
    if (op == "get")
        return text(block_on(ctx.runtime, t.get_tab(id)));
    if (op == "activate")
        return text(block_on(ctx.runtime, t.activate_tab(id)));
    if (op == "close")
        return text(t.close_tab(id));
    if (op == "undock")
        return text(t.undock_tab(id));
    return text(t.dock_tab(id));
}

// ---- browser: the operation word first, so the arguments start at 1;
// scroll, screenshot and the dropdown operations read keywords only ----

constexpr OperationTable kBrowser{"browser", exec::kBrowserOps};

asio::awaitable<std::string> browser_operation(const tools::Tools& t, const std::string& op, const ToolCall& call)
{
    if (op == "open")
        return t.browser_open(string_arg(call, "url", 1), truth(call, "visible"));
    if (op == "snapshot")
        return t.browser_snapshot();
    if (op == "read")
        return t.browser_read();
    if (op == "click")
        return t.browser_click(string_arg(call, "target", 1));
    if (op == "fill")
        return t.browser_fill(string_arg(call, "target", 1), string_arg(call, "text", 2));
    if (op == "type")
        return t.browser_type(string_arg(call, "target", 1), string_arg(call, "text", 2));
    if (op == "press")
        return t.browser_press(string_arg(call, "keys", 1));
    if (op == "scroll")
        return t.browser_scroll(optional_string(call, "target"), optional_string(call, "direction"),
                                int_keyword(call, "amount"));
    if (op == "eval")
        return t.browser_eval(string_arg(call, "js", 1));
    if (op == "back")
        return t.browser_back();
    if (op == "forward")
        return t.browser_forward();
    if (op == "reload")
        return t.browser_reload();
    if (op == "close")
        return t.browser_close();
    if (op == "extract")
        return t.browser_extract(string_arg(call, "query", 1));
    if (op == "screenshot")
        return t.browser_screenshot(optional_string(call, "file_name"));
    if (op == "find_text")
        return t.browser_find_text(string_arg(call, "text", 1));
    if (op == "find_elements")
        return t.browser_find_elements(string_arg(call, "selector", 1));
    if (op == "tab_new")
        return t.browser_tab_new(string_arg(call, "url", 1));
    if (op == "tab_switch")
        return t.browser_tab_switch(string_arg(call, "tab_id", 1));
    if (op == "tab_close")
        return t.browser_tab_close(string_arg(call, "tab_id", 1));
    if (op == "tab_list")
        return t.browser_tab_list();
    if (op == "dropdown_options")
        return t.browser_dropdown_options(int_keyword(call, "index").value_or(0));
    return t.browser_select_dropdown(int_keyword(call, "index").value_or(0),
                                     optional_string(call, "text").value_or(""));
}

// Each operation runs on a copy of the context's Tools, which lives here
// until the operation has ended.
Result<Value> browser_tool(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kBrowser));
    const tools::Tools copy = t;
    return text(block_on(ctx.runtime, browser_operation(copy, op, call)));
}

// ---- switch_persona ----

Result<Value> switch_persona(const CodeToolContext& ctx, const ToolCall& call)
{
    Json a = Json::object();
    if (!call.args.empty())
        a["agent"] = args::exec_value_to_json(call.args.front());
    for (const auto& [key, value] : call.kwargs)
        a[key] = args::exec_value_to_json(value);
    prompt::PersonaSwitchContext pc;
    pc.services = ctx.services;
    pc.session_id = ctx.session_id;
    pc.message_id = ctx.message_id;
    pc.agent_name = ctx.agent_name;
    pc.slot = ctx.persona_slot ? ctx.persona_slot : std::make_shared<Locked<std::optional<AutoPersona>>>();
    pc.auto_mode = ctx.persona_flag;
    return text(prompt::switch_persona_core(a, pc));
}

// ---- learn_lesson ----

Result<Value> learn_lesson(const CodeToolContext& ctx, const ToolCall& call)
{
    static constexpr std::array<const char*, 4> kLessonParams = {"kind", "intent", "trigger", "reason"};
    Json a = Json::object();
    for (size_t i = 0; i < call.args.size() && i < kLessonParams.size(); ++i)
        a[kLessonParams[i]] = args::exec_value_to_json(call.args[i]);
    for (const auto& [key, value] : call.kwargs)
        a[key] = args::exec_value_to_json(value);
    return text(exec::learn_lesson_route(ctx.services.get(), ctx.agent_name, a));
}

// ---- dispatch ----

Result<Value> skill_tool(const CodeToolContext& ctx, const ToolCall& call);

Result<Value> bound_tool(const CodeToolContext& ctx, const ToolCall& call)
{
    const std::string& name = call.name;
    if (name == "ask_user")
        return ask_user(ctx, call);
    if (name == "switch_persona")
        return switch_persona(ctx, call);
    for (const auto& s : kSpeech)
        if (name == s.tool)
            return speech_tool(ctx, call, s);

    if (name == "skill")
        return skill_tool(ctx, call);
    if (name == "learn_lesson")
        return learn_lesson(ctx, call);
    // Tools that have no binding in code at all.
    if (name == "download_file")
        return fail("Unknown tool: " + name);
    if (code::is_group_tool(name) && ctx.tools) {
        std::optional<Result<Value>> bound = code::group_binding(*ctx.tools, ctx.agent_name, call);
        if (bound)
            return std::move(*bound);
        if (name == "channel")
            return code::channel_binding(ctx, *ctx.tools, call);
    }
    if (exec::is_unavailable_tool(name))
        return text(exec::unavailable_text(name));

    if (!ctx.tools)
        return fail(std::string("Tools are not available in this turn."));
    const tools::Tools& t = *ctx.tools;
    if (name == "search_web")
        return text(block_on(ctx.runtime, tools::search_web(primary_string(call, "query").value_or(""),
                                                            ctx.services ? ctx.services->context7 : nullptr)));
    if (name == "web_fetch")
        return text(block_on(ctx.runtime, tools::web_fetch(primary_string(call, "url").value_or(""))));
    if (name == "media")
        return media_tool(ctx, t, call);
    if (name == "sidebar_tab")
        return sidebar_tab_tool(ctx, t, call);
    if (name == "browser")
        return browser_tool(ctx, t, call);
    if (name == "computer")
        return computer_tool(ctx, t, call);
    if (name == "subagent")
        return subagent_tool(t, call);
    if (name == "start_workflow")
        return start_workflow_tool(t, call);

    if (name == "run_bash") {
        std::optional<uint64_t> timeout;
        if (auto v = int_keyword(call, "timeout"))
            timeout = *v < 1 ? 1 : static_cast<uint64_t>(*v);
        return text(t.run_bash_sync(primary_string(call, "command").value_or(""), timeout));
    }
    if (name == "write_file")
        return text(t.write_file(primary_string(call, "path").value_or(""), string_arg(call, "content", 1)));
    if (name == "edit_file")
        return text(t.edit_file(string_arg(call, "path", 0), string_arg(call, "old_string", 1),
                                string_arg(call, "new_string", 2)));
    if (name == "read_file" || name == "read_document") {
        std::string path = primary_string(call, "path").value_or("");
        uint64_t offset = non_negative(int_keyword(call, "offset"));
        uint64_t limit = non_negative(int_keyword(call, "limit"));
        bool toc = truth(call, "toc");
        return text(name == "read_file" ? t.read_file(path, offset, limit, toc)
                                        : t.read_document(path, offset, limit, toc));
    }
    if (name == "list_directory")
        return text(t.list_directory(primary_string(call, "path").value_or(".")));
    if (name == "fs")
        return fs_tool(t, call);
    if (name == "memory")
        return memory_tool(t, call);
    if (name == "mem")
        return mem_tool(t, call);
    if (name == "chat_search")
        return text(t.chat_search(primary_string(call, "query").value_or(""), count_keyword(call, 5)));
    if (name == "workspace_search")
        return text(t.workspace_search(primary_string(call, "query").value_or(""), count_keyword(call, 5),
                                       optional_string(call, "glob")));
    if (name == "workspace_index_status")
        return text(t.workspace_index_status());
    if (name == "codec")
        return codec_tool(t, call);
    if (name == "git")
        return git_tool(t, call);
    if (name == "todowrite") {
        const Value* todos = keyword(call, "todos");
        if (!todos)
            todos = positional(call, 0);
        return text(t.todowrite(todos ? args::exec_value_to_json(*todos) : Json::array()));
    }
    if (name == "datetime")
        return text(t.datetime());
    if (name == "time_now")
        return text(t.time_now(optional_string(call, "format")));
    if (name == "diag_check")
        return text(t.diag_check(primary_string(call, "path")));
    if (auto debug = debug_tool(t, name, call))
        return *debug;
    if (name == "guard_check")
        return text(t.guard_check(primary_string(call, "act").value_or(""), string_arg(call, "target", 1)));
    if (name == "guard_mask")
        return text(t.guard_mask(primary_string(call, "text").value_or("")));
    if (name == "persian_validators")
        return text(t.persian_validators(primary_string(call, "value").value_or(""), string_arg(call, "pay_id", 1)));
    if (name == "persian_entities")
        return text(t.persian_entities(primary_string(call, "text").value_or("")));
    if (name == "persian_finglish")
        return text(t.persian_finglish(primary_string(call, "text").value_or(""), string_arg(call, "direction", 1)));
    if (name == "persian_date_convert")
        return text(
            t.persian_date_convert(primary_string(call, "date").value_or(""), string_arg(call, "direction", 1)));
    return fail("Unknown tool: " + name);
}

// The skill tool: the operation word (keyword, else positional 0) trimmed
// and lower-cased picks the operation; every argument is forwarded as one
// object, and the operation runs to its end on the worker thread.
Result<Value> skill_tool(const CodeToolContext& ctx, const ToolCall& call)
{
    std::string word;
    if (const Value* v = keyword(call, "operation"); v && v->is_str())
        word = v->str_value();
    else if (const Value* p = positional(call, 0); p && p->is_str())
        word = p->str_value();
    word = executor::unicode::to_lower(unicode_trim(word));
    if (!tools::is_skill_operation(word))
        return fail(std::string("skill requires 'operation' \u2014 one of load,call,embed,output,status,publish"));
    tools::SkillRunContext run{ctx.session_id, ctx.message_id, ctx.agent_name, ctx.company_id, ctx.services};
    tools::SkillToolAnswer answer =
        block_on(ctx.runtime, tools::run_skill_tool("skill_" + word, skill_arguments(call), std::move(run)));
    return text(std::move(answer.text));
}

// A tool of a connected MCP server under its offered name, run to its end
// on the worker thread, which writes the request and takes the answer
// itself; the turn's interrupt ends it at once.
Result<Value> mcp_tool(const CodeToolContext& ctx, const ToolCall& call)
{
    if (!ctx.mcp)
        return fail(std::string(exec::kMcpUnavailable));
    Result<std::string> out = ctx.mcp->call_tool_here(call.name, mcp_arguments(call), ctx.interrupt, ctx.runtime);
    if (!out)
        return fail(exec::mcp_failure_text(call.name, out.error()));
    return text(std::move(*out));
}

}  // namespace

Result<Value> code_tool_call(const CodeToolContext& ctx, const std::string& name, std::vector<Value> args,
                             executor::KeywordArgs kwargs)
{
    if (ctx.interrupt.cancelled())
        return fail(std::string(kInterruptedText));
    if (name == "memory" && !ctx.enabled_memory)
        return fail(std::string("the memory system is disabled for this session (enabled_memory is off)"));

    ToolCall call{name, args, kwargs};
    if (!is_quiet_tool(name) && ctx.services)
        events::emit_message_part(ctx.services->events, ctx.session_id, ctx.message_id,
                                  tag_part(running_indicator(call), ctx.agent_name, ctx.services.get()));

    if (name.starts_with("mcp_"))
        return mcp_tool(ctx, call);
    return bound_tool(ctx, call);
}

executor::ToolCallback code_tool_callback(std::shared_ptr<const CodeToolContext> ctx)
{
    return [ctx = std::move(ctx)](const std::string& name, std::vector<Value> args,
                                  executor::KeywordArgs kwargs) -> Result<Value> {
        return code_tool_call(*ctx, name, std::move(args), std::move(kwargs));
    };
}

}  // namespace pelunox::agent
