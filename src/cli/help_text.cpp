/*
 * Holds the help page as one constant and builds the version line, both ready to print without
 * further formatting. The page is a raw string literal, so its tabs, quotes and line breaks reach
 * the terminal exactly as typed here, and an edit to the layout is an edit to the output. The text
 * starts right behind the opening parenthesis, which keeps a blank line off the top, and ends with
 * a line feed. The header has to stay included: its extern declaration gives the const view
 * external linkage, and without it other sources could not link to kHelpText.
 */
#include "cli/help_text.hpp"
#include "core/version.hpp"

namespace pelunox::cli {

// Every indented line begins with one tab.
const std::string_view kHelpText = R"HELP(NAME
	pelunox — the PeluNox AI IDE in your terminal

SYNOPSIS
	pelunox cli [subcommand] [flags]
	pelunox [web] [--hostname H] [--port P]

DESCRIPTION
	PeluNox streams the same agent engine desktop and web use, rendered
	live in the terminal. The TUI is a full-screen chat surface: a
	scrollable transcript, live token-by-token Markdown, and an input
	box. stdout stays pure content; the experience (spinner, reasoning,
	tool trace, token footer) rides stderr.

MODES
	pelunox cli (no args)            full-screen interactive chat
	pelunox cli app                  same full-screen chat (explicit)
	pelunox cli "<prompt>"           one-shot Q&A, streamed
	pelunox cli --command "<req>"    natural language -> one guarded shell command
	pelunox cli --agent <name> "<t>" run an agent's tool loop
	pelunox cli repl                 line-based REPL (no full screen)

SUBCOMMANDS
	agent [<name>]        list / show installed agents
	job [<task>] [--every Nm]  tracked / repeating jobs
	loop "<goal>" [--max N]  verifier loop
	flow <name> "<input>"   run a flow graph
	memory [stats|list|clear]  the BM25 memory store
	models                configured providers + models
	sessions              recent sessions
	mcp                   declared MCP servers + live status
	auth login            sign in via device authorization (opens a browser)
	version               print the version

FLAGS
	--model M        model id (default: first configured provider's first model)
	--provider P     provider name
	--api-key K      API key (or set it in <data>/config/providers.json)
	--api-base URL   API base URL override
	--dir PATH       working directory (default: $PELUNOX_CWD or cwd)
	--guard MODE     allow | confirm | deny  (default confirm)

FILES
	<data> is the data folder: $PELUNOX_DATA_DIR, else $XDG_DATA_HOME/pelunox (~/.local/share/pelunox)
	<data>/config/providers.json    model providers + keys
	<data>/activity/sessions/       per-session chat history
	<data>/guard.json               AI-guard policy (commands/paths/secrets; or $PELUNOX_GUARD)
	<data>/ai/memory/               durable BM25 memory
	<data>/ai/agents/*.md           agent personas (frontmatter + body)
	<data>/ai/flows/*.toml          flow graphs ([[node]] tables)
	<data>/config/ai/mcp/*.toml     MCP servers (stdio / http / sse)
	~/.config/pelunox/api.token     the credential the cli sends to the manager

TUI KEYS
	ctrl+x leader (then n new · l sessions · g timeline · c compact · m models · a agents · e editor
	                        t themes · b sidebar · s status · x export · y copy msg · u undo · r redo · q exit)
	ctrl+p commands · ctrl+r rename · ctrl+t variant · f2 next recent model · tab / shift+tab agents
	Enter send · Alt+M switch build/plan/debug · Alt+↑/↓ prompt history · ↑/↓ PgUp/PgDn scroll
	ctrl+g / ctrl+alt+g first/last · ctrl+alt+u/d half page · ctrl+a/e line · ctrl+k/u cut
	alt+f/b words · ctrl+w word back · alt+d word fwd · ctrl-c interrupt · Esc cancel · /exit quit
	/help /mode /models /memory /sessions /agent /job /flow /loop /new /undo /redo /compact /export
	/rename /timeline /timestamps /themes /review /copy /clear /exit

ENVIRONMENT
	PELUNOX_CWD  working directory   PELUNOX_GUARD  guard JSON path
	PELUNOX_CONDENSE=0  disable token-optimized bash output
	every variable PeluNox reads: man pelunox (ENVIRONMENT)
)HELP";

// Returns a new string that the caller owns, line feed included, so callers write it as it is and
// add nothing. The explicit std::string around the version makes the joining work whether
// program_version() gives a character pointer or a view, as a view cannot simply be added to a
// string with +. For a version A.B the result is "pelunox A.B" and a line feed.
std::string version_line() { return "pelunox " + std::string(program_version()) + "\n"; }

}  // namespace pelunox::cli
