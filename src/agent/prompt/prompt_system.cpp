/*
 * Assembles an agent's system prompt in a fixed order: the template, the environment block and the
 * surface line, then the values for the placeholders, then the sections that depend on the
 * options. One headless decision drives both the browsing rules and the wording of the tool stubs,
 * so the two agree. The secretary agent gets no browser stubs and has browsing rules of its own.
 */
#include "agent/prompt/prompt_system.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agent/prompt/prompt_texts.hpp"
#include "core/text/unicode.hpp"
#include "agents/browser_prompts.hpp"
#include "core/paths.hpp"
#include "platform/process.hpp"

namespace pelunox::agent::prompt {

namespace {

constexpr std::string_view kSecretaryAgent = "secretary";
const std::string kStubIndent(9, ' ');

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, since it would match at every position
// and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Gives the short form used as the operation argument: "browser_open" becomes "open". The 8 is the
// length of the prefix and has to change with it.
std::string operation_name(std::string_view tool_name)
{
    while (tool_name.starts_with("browser_"))
        tool_name.remove_prefix(8);
    return std::string(tool_name);
}

std::optional<std::string> home_directory()
{
    if (auto home = paths::home_folder())
        return home->string();
    return std::nullopt;
}

}  // namespace

std::string_view surface_text(models::Surface surface)
{
    // There is no default case, so a compiler can warn when a new surface is added. Desktop leaves
    // the switch and shares the final return.
    switch (surface) {
    case models::Surface::web: return "web (browser is headless)";
    case models::Surface::cli: return "cli (browser is headless)";
    case models::Surface::manager: return "manager (browser is headless)";
    case models::Surface::desktop: break;
    }
    return "desktop (browser visible in the app sidebar)";
}

std::string env_block(const std::optional<std::string>& working_dir)
{
    // Only the file name of the shell's path is shown: "/bin/bash" gives "bash".
    std::string shell = std::filesystem::path(platform::shell_path()).filename().string();
    std::string out = "Here is some useful information about the environment you are running in:\n<env>\n";
    out += "  Platform: linux\n";
    out += "  Shell: " + shell + "\n";
    if (working_dir)
        out += "  Working directory: " + *working_dir + "\n";
    if (auto home = home_directory())
        out += "  Home directory: " + *home + "\n";
    out += "</env>";
    return out;
}

// The code-mode stubs of the browser, side-panel and web tools.
std::string browser_python_block(bool headless)
{
    namespace bp = agents::prompts;
    // The docstring opened here stays open while the loop adds one line per operation, and is
    // closed after it. The signature lists the arguments of all operations together; the lines
    // below say which ones each operation takes.
    std::string out = kStubIndent +
                      "def browser(operation: string, url: string = '', target: string = '', text: string = '', "
                      "keys: string = '', js: string = '', query: string = '', selector: string = '', tab_id: "
                      "string = '', index: int = 0, direction: string = '', amount: int = 0, file_name: string = "
                      "'', reason: string = '') -> string:\n"
                      "    \"\"\"ONE unified browser tool — pass `operation` plus that op's args. Operations:";
    for (const auto& tool : bp::browser_tool_specs()) {
        // A headless browser is not offered the handoff operation.
        if (headless && tool.name == "browser_handoff")
            continue;
        std::string params;
        // Only the property names are listed, without types. A tool without properties keeps its
        // empty parentheses.
        if (auto props = tool.parameters.find("properties");
            props != tool.parameters.end() && props->is_object()) {
            for (auto it = props->begin(); it != props->end(); ++it) {
                if (!params.empty())
                    params += ", ";
                params += it.key();
            }
        }
        out += "\n  - " + operation_name(tool.name) + "(" + params + "): ";
        out += bp::first_sentence(headless ? tool.headless_description : tool.description);
    }
    out += "\"\"\"";
    out += "\n" + kStubIndent +
           "def sidebar_tab(operation: string, tab_id: string = '', app: string = 'document', path: string = '', "
           "kind: string = '', content: string = '', title: string = '', focus: bool = false) -> string:\n"
           "    \"\"\"ONE unified SIDEBAR TAB tool (the side-panel tab dock: documents, generated HTML/text "
           "previews, mirrored browser pages). Operations: list, get(tab_id), activate(tab_id), close(tab_id), "
           "undock(tab_id), dock(tab_id), open(app, path|kind+content, title, focus). NEVER for web page URLs — "
           "use browser(operation='open').\"\"\"";
    // Unlike the browser operations, each of these tools gets a stub of its own, with its
    // docstring opened and closed within one pass.
    for (const auto& tool : bp::tab_tool_specs()) {
        out += "\n" + kStubIndent + tool.python_signature + ":\n    \"\"\"";
        out += bp::first_sentence(headless ? tool.headless_description : tool.description);
        out += "\"\"\"";
    }
    return out;
}

std::string build_system_prompt(const SystemPromptOptions& options, std::string_view agent_name)
{
    const bool secretary = agent_name == kSecretaryAgent;
    // Every surface but desktop counts as headless whatever the option says; the option matters
    // for desktop alone.
    const bool headless = options.headless_browser || options.surface != models::Surface::desktop;

    std::string prompt(texts::kTemplate);
    prompt += "\n\n";
    prompt += env_block(options.working_dir);
    prompt += "\n";
    prompt += "\n  UI surface: ";
    prompt += surface_text(options.surface);
    prompt += "\n";

    // The placeholders are filled before the directives are appended, so a placeholder name inside
    // the directives stays as written. A block that does not apply is replaced with empty text,
    // which keeps its marker out of the prompt.
    replace_all(prompt, "__BROWSER_PY_BLOCK__", secretary ? std::string() : browser_python_block(headless));
    replace_all(prompt, "__MEMORY_RULE__", options.memory ? texts::kMemoryRule : std::string_view());
    std::string browsing = secretary ? std::string(texts::kSecretaryBrowsing)
                                     : std::string(headless ? texts::kHeadlessBrowsing : texts::kDesktopBrowsing) +
                                           std::string(texts::kConnectedApps);
    replace_all(prompt, "__BROWSING_RULES__", browsing);
    replace_all(prompt, "__PERSIAN_PY_BLOCK__", options.persian ? texts::kPersianStubs : std::string_view());

    prompt += texts::kVersionControlSection;
    if (!options.thinking)
        prompt += texts::kReasoningDisabledSection;
    // Directives that are blank after trimming add no header.
    std::string_view directives = unicode_trim(options.directives);
    if (!directives.empty()) {
        prompt += "\n\n=== AGENT DIRECTIVES ===\n";
        prompt += directives;
        prompt += "\n===";
    }
    // Appended last, so this section follows the agent's directives.
    if (options.auto_mode)
        prompt += texts::kAutoModeSection;
    return prompt;
}

}  // namespace pelunox::agent::prompt
