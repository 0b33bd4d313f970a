/*
 * Turns the words of a command line into one run and its exit status. run() installs the state
 * source, starts the watch on standard output, then picks a route: the full screen, auth, the line
 * REPL, a shared subcommand or a one-shot request. The shared table also serves the slash commands
 * that repl() reads and hands to dispatch_subcommand(). one_shot(), cmd_app() and repl() each
 * create a CommandRuntime before they call api_state(), and resolve the model configuration from
 * that state. answers_alone() foretells the route run() takes, so a change to the routes has to be
 * made in both.
 */
#include "cli/entry.hpp"

#include <iostream>

#include "agents/catalogue.hpp"
#include "cli/app/run.hpp"
#include "cli/ask.hpp"
#include "cli/cmd/loop.hpp"
#include "cli/help_text.hpp"
#include "cli/live/writer.hpp"
#include "cli/model_config.hpp"
#include "cli/options.hpp"
#include "cli/qna.hpp"
#include "cli/runtime.hpp"
#include "cli/subcommands.hpp"
#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli {

namespace {

constexpr std::string_view kUsage =
    "usage: pelunox cli [--command | --agent <name>] [--mode plan|build|debug] \"<prompt>\"\n"
    "       pelunox cli agent | job | loop | flow | memory | mcp | sessions\n";

constexpr std::string_view kNoKey =
    "pelunox: no model/key configured. Add a provider with a model in ~/.pelunox/data/providers.json,\n"
    "or pass --model --provider --api-key.\n";

constexpr std::string_view kReplNoKey =
    "pelunox: no model/key configured. Add a provider with a model in ~/.pelunox/data/providers.json\n"
    "or pass --model --provider --api-key. Run `pelunox cli --help` for the full CLI.\n";

// The refusal of a flag this command does not know, or nothing.
std::optional<std::string> flag_refusal(const Options& o)
{
    if (!o.unknown_flag)
        return std::nullopt;
    // The bytes are the UTF-8 form of a dash. A hex escape swallows every hex digit after it, so
    // the space behind \x94 must stay.
    return "pelunox: unknown flag `" + *o.unknown_flag + "` \xE2\x80\x94 run `pelunox cli --help` for the flags.\n";
}

// The refusal of an agent name no built-in and no persona has, or nothing.
std::optional<std::string> agent_refusal(const std::optional<std::string>& agent, const std::filesystem::path& data_dir)
{
    // The lookup in the data directory comes last: no agent, an empty name, "main" and "auto" pass
    // without it.
    if (!agent || agent->empty() || *agent == "main" || *agent == "auto" || agents::get(*agent, data_dir))
        return std::nullopt;
    return "pelunox: no agent named `" + *agent + "` \xE2\x80\x94 `pelunox cli agents` lists them.\n";
}

// Needs at least one word, since begin() + 1 on an empty vector is undefined; the callers test for
// empty first.
std::vector<std::string> after_first(const std::vector<std::string>& words)
{
    return {words.begin() + 1, words.end()};
}

bool is_help(const std::string& w) { return w == "help" || w == "--help" || w == "-h"; }
bool is_version(const std::string& w) { return w == "version" || w == "--version" || w == "-V"; }

bool full_screen_only(const std::string& w)
{
    static const char* const kWords[] = {"new",     "undo",   "redo",    "copy",     "export",
                                         "rename",  "themes", "review",  "compact",  "sidebar",
                                         "timeline", "summarize", "timestamps"};
    for (const char* k : kWords)
        if (w == k)
            return true;
    return false;
}

// The subcommands both tables share; nothing when the word is none of them.
std::optional<int> shared_subcommand(const std::string& w, const std::vector<std::string>& rest)
{
    // The optional separates "not my word" from a status: a command that returns 0 still yields a
    // value, so callers test for presence and do not fall through.
    if (w == "agent" || w == "agents")
        return cmd::cmd_agents(rest);
    if (w == "job" || w == "jobs")
        return cmd::cmd_job(rest);
    if (w == "loop")
        return cmd::cmd_loop(rest);
    if (w == "flow")
        return cmd::cmd_flow(rest);
    if (w == "mem" || w == "memory")
        return cmd::cmd_memory(rest);
    if (w == "model" || w == "models")
        return cmd::cmd_models(rest);
    if (w == "sessions" || w == "ls")
        return cmd::cmd_sessions();
    if (w == "mcp")
        return cmd::cmd_mcp();
    if (is_help(w)) {
        live::to_stdout(kHelpText);
        return 0;
    }
    if (is_version(w)) {
        live::to_stdout(version_line());
        return 0;
    }
    return std::nullopt;
}

int one_shot(const std::vector<std::string>& words)
{
    Options o = parse_options(words);
    // Tested before help, so when both are set the unknown flag wins and the status is 2, not 0.
    if (auto refusal = flag_refusal(o)) {
        live::to_stderr(*refusal);
        return 2;
    }
    if (o.help) {
        live::to_stdout(kHelpText);
        return 0;
    }
    std::string prompt = o.prompt();
    // The last check that needs no state; answers_alone() relies on these three exits coming
    // before the runtime is created.
    if (unicode_trim(prompt).empty()) {
        live::to_stderr(kUsage);
        return 2;
    }
    // The state and the turns it starts live on the command's runtime.
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    if (auto refusal = agent_refusal(o.agent, state.services->data_dir)) {
        live::to_stderr(*refusal);
        return 2;
    }
    // The stored configuration is the base and each flag replaces one field, so --model alone
    // keeps the resolved provider, key and base URL.
    ModelConfig config = ModelConfig::resolve(*state.services);
    if (o.model)
        config.model = *o.model;
    if (o.provider)
        config.provider = *o.provider;
    if (o.api_key)
        config.api_key = o.api_key;
    if (o.api_base)
        config.api_base = o.api_base;
    // Checked after the flags are applied, so --api-key is enough when nothing is stored.
    if (!config.api_key) {
        live::to_stderr(kNoKey);
        return 2;
    }
    // A --command request runs in "build" whatever --mode says.
    AskRequest request{prompt, config, working_dir(o.dir), o.guard_mode, o.command ? "build" : o.mode,
                       o.agent, o.command};
    return block_on(ask(std::move(state), std::move(request)));
}

// Splits at spaces and tabs only, and quotes have no meaning: `loop "fix it"` gives three words,
// `loop`, `"fix` and `it"`.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        // Trailing blanks leave end equal to at, so no empty word is added.
        if (end > at)
            out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

namespace cmd {

int cmd_app(const std::vector<std::string>& words)
{
    Options o = parse_options(words);
    if (auto refusal = flag_refusal(o)) {
        live::to_stderr(*refusal);
        return 2;
    }
    CommandRuntime runtime;
    // Locals are destroyed in reverse order, so the state must be declared after the runtime it
    // lives on.
    chat::ChatRuntime state = api_state();
    ModelConfig config = ModelConfig::resolve(*state.services);
    if (o.model)
        config.model = *o.model;
    if (o.provider)
        config.provider = *o.provider;
    if (o.api_key)
        config.api_key = o.api_key;
    if (o.api_base)
        config.api_base = o.api_base;
    return app::run(std::move(state), std::move(config), working_dir(o.dir), o.guard_mode);
}

}  // namespace cmd

int run(const std::vector<std::string>& words, StateSource states)
{
    // Comes before any route, because the commands take their state from this source.
    use_state_source(std::move(states));
    // A reader that leaves (`| head`) ends the command at once, quietly.
    live::exit_when_stdout_closes();
    if (words.empty())
        return cmd::cmd_app({});
    const std::string& first = words[0];
    auto rest = after_first(words);
    if (first == "app")
        return cmd::cmd_app(rest);
    if (first == "auth")
        return cmd::cmd_auth(rest);
    if (first == "repl")
        return repl();
    // app, auth and repl are matched above and not in the shared table, so a typed `/app` is an
    // unknown command in the REPL.
    if (auto status = shared_subcommand(first, rest))
        return *status;
    // Passes all words, not rest: in `pelunox cli explain this` the first word belongs to the
    // prompt.
    return one_shot(words);
}

bool answers_alone(const std::vector<std::string>& words)
{
    if (words.empty())
        return false;
    const std::string& first = words[0];
    if (is_help(first) || is_version(first))
        return true;
    // A loop without its goal answers with its usage alone.
    if (first == "loop")
        return cmd::scan_loop_args(after_first(words)).goal.empty();
    static const char* const kNeedState[] = {"app",  "auth", "repl",   "agent", "agents", "job",      "jobs", "loop",
                                             "flow", "mem",  "memory", "model", "models", "sessions", "ls",   "mcp"};
    for (const char* w : kNeedState)
        if (first == w)
            return false;
    if (full_screen_only(first))
        return false;
    // The same three conditions under which one_shot() returns early. An unknown agent name is not
    // among them, as checking it takes the data directory.
    Options o = parse_options(words);
    return o.unknown_flag || o.help || unicode_trim(o.prompt()).empty();
}

int dispatch_subcommand(const std::vector<std::string>& words)
{
    // A lone `/` in the REPL arrives here as no words and is ignored without a message.
    if (words.empty())
        return 0;
    const std::string& first = words[0];
    if (auto status = shared_subcommand(first, after_first(words)))
        return *status;
    if (full_screen_only(first)) {
        live::to_stderr("`/" + first + "` is a full-screen TUI command \xE2\x80\x94 run `pelunox cli` (no args) to use it.\n");
        return 0;
    }
    live::to_stderr("unknown command `" + first + "` \xE2\x80\x94 try `/help`\n");
    return 2;
}

int repl()
{
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    // Resolved once, before the loop, so every question of the session starts from this
    // configuration.
    ModelConfig config = ModelConfig::resolve(*state.services);
    if (!config.api_key) {
        live::to_stderr(kReplNoKey);
        return 2;
    }
    live::to_stderr("PeluNox CLI \xE2\x80\x94 line REPL. Type a request, `/help`, or `exit` to leave.\n");
    std::string dir = working_dir(std::nullopt);
    // Lines are read on this thread, which does not drive the runtime; each
    // question and each slash command runs to its end before the next line.
    while (true) {
        live::to_stderr("\n\nyou> ");
        std::string line;
        // End of input leaves the loop like `exit` does, with status 0.
        if (!std::getline(std::cin, line))
            break;
        std::string text(unicode_trim(line));
        if (text.empty())
            continue;
        // Only the whole line counts: `exit now` is sent to the model as a question.
        if (text == ":q" || text == "exit" || text == "quit")
            break;
        if (text.starts_with("/")) {
            std::string word(unicode_trim(std::string_view(text).substr(1)));
            if (word == "q" || word == "exit" || word == "quit")
                break;
            // A failed slash command only has its status printed; the REPL goes on and its own
            // status stays 0.
            int status = dispatch_subcommand(split_words(word));
            if (status != 0)
                live::to_stderr("\n(exit code " + std::to_string(status) + ")\n");
            continue;
        }
        (void)block_on(run_qna(state, text, config, dir, "confirm"));
    }
    return 0;
}

}  // namespace pelunox::cli
